// The built type libraries describe exactly the published interface catalogue: every
// interface, method, DISPID, vtable slot, parameter and help string, the coclasses with their
// default and source interfaces, and the sibling library's three interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZorvanShared.h"
#include "tests/typelib/TypeLibSupport.h"

namespace {

using zmtest::TakeBstr;

// One expected method. The rows of an interface stand in vtable order, and that order is checked
// apart from the DISPID, which may jump: IMediaObject goes from 8 to 10 and then to 13.
struct MethodRow {
    DISPID dispid;
    const char* name;
    // Compared as a whole string with what ParamsText builds, so spelling and spacing count:
    // parameters are joined by a comma and one space, "[out] " stands before the type, and a
    // method without parameters has an empty string, not null.
    const char* params;          // "[out] IUnknown** icon, BSTR name"
    // Needed where the published help string names something other than the method, as for
    // GetPlacementPermission, whose help says "method PlacementPermission".
    const char* help = nullptr;  // when not "method " + name
};

// One expected interface. ExpectInterface looks it up by IID and then compares the name, so a
// right name under a wrong IID fails too.
struct InterfaceRow {
    const char* name;
    const IID* iid;
    // True for a pure dispinterface, which must carry neither the dual nor the automation flag;
    // false for a dual interface, which must carry both and has vtable slots to check.
    bool dispinterface;
    // The position in this vector is the function index passed to GetFuncDesc and, for a dual
    // interface, the slot after the inherited ones. Reordering rows therefore changes what is
    // expected. An empty vector means an interface that adds no methods.
    std::vector<MethodRow> methods;
};

// The catalogue as published, written out independently of the interface description.
const std::vector<InterfaceRow> kMediaInterfaces = {
    {"IMediaObject",
     &IID_IMediaObject,
     false,
     {{1, "GetMediaIcon", "[out] IUnknown** icon"},
      {2, "GetSmallMediaIcon", "[out] IUnknown** icon"},
      {3, "GetMediaName", "[out] BSTR* name"},
      {4, "SetMediaName", "BSTR name"},
      {5, "GetMediaFilename", "[out] BSTR* filename"},
      {6, "SetMediaFilename", "BSTR filename"},
      {7, "GetMediaType", "[out] GUID* type"},
      {8, "SetMediaType", "GUID type"},
      {10, "GetMediaInfo", "[out] IUnknown** mediaInfo"},
      {13, "SaveToDisk", "int fileHandle"},
      {14, "LoadFromDisk", "int fileHandle"},
      {15, "Delete", ""},
      {16, "GetMediaDuration", "[out] double* duration"},
      {17, "SetSelected", "long selected"}}},
    {"IVideoFile",
     &IID_IVideoFile,
     false,
     {{1, "CreateFromDialog", ""},
      {2, "SetCaptureDevice", "BSTR captureDevice"},
      {3, "GetCaptureDevice", "[out] BSTR* captureDevice"}}},
    {"IVideoSegment",
     &IID_IVideoSegment,
     false,
     {{1, "CreateVideoSegment", "IUnknown* videoFile, float timeIn, float timeOut"},
      {3001, "RequestRelease", "IUnknown* object"},
      {3002, "SetEditPoints", "int flags, double editIn, double editOut"},
      {3003, "GetEditPoints", "[out] double* editIn, [out] double* editOut"},
      {3004, "ReleaseFromFile", ""},
      {3005, "CreateFromFile", "BSTR filename"},
      {3006, "GetCaptureDevice", "[out] BSTR* captureDevice"}}},
    {"IMediaAtom",
     &IID_IMediaAtom,
     false,
     {{1, "GetMediaAtomType", "[out] GUID* type"},
      {2, "CopySample", "IUnknown* src"},
      {3, "GetSampleSize", "[out] long* size"},
      {4, "GetBits", "[out] void** ptr, [out] long* sampleSize, [out] double* sampleTimeLen"},
      {5, "Clear", ""}}},
    {"IMediaAtomImage",
     &IID_IMediaAtomImage,
     false,
     {{1, "GetImageInfo", "[out] int* width, [out] int* height, [out] int* depth"},
      {3, "CreateNewImage", "int width, int height, int depth, void* data"},
      {4, "StretchCopyImage",
       "int srcWidth, int srcHeight, int srcDepth, void* ptr, int destWidth, int destHeight, "
       "int destDepth"}}},
    {"IMediaAtomAudio",
     &IID_IMediaAtomAudio,
     false,
     {{1, "SetFormat", "int numChannels, int sampleRate, int numSampleBits"},
      {2, "GetFormat", "[out] int* numChannels, [out] int* sampleRate, [out] int* numSampleBits"},
      {3, "CreateNewAudioSample", "double timeLength, void* data"}}},
    // fontInfo carries an address, so it is pointer-sized on this platform.
    {"ITitleImage",
     &IID_ITitleImage,
     false,
     {{1, "CreateTitle",
       "int flags, LONG_PTR fontInfo, long fontColor, long bkColor, int alignment, BSTR text"},
      {2, "SetOwner", "long owner"}}},
    {"IStillImage", &IID_IStillImage, false, {{1, "CreateFromDialog", ""}}},
    {"IZorvanDragObject",
     &IID_IZorvanDragObject,
     false,
     {{1, "GetDragIcon", "[out] IUnknown** icon"},
      {2, "GetDragObjectType", "[out] GUID* type", "method GetEditDragObjectType"},
      {4, "GetPlacementPermission", "[out] long* placement", "method PlacementPermission"},
      {7, "GetObjectCaps", "[out] long* caps"}}},
    {"IEditObject",
     &IID_IEditObject,
     false,
     {{1, "GetEditObjectType", "[out] GUID* id"},
      {2, "GetEditIcon", "[out] IUnknown** icon"},
      {3, "DoProperties", ""}}},
    {"IMovieFile",
     &IID_IMovieFile,
     false,
     {{1, "SetThumbnailFilename", "BSTR thumbnailFilename"},
      {2, "GetThumbnailFilename", "[out] BSTR* filename"},
      {3, "SetMovieDescription", "BSTR description"},
      {4, "GetMovieDescription", "[out] BSTR* description"},
      {5, "AddMovieFile", "BSTR filename, int encoding"},
      {6, "GetNextMovieFile", "[out] BSTR* filename, [out] int* encodingRate"},
      {7, "ResetMovieFilesEnum", ""},
      {8, "SetMovieLength", "double duration"},
      {9, "SetMovieInfo", "BSTR name, BSTR copyright, int rating"},
      {10, "GetMovieInfo", "[out] BSTR* author, [out] BSTR* copyright, [out] int* rating"},
      {11, "SetCaptureDevice", "BSTR captureDevice"},
      {12, "GetCaptureDevice", "[out] BSTR* captureDevice"}}},
    {"IMediaRenderSource",
     &IID_IMediaRenderSource,
     false,
     {{1, "CreateRenderSource", "IUnknown* MediaObject, long singleGrab, double grabTime"},
      {2, "GetMediaDuration", "[out] double* duration"},
      {3, "GetMediaStreamsAvail", "[out] int* mediaStreamsAvail"}}},
    {"ITrimMedia",
     &IID_ITrimMedia,
     false,
     {{1, "GetTrimPoints", "[out] double* trimIn, [out] double* trimOut"}}},
    {"IAudioFile", &IID_IAudioFile, false, {}},
    {"IAudioSegment", &IID_IAudioSegment, false, {}},
    {"IMPEG3AudioSegment", &IID_IMPEG3AudioSegment, false, {}},
    {"_IMediaObjectEvents",
     &IID__IMediaObjectEvents,
     true,
     {{3001, "RequestRelease", "IUnknown* object"},
      {3002, "ObjectSetSelected", "IUnknown* id, long selected"}}},
    {"_IEditObjectEvents",
     &IID__IEditObjectEvents,
     true,
     {{4001, "RequestRelease", "IUnknown* object"},
      {4002, "ObjectSetSelected", "IUnknown* id, long selected"}}},
    {"_IVideoFileEvents", &IID__IVideoFileEvents, true, {}},
    {"_IVideoSegmentEvents", &IID__IVideoSegmentEvents, true, {}},
    {"_IStillImageEvents", &IID__IStillImageEvents, true, {}},
    {"_IZorvanDragObjectEvents", &IID__IZorvanDragObjectEvents, true, {}},
    {"_IMovieFileEvents", &IID__IMovieFileEvents, true, {}},
    {"_IAudioFileEvents", &IID__IAudioFileEvents, true, {}},
    {"_IAudioSegmentEvents", &IID__IAudioSegmentEvents, true, {}},
    {"_IMPEG3AudioSegmentEvents", &IID__IMPEG3AudioSegmentEvents, true, {}},
    {"_IMediaRenderSourceEvents", &IID__IMediaRenderSourceEvents, true, {}},
    {"_ITitleImageEvents", &IID__ITitleImageEvents, true, {}},
};

// Kept out of kMediaInterfaces because the media library must not contain it: a row there would be
// looked up in that library and would also raise the expected type count.
const InterfaceRow kSampleSource = {
    "IMediaSampleSource",
    &IID_IMediaSampleSource,
    false,
    {{1, "GetSamples",
      "[out] IUnknown** image, [out] IUnknown** audio, double timeStart, double timeEnd"},
     {2, "EndRender", ""},
     {3, "SetImageFormat", "int width, int height"},
     {4, "SetAudioFormat", "int numChannels, int sampleRate, int numSampleBits"},
     {5, "BeginRender", ""},
     {6, "GetStreamsAvail", "[out] int* streams"}}};

// One expected coclass, found by CLSID. The interfaces are given by name, and those names are
// compared with the types that the coclass's references lead to.
struct CoclassRow {
    const char* name;
    const CLSID* clsid;
    const char* help;
    const char* defaultInterface;
    // Also sets the expected number of implemented interfaces: two with a source, one without.
    const char* defaultSource;  // null: none
};

// The size of this table is part of the expected type count of the media library. Names are
// compared with their case, so "videoFile" keeps its small v although its help string says
// "VideoFile Class".
const std::vector<CoclassRow> kCoclasses = {
    {"MediaObject", &CLSID_MediaObject, "MediaObject Class", "IMediaObject", "_IMediaObjectEvents"},
    {"videoFile", &CLSID_videoFile, "VideoFile Class", "IVideoFile", "_IVideoFileEvents"},
    {"VideoSegment", &CLSID_VideoSegment, "VideoSegment Class", "IVideoSegment",
     "_IVideoSegmentEvents"},
    {"MediaAtom", &CLSID_MediaAtom, "MediaAtom Class", "IMediaAtom", nullptr},
    {"MediaAtomImage", &CLSID_MediaAtomImage, "MediaAtomImage Class", "IMediaAtomImage", nullptr},
    {"TitleImage", &CLSID_TitleImage, "TitleImage Class", "ITitleImage", nullptr},
    {"StillImage", &CLSID_StillImage, "StillImage Class", "IStillImage", "_IStillImageEvents"},
    {"ZorvanDragObject", &CLSID_ZorvanDragObject, "ZorvanDragObject Class", "IZorvanDragObject",
     "_IZorvanDragObjectEvents"},
    {"MediaAtomAudio", &CLSID_MediaAtomAudio, "MediaAtomAudio Class", "IMediaAtomAudio", nullptr},
    {"MovieFile", &CLSID_MovieFile, "MovieFile Class", "IMovieFile", "_IMovieFileEvents"},
    {"AudioFile", &CLSID_AudioFile, "AudioFile Class", "IAudioFile", "_IAudioFileEvents"},
    {"AudioSegment", &CLSID_AudioSegment, "AudioSegment Class", "IAudioSegment",
     "_IAudioSegmentEvents"},
    {"MPEG3AudioSegment", &CLSID_MPEG3AudioSegment, "MPEG3AudioSegment Class", "IMPEG3AudioSegment",
     "_IMPEG3AudioSegmentEvents"},
    {"MediaRenderSource", &CLSID_MediaRenderSource, "MediaRenderSource Class", "IMediaRenderSource",
     "_IMediaRenderSourceEvents"},
    {"EditObject", &CLSID_EditObject, "EditObject Class", "IEditObject", "_IEditObjectEvents"},
};

// A parameter type as C++ spells it, read back from its description.
std::string TypeText(const TYPEDESC& t) {
    // Each pointer level adds one star after the type it points to, so void** is read as VT_PTR to
    // VT_PTR to VT_VOID. IUnknown** needs only one VT_PTR, because VT_UNKNOWN already stands for
    // IUnknown* and brings its own star.
    if (t.vt == VT_PTR) return TypeText(*t.lptdesc) + "*";
    switch (t.vt) {
        // int and long are told apart although both are 32 bits wide in Automation, so a parameter
        // declared with the wrong one of the two shows up as a difference.
        case VT_INT: return "int";
        case VT_I4: return "long";
        case VT_I2: return "short";
        case VT_R4: return "float";
        case VT_R8: return "double";
        case VT_BSTR: return "BSTR";
        case VT_CLSID: return "GUID";
        case VT_VOID: return "void";
        case VT_INT_PTR: return "LONG_PTR";
        case VT_UNKNOWN: return "IUnknown*";
        case VT_DISPATCH: return "IDispatch*";
        // A type outside this list becomes text such as "vt11", which matches no table row, so the
        // failure message shows the number of the unexpected type.
        default: return "vt" + std::to_string(t.vt);
    }
}

// With the default id the name is that of the type itself; with a DISPID it is that of the member.
std::string Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    BSTR n = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. If the call fails without setting n, the result is an empty string and the
    // caller's comparison fails as well.
    EXPECT_EQ(info->GetDocumentation(id, &n, nullptr, nullptr, nullptr), S_OK);
    return TakeBstr(n);
}

// Works like Name but asks for the help string, the second output of GetDocumentation. The outputs
// not wanted are passed as null, so there is only one string to free.
std::string Help(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    BSTR d = nullptr;
    EXPECT_EQ(info->GetDocumentation(id, nullptr, &d, nullptr, nullptr), S_OK);
    return TakeBstr(d);
}

// One function of a type info in the table's text form.
std::string ParamsText(ITypeInfo* info, const FUNCDESC& f) {
    // One entry more than there are parameters, because GetNames puts the function's own name
    // first. SetEditPoints has three parameters and so needs four entries.
    std::vector<BSTR> names(static_cast<std::size_t>(f.cParams) + 1, nullptr);
    unsigned got = 0;
    EXPECT_EQ(info->GetNames(f.memid, names.data(), static_cast<unsigned>(names.size()), &got),
              S_OK);
    // A smaller count means that some parameter has no name in the library.
    EXPECT_EQ(got, names.size());
    std::string text;
    for (SHORT p = 0; p < f.cParams; ++p) {
        const ELEMDESC& e = f.lprgelemdescParam[p];
        if (p) text += ", ";
        // Only the out flag is rendered, so a difference in any other parameter flag goes
        // unnoticed by this comparison.
        if (e.paramdesc.wParamFlags & PARAMFLAG_FOUT) text += "[out] ";
        // Parameter p has its name at p + 1, after the function's name. TakeBstr frees the string
        // once it is copied.
        text += TypeText(e.tdesc) + " " + zmtest::TakeBstr(names[p + 1]);
        // Cleared because TakeBstr has already freed it; otherwise the loop below would free it a
        // second time.
        names[p + 1] = nullptr;
    }
    // Frees the function's own name, which was never taken, and any names left over; SysFreeString
    // ignores null entries.
    for (BSTR n : names) SysFreeString(n);
    return text;
}

// Checks one interface of a library against its row. A failed ASSERT leaves only this function, so
// a caller looping over the table goes on to the next row and one run reports every interface that
// differs.
void ExpectInterface(ITypeLib* lib, const InterfaceRow& row) {
    SCOPED_TRACE(row.name);
    com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*row.iid, info.put()), S_OK);
    EXPECT_EQ(Name(info.get()), row.name);
    EXPECT_EQ(Help(info.get()), std::string(row.name) + " Interface");
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // A dual interface is expected to be described by its vtable form, TKIND_INTERFACE, and not by
    // its dispatch form.
    EXPECT_EQ(attr->typekind, row.dispinterface ? TKIND_DISPATCH : TKIND_INTERFACE);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, !row.dispinterface);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0, !row.dispinterface);
    // Counts only the interface's own methods, not the inherited ones. It must be fatal, since the
    // loop below uses the table's indexes to ask the library for functions.
    ASSERT_EQ(attr->cFuncs, row.methods.size());
    if (!row.dispinterface) {
        // The 7 slots are the three methods of IUnknown and the four of IDispatch. IMediaObject
        // adds 14 methods, so its table is 21 pointers long, 168 bytes where a pointer has 8.
        EXPECT_EQ(attr->cbSizeVft, (7 + row.methods.size()) * sizeof(void*));
    }
    // The attributes belong to the type info and must be handed back to it; attr is not used after
    // this point.
    info->ReleaseTypeAttr(attr);
    for (std::size_t i = 0; i < row.methods.size(); ++i) {
        const MethodRow& m = row.methods[i];
        SCOPED_TRACE(m.name);
        FUNCDESC* f = nullptr;
        // Fetched by index and not by DISPID, so the checks below also prove the order of
        // declaration.
        ASSERT_EQ(info->GetFuncDesc(static_cast<unsigned>(i), &f), S_OK);
        EXPECT_EQ(f->memid, m.dispid);
        // Holds for the event dispinterfaces as well: their methods are expected to be declared
        // with an HRESULT result too.
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
        if (row.dispinterface) {
            // Calls to a dispinterface go through Invoke, so there is no slot of its own to
            // compare.
            EXPECT_EQ(f->funckind, FUNC_DISPATCH);
        } else {
            // The slot follows from the position, not from the DISPID: RequestRelease of
            // IVideoSegment has DISPID 3001 but is the second row, so it sits in slot 8, byte
            // offset 64 with 8-byte pointers.
            EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));  // slots in order
        }
        EXPECT_EQ(Name(info.get(), m.dispid), m.name);
        // The fallback is made a std::string so that the whole expression has that type and the
        // comparison is by content, not by pointer.
        EXPECT_EQ(Help(info.get(), m.dispid), m.help ? m.help : std::string("method ") + m.name);
        EXPECT_EQ(ParamsText(info.get(), *f), m.params);
        info->ReleaseFuncDesc(f);
    }
}

// Loads both built libraries anew for each test. A fatal failure in SetUp makes the framework skip
// the test body, so the tests use media_ and shared_ without checking them for null.
class BuiltTypeLibs : public ::testing::Test {
protected:
    void SetUp() override {
        media_ = zmtest::LoadLib(zmtest::kMediaTlb, &hr_);
        ASSERT_EQ(hr_, S_OK) << zmtest::kMediaTlb;
        shared_ = zmtest::LoadLib(zmtest::kSharedTlb, &hr_);
        ASSERT_EQ(hr_, S_OK) << zmtest::kSharedTlb;
    }
    HRESULT hr_ = E_FAIL;
    com::ComPtr<ITypeLib> media_, shared_;
};

}  // namespace

TEST_F(BuiltTypeLibs, MediaLibraryHasItsNameVersionLocaleAndHelpString) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(media_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_ZORVANMEDIALib);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x409u);
    media_->ReleaseTLibAttr(attr);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the name and help string of the library itself instead of one of its
    // types.
    ASSERT_EQ(media_->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(TakeBstr(name), "ZORVANMEDIALib");
    EXPECT_EQ(TakeBstr(help), "zorvanmedia 1.0 Type Library");
}

TEST_F(BuiltTypeLibs, EveryInterfaceMethodDispidSlotParameterAndHelpStringIsAsPublished) {
    // This covers the 28 interfaces by content. The count below then expects 28 + 15 coclasses =
    // 43 types, so an extra type fails even though no row names it.
    for (const InterfaceRow& row : kMediaInterfaces) ExpectInterface(media_.get(), row);
    // Nothing beyond the catalogue: interfaces and coclasses only.
    EXPECT_EQ(media_->GetTypeInfoCount(), kMediaInterfaces.size() + kCoclasses.size());
}

TEST_F(BuiltTypeLibs, SampleSourceIsOnlyInTheSiblingLibrary) {
    com::ComPtr<ITypeInfo> info;
    EXPECT_EQ(media_->GetTypeInfoOfGuid(IID_IMediaSampleSource, info.put()),
              TYPE_E_ELEMENTNOTFOUND);
    // The failed lookup must also leave the output pointer null.
    EXPECT_EQ(info.get(), nullptr);
    ExpectInterface(shared_.get(), kSampleSource);
}

TEST_F(BuiltTypeLibs, SiblingLibraryRepeatsMediaObjectAndTrimMediaUnderTheSameIids) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(shared_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_ZorvanSharedLib);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    shared_->ReleaseTLibAttr(attr);
    // Reuses the media library's rows, so both libraries are held to one description of the two
    // interfaces. Rows are picked by the address of the IID constant, which is what the table
    // stores.
    for (const InterfaceRow& row : kMediaInterfaces)
        if (row.iid == &IID_IMediaObject || row.iid == &IID_ITrimMedia)
            ExpectInterface(shared_.get(), row);
    // The two interfaces checked above and IMediaSampleSource; this library is expected to
    // describe no coclasses.
    EXPECT_EQ(shared_->GetTypeInfoCount(), 3u);
}

TEST_F(BuiltTypeLibs, CoclassesNameTheirDefaultAndSourceInterfaces) {
    for (const CoclassRow& row : kCoclasses) {
        SCOPED_TRACE(row.name);
        com::ComPtr<ITypeInfo> info;
        ASSERT_EQ(media_->GetTypeInfoOfGuid(*row.clsid, info.put()), S_OK);
        EXPECT_EQ(Name(info.get()), row.name);
        EXPECT_EQ(Help(info.get()), row.help);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_COCLASS);
        // Copied out because attr must not be read after it has been released.
        const unsigned implCount = attr->cImplTypes;
        info->ReleaseTypeAttr(attr);
        // Must be fatal: it ensures that the loop reaches i == 1 only if defaultSource is set.
        // MediaAtom has none, so only its default interface is looked at and the null name is
        // never used.
        ASSERT_EQ(implCount, row.defaultSource ? 2u : 1u);
        // The order is part of the check: the default interface comes first, the source interface
        // second.
        for (unsigned i = 0; i < implCount; ++i) {
            HREFTYPE ref = 0;
            int flags = 0;
            ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
            ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
            com::ComPtr<ITypeInfo> impl;
            // The reference number only has meaning within this type info, which turns it into the
            // description of the interface.
            ASSERT_EQ(info->GetRefTypeInfo(ref, impl.put()), S_OK);
            EXPECT_EQ(Name(impl.get()), i == 0 ? row.defaultInterface : row.defaultSource);
            // The source interface is expected to be marked as default too, as the default among
            // the sources, which is the one a host looks for when it connects to events.
            EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT
                                    : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        }
    }
}

TEST_F(BuiltTypeLibs, NamesMapToDispidsWhateverTheirCaseAndUnknownNamesAreRefused) {
    com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(media_->GetTypeInfoOfGuid(IID_IVideoSegment, info.put()), S_OK);
    // Held in strings of their own because LPOLESTR points to characters that are not const, and
    // the pointers must stay valid through all the calls below.
    std::u16string method = u"setEDITpoints", p1 = u"EditOut", p2 = u"flags";
    LPOLESTR names[] = {method.data(), p1.data(), p2.data()};
    MEMBERID ids[3] = {};
    // The first name is the method and the others are its parameters, which may be asked for in
    // any order. SetEditPoints takes flags, editIn, editOut, so EditOut gives 2 and flags gives 0.
    ASSERT_EQ(info->GetIDsOfNames(names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 3002);
    EXPECT_EQ(ids[1], 2);  // parameters are numbered by position
    EXPECT_EQ(ids[2], 0);

    // One letter short of a real method, so a match on a mere prefix would be noticed.
    std::u16string wrong = u"SetEditPoint", bad = u"nope";
    LPOLESTR unknown[] = {wrong.data()};
    EXPECT_EQ(info->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
    // The entry still held 3002 from the call before, so this shows that a failed lookup
    // overwrites it.
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    LPOLESTR badParam[] = {method.data(), bad.data()};
    EXPECT_EQ(info->GetIDsOfNames(badParam, 2, ids), DISP_E_UNKNOWNNAME);
    // A failure in one name does not spoil the others: the method is still resolved, and only the
    // parameter that was not found gets DISPID_UNKNOWN.
    EXPECT_EQ(ids[0], 3002);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(BuiltTypeLibs, ModuleCarriesTheSameLibraryAsItsTypeLibResource) {
    HRESULT hr;
    // The same loader is given the path of the shared object, so the library must be found inside
    // the module and not in a .tlb file.
    com::ComPtr<ITypeLib> fromModule = zmtest::LoadLib(zmtest::kModule, &hr);
    ASSERT_EQ(hr, S_OK);
    for (const InterfaceRow& row : kMediaInterfaces) ExpectInterface(fromModule.get(), row);
    // Coclasses are compared here only through this total, not one by one.
    EXPECT_EQ(fromModule->GetTypeInfoCount(), media_->GetTypeInfoCount());
}

// The DISPID constants of the headers are the numbers the type libraries give the same names,
// so a host's sink and its late-bound calls can use them.
TEST_F(BuiltTypeLibs, HeaderDispidConstantsAreTheLibrariesDispids) {
    // The library pointer is borrowed from the fixture, which holds its reference for as long as
    // the test runs. The interface has to be part of the row because the same method name has
    // different DISPIDs: RequestRelease is 3001 in _IMediaObjectEvents and 4001 in
    // _IEditObjectEvents.
    struct Row {
        ITypeLib* lib;
        const IID* iid;
        const char16_t* method;
        DISPID constant;
    };
    // Covers both methods of the two event interfaces that have any, and single methods of four
    // other interfaces. A constant not listed here is not checked by this test.
    const Row rows[] = {
        {media_.get(), &IID__IMediaObjectEvents, u"RequestRelease",
         DISPID_IMediaObjectEvents_RequestRelease},
        {media_.get(), &IID__IMediaObjectEvents, u"ObjectSetSelected",
         DISPID_IMediaObjectEvents_ObjectSetSelected},
        {media_.get(), &IID__IEditObjectEvents, u"RequestRelease",
         DISPID_IEditObjectEvents_RequestRelease},
        {media_.get(), &IID__IEditObjectEvents, u"ObjectSetSelected",
         DISPID_IEditObjectEvents_ObjectSetSelected},
        {media_.get(), &IID_IMediaObject, u"SetSelected", DISPID_IMediaObject_SetSelected},
        {media_.get(), &IID_IVideoSegment, u"GetCaptureDevice",
         DISPID_IVideoSegment_GetCaptureDevice},
        {media_.get(), &IID_IMediaAtom, u"GetBits", DISPID_IMediaAtom_GetBits},
        {shared_.get(), &IID_IMediaSampleSource, u"GetStreamsAvail",
         DISPID_IMediaSampleSource_GetStreamsAvail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(com::Utf16ToUtf8(row.method));
        com::ComPtr<ITypeInfo> info;
        ASSERT_EQ(row.lib->GetTypeInfoOfGuid(*row.iid, info.put()), S_OK);
        // A copy, because GetIDsOfNames takes pointers to characters that are not const while the
        // table holds literals.
        std::u16string name = row.method;
        LPOLESTR names[] = {name.data()};
        MEMBERID id = DISPID_UNKNOWN;
        ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
        EXPECT_EQ(id, row.constant);
    }
}
