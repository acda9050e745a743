// Late-bound calls through type information: argument coercion, out-parameters by reference,
// the method's own result, the dispatch errors, and dispatch served by LIBID from the registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZorvanShared.h"
#include "core/MediaObject.h"
#include "module/Catalogue.h"
#include "runtime/Object.h"
#include "tests/typelib/TypeLibSupport.h"

namespace {

// Records what its methods receive and returns a result the test chooses. IMediaObject's
// dispatch is served from the sibling library, as some product classes do.
class Recorder final
    : public com::Object<Recorder, IVideoSegment, ITitleImage, IMediaAtomImage, IMediaSampleSource,
                         com::FromLib<IMediaObject, &LIBID_ZorvanSharedLib>> {
public:
    // Returned by the recorded methods, so a test can make a call fail on purpose.
    HRESULT result = S_OK;
    // Lets a test prove that a refused call never reached the object.
    int calls = 0;
    // The argument slots are shared between methods and not cleared between calls, so they must be
    // checked right after the call that filled them.
    int i[3] = {};
    double d[2] = {};
    float f[2] = {};
    LONG_PTR intPtr = 0;
    std::u16string text;
    bool textNull = false;
    GUID guid{};
    // Starts as a non-null marker that is never dereferenced, so a null that was passed in can be
    // told from a method that was not called.
    IUnknown* unk = reinterpret_cast<IUnknown*>(1);
    void* ptr = reinterpret_cast<void*>(1);

    // The common last step of the methods: count the call and hand back the chosen result.
    HRESULT Record() {
        ++calls;
        return result;
    }
    // The text is copied because the argument belongs to the caller, who frees it after the call.
    // textNull keeps a null string apart from an empty one, as both leave text empty.
    void Text(BSTR s) {
        textNull = s == nullptr;
        text = s ? std::u16string(s) : std::u16string();
    }
    // Builds a returned string in task memory, without the length prefix of a SysAllocString
    // string. The size is 2 bytes per unit plus 2 for the terminator, and the copy of n + 1 units
    // includes that terminator.
    static BSTR TaskString(const char16_t* s) {
        const std::size_t n = std::char_traits<char16_t>::length(s);
        auto* out = static_cast<BSTR>(CoTaskMemAlloc(2 * n + 2));
        std::char_traits<char16_t>::copy(out, s, n + 1);
        return out;
    }

    // IVideoSegment
    HRESULT CreateVideoSegment(IUnknown* v, float a, float b) noexcept override {
        // The pointer is kept without a reference, so it is good only for comparing addresses.
        unk = v;
        f[0] = a;
        f[1] = b;
        return Record();
    }
    HRESULT RequestRelease(IUnknown* o) noexcept override {
        unk = o;
        return Record();
    }
    HRESULT SetEditPoints(int flags, double a, double b) noexcept override {
        i[0] = flags;
        d[0] = a;
        d[1] = b;
        return Record();
    }
    // The outputs are written before the result is chosen, so they are set even when the test asks
    // for a failure.
    HRESULT GetEditPoints(double* a, double* b) noexcept override {
        *a = 1.25;
        *b = -7.5;
        return Record();
    }
    HRESULT ReleaseFromFile() noexcept override { return Record(); }
    HRESULT CreateFromFile(BSTR name) noexcept override {
        Text(name);
        return Record();
    }
    // The name ends in a non-ASCII letter, so a lossy string conversion on the way back would
    // show.
    HRESULT GetCaptureDevice(BSTR* out) noexcept override {
        *out = TaskString(u"camera \u00e9");
        return Record();
    }
    // ITitleImage
    HRESULT CreateTitle(int flags, LONG_PTR font, LONG color, LONG bk, int align,
                        BSTR t) noexcept override {
        i[0] = flags;
        intPtr = font;
        // The two values share a slot as a sum: 5 and 2 are checked as 7.
        i[1] = color;
        i[2] = bk + align;
        Text(t);
        return Record();
    }
    HRESULT SetOwner(LONG owner) noexcept override {
        i[0] = owner;
        return Record();
    }
    // IMediaAtomImage
    HRESULT GetImageInfo(int* w, int* h, int* depth) noexcept override {
        *w = 640;
        *h = -480;
        *depth = 24;
        return Record();
    }
    HRESULT CreateNewImage(int w, int h, int depth, void* data) noexcept override {
        i[0] = w;
        i[1] = h;
        i[2] = depth;
        ptr = data;
        return Record();
    }
    HRESULT StretchCopyImage(int, int, int, void* p, int, int, int) noexcept override {
        ptr = p;
        return Record();
    }
    // IMediaSampleSource
    HRESULT GetSamples(IUnknown** image, IUnknown** audio, double a, double b) noexcept override {
        d[0] = a;
        d[1] = b;
        *image = static_cast<IVideoSegment*>(this);
        // The returned interface carries a reference of its own, which the caller has to release.
        AddRef();
        *audio = nullptr;
        return Record();
    }
    HRESULT EndRender() noexcept override { return Record(); }
    HRESULT SetImageFormat(int w, int h) noexcept override {
        i[0] = w;
        i[1] = h;
        return Record();
    }
    HRESULT SetAudioFormat(int a, int b, int c) noexcept override {
        i[0] = a;
        i[1] = b;
        i[2] = c;
        return Record();
    }
    HRESULT BeginRender() noexcept override { return Record(); }
    HRESULT GetStreamsAvail(int* streams) noexcept override {
        *streams = 3;
        return Record();
    }
    // IMediaObject
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override {
        *icon = nullptr;
        return Record();
    }
    // Forwarding methods do not call Record themselves, so a call through them is still counted
    // once.
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override { return GetMediaIcon(icon); }
    HRESULT GetMediaName(BSTR* name) noexcept override {
        *name = TaskString(u"recorded");
        return Record();
    }
    HRESULT SetMediaName(BSTR name) noexcept override {
        Text(name);
        return Record();
    }
    HRESULT GetMediaFilename(BSTR* name) noexcept override { return GetMediaName(name); }
    HRESULT SetMediaFilename(BSTR name) noexcept override { return SetMediaName(name); }
    HRESULT GetMediaType(GUID* type) noexcept override {
        *type = IID_IMediaSampleSource;
        return Record();
    }
    // The GUID arrives by value as a 16-byte structure, which the late-bound call has to pass
    // correctly.
    HRESULT SetMediaType(GUID type) noexcept override {
        guid = type;
        return Record();
    }
    HRESULT GetMediaInfo(IUnknown** info) noexcept override { return GetMediaIcon(info); }
    HRESULT SaveToDisk(int fd) noexcept override {
        i[0] = fd;
        return Record();
    }
    HRESULT LoadFromDisk(int fd) noexcept override { return SaveToDisk(fd); }
    HRESULT Delete() noexcept override { return Record(); }
    HRESULT GetMediaDuration(double* duration) noexcept override {
        *duration = 0.1;
        return Record();
    }
    HRESULT SetSelected(LONG selected) noexcept override {
        i[0] = selected;
        return Record();
    }
};

// Base of the argument builders below. With VT_EMPTY it serves by itself as an argument without a
// value.
VARIANT V(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
VARIANT I2(SHORT x) {
    VARIANT v = V(VT_I2);
    v.iVal = x;
    return v;
}
VARIANT I4(LONG x) {
    VARIANT v = V(VT_I4);
    v.lVal = x;
    return v;
}
VARIANT I8(std::int64_t x) {
    VARIANT v = V(VT_I8);
    v.llVal = x;
    return v;
}
// Holds a full pointer-sized value, for handles and addresses that a 32-bit integer would cut off.
VARIANT IntPtr(LONG_PTR x) {
    VARIANT v = V(VT_INT_PTR);
    v.intptrVal = x;
    return v;
}
VARIANT R4(float x) {
    VARIANT v = V(VT_R4);
    v.fltVal = x;
    return v;
}
VARIANT R8(double x) {
    VARIANT v = V(VT_R8);
    v.dblVal = x;
    return v;
}
// The string is allocated here and freed by the VariantClear in CallByName or DispatchCall, so a
// variant made here should go to just one of them.
VARIANT Str(const char16_t* s) {
    VARIANT v = V(VT_BSTR);
    v.bstrVal = SysAllocString(s);
    return v;
}
// The added reference is the one VariantClear gives back after the call, so the test's own count
// is unchanged.
VARIANT Unk(IUnknown* p) {
    VARIANT v = V(VT_UNKNOWN);
    v.punkVal = p;
    if (p) p->AddRef();
    return v;
}
// The variant only points at the caller's variable, which must outlive the call. VariantClear does
// not free what a by-reference variant points to.
VARIANT Ref(VARTYPE vt, void* p) {
    VARIANT v = V(static_cast<VARTYPE>(VT_BYREF | vt));
    v.byref = p;
    return v;
}

// argErr keeps its starting value of 12345 when Invoke reports no position.
struct CallResult {
    HRESULT hr;
    unsigned argErr;
};

// Calls a method by name through its type information, arguments given in call order.
CallResult CallByName(ITypeInfo* info, void* instance, const char16_t* name,
                      std::vector<VARIANT> args) {
    // GetIDsOfNames takes pointers to writable text, so the name is copied out of its literal.
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    MEMBERID id = DISPID_UNKNOWN;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    // DISPPARAMS expects the last argument first. For three arguments, the first one in call order
    // ends up at index 2, which is also how argErr counts.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<unsigned>(reversed.size()), 0};
    unsigned argErr = 12345;
    const HRESULT hr =
        info->Invoke(instance, id, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr);
    // Only the original list is cleared. The reversed one holds plain copies of the same strings
    // and interface pointers, so clearing both would release them twice.
    for (VARIANT& v : args) VariantClear(&v);
    return {hr, argErr};
}

// Tests ITypeInfo::Invoke directly on a Recorder, with both type libraries loaded from their
// files, so nothing has to be registered.
class TypeInfoInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        HRESULT hr;
        media_ = zmtest::LoadLib(zmtest::kMediaTlb, &hr);
        ASSERT_EQ(hr, S_OK);
        shared_ = zmtest::LoadLib(zmtest::kSharedTlb, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(Recorder::Make(&rec_), S_OK);
    }
    void TearDown() override {
        // The check covers a SetUp that stopped before the object was made, since TearDown runs in
        // that case too.
        if (rec_) rec_->Release();
    }
    com::ComPtr<ITypeInfo> Info(ITypeLib* lib, REFIID iid) {
        com::ComPtr<ITypeInfo> info;
        EXPECT_EQ(lib->GetTypeInfoOfGuid(iid, info.put()), S_OK);
        return info;
    }
    template <class I>
    CallResult Call(const char16_t* name, std::vector<VARIANT> args) {
        // IMediaSampleSource is looked up in the shared library and the other interfaces in the
        // media library.
        ITypeLib* lib = IidOf<I>() == IID_IMediaSampleSource ? shared_.get() : media_.get();
        return CallByName(Info(lib, IidOf<I>()).get(), static_cast<I*>(rec_), name,
                          std::move(args));
    }
    com::ComPtr<ITypeLib> media_, shared_;
    Recorder* rec_ = nullptr;
};

// Must equal the starting value of argErr in CallByName, so that an untouched argErr can be
// recognised.
constexpr unsigned kNoArgErr = 12345;

}  // namespace

TEST_F(TypeInfoInvoke, ArgumentsAreCoercedToTheDeclaredParameterTypes) {
    int value = 41;
    char buffer[4];
    struct Row {
        // Rows hold the call as a function, so it runs inside the loop, where the call count is
        // taken before and after it.
        const char* name;
        std::function<CallResult()> call;
        std::function<void(const Recorder&)> check;
    };
    const Row rows[] = {
        {"I2 to int, R8 and R4 to double",
         [&] {
             // 0.5 and 2.25 have exact binary forms, so plain equality holds even after the step
             // from float to double.
             return Call<IVideoSegment>(u"SetEditPoints", {I2(-7), R8(0.5), R4(2.25f)});
         },
         [](const Recorder& r) {
             EXPECT_EQ(r.i[0], -7);
             EXPECT_EQ(r.d[0], 0.5);
             EXPECT_EQ(r.d[1], 2.25);
         }},
        {"BSTR to double and to int",
         [&] {
             // The exponent form shows that text is parsed as a real number: -1e3 arrives as
             // -1000.
             return Call<IVideoSegment>(u"SetEditPoints", {Str(u"12"), Str(u"2.5"), Str(u"-1e3")});
         },
         [](const Recorder& r) {
             EXPECT_EQ(r.i[0], 12);
             EXPECT_EQ(r.d[0], 2.5);
             EXPECT_EQ(r.d[1], -1000.0);
         }},
        {"R8 to float, empty to a null interface",
         [&] {
             // The interface parameter gets null, and the integer 3 becomes 3.0f in a float
             // parameter.
             return Call<IVideoSegment>(u"CreateVideoSegment", {V(VT_EMPTY), R8(1.5), I4(3)});
         },
         [](const Recorder& r) {
             EXPECT_EQ(r.unk, nullptr);
             EXPECT_EQ(r.f[0], 1.5f);
             EXPECT_EQ(r.f[1], 3.0f);
         }},
        {"an interface passed through",
         [&] {
             return Call<IVideoSegment>(u"RequestRelease",
                                        {Unk(static_cast<IVideoSegment*>(rec_))});
         },
         [&](const Recorder& r) { EXPECT_EQ(r.unk, static_cast<IVideoSegment*>(rec_)); }},
        {"number to text", [&] { return Call<IVideoSegment>(u"CreateFromFile", {I4(42)}); },
         [](const Recorder& r) { EXPECT_EQ(r.text, u"42"); }},
        {"text as it is",
         [&] { return Call<IVideoSegment>(u"CreateFromFile", {Str(u"/media/a b.avi")}); },
         [](const Recorder& r) { EXPECT_EQ(r.text, u"/media/a b.avi"); }},
        {"empty to a null string",
         [&] { return Call<IVideoSegment>(u"CreateFromFile", {V(VT_EMPTY)}); },
         [](const Recorder& r) { EXPECT_TRUE(r.textNull); }},
        {"by-reference input read through its pointer",
         [&] { return Call<IMediaObject>(u"SaveToDisk", {Ref(VT_I4, &value)}); },
         [](const Recorder& r) { EXPECT_EQ(r.i[0], 41); }},
        {"pointer-sized integer kept whole, long from I8",
         [&] {
             // 0x7FFF12345678 needs 47 bits and would be damaged by any 32-bit step. The 64-bit
             // 0xFF00 fits a long and is narrowed without error.
             return Call<ITitleImage>(u"CreateTitle", {I4(1), IntPtr(0x7FFF12345678), I8(0xFF00),
                                                       I4(5), I4(2), Str(u"Title")});
         },
         [](const Recorder& r) {
             EXPECT_EQ(r.intPtr, 0x7FFF12345678);
             EXPECT_EQ(r.i[1], 0xFF00);
             EXPECT_EQ(r.i[2], 7);
             EXPECT_EQ(r.text, u"Title");
         }},
        {"GUID from its registry form, by value",
         [&] {
             // The text form with braces is parsed into a GUID, here the one equal to
             // IID_IMediaSampleSource.
             return Call<IMediaObject>(u"SetMediaType",
                                       {Str(u"{6A9578FE-DC73-41ED-B980-B33298D1A776}")});
         },
         [](const Recorder& r) { EXPECT_EQ(r.guid, IID_IMediaSampleSource); }},
        {"void* from 0",
         [&] {
             // A plain integer 0 is accepted as a null pointer.
             return Call<IMediaAtomImage>(u"CreateNewImage", {I4(2), I4(3), I4(24), I4(0)});
         },
         [](const Recorder& r) {
             EXPECT_EQ(r.ptr, nullptr);
             EXPECT_EQ(r.i[1], 3);
         }},
        {"void* from a reference",
         [&] {
             // For a void* parameter the reference itself is passed, so the method gets the
             // address of buffer and not its contents.
             return Call<IMediaAtomImage>(u"CreateNewImage",
                                          {I4(2), I4(3), I4(24), Ref(VT_UI1, buffer)});
         },
         [&](const Recorder& r) { EXPECT_EQ(r.ptr, buffer); }},
        {"void* from a pointer-sized integer",
         [&] {
             return Call<IMediaAtomImage>(
                 u"StretchCopyImage",
                 {I4(1), I4(1), I4(24), IntPtr(reinterpret_cast<LONG_PTR>(buffer)), I4(1), I4(1),
                  I4(24)});
         },
         [&](const Recorder& r) { EXPECT_EQ(r.ptr, buffer); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = rec_->calls;
        const CallResult r = row.call();
        EXPECT_EQ(r.hr, S_OK);
        // A rise of exactly one shows that the values checked next come from this call and not
        // from an earlier row.
        EXPECT_EQ(rec_->calls, before + 1);
        row.check(*rec_);
    }
}

TEST_F(TypeInfoInvoke, ArgumentsThatCannotBeCoercedNameTheirPosition) {
    struct Row {
        const char* name;
        std::function<CallResult()> call;
        HRESULT expected;
        unsigned argErr;  // index in the reversed argument array
    };
    const Row rows[] = {
        {"text that is no number",
         [&] {
             // Three arguments are passed, so the failing first one is reported as index 2.
             return Call<IVideoSegment>(u"SetEditPoints", {Str(u"seven"), R8(0), R8(0)});
         },
         DISP_E_TYPEMISMATCH, 2},
        {"number where an interface goes",
         [&] {
             // 1.0 suits both float parameters, so only the interface parameter at index 2 can be
             // at fault.
             return Call<IVideoSegment>(u"CreateVideoSegment", {R8(1), R8(1), R8(1)});
         },
         DISP_E_TYPEMISMATCH, 2},
        {"interface where a number goes",
         [&] {
             // The last argument sits first in the reversed array, hence index 0.
             return Call<IVideoSegment>(u"SetEditPoints",
                                        {I4(0), R8(0), Unk(static_cast<IVideoSegment*>(rec_))});
         },
         DISP_E_TYPEMISMATCH, 0},
        {"value beyond int",
         [&] {
             // 1e20 is a number but lies far above 2147483647, so the error is an overflow and not
             // a type mismatch.
             return Call<IVideoSegment>(u"SetEditPoints", {R8(1e20), R8(0), R8(0)});
         },
         DISP_E_OVERFLOW, 2},
        {"GUID text not in registry form",
         [&] {
             // The same GUID without its braces is refused, so the parser takes the registry form
             // alone.
             return Call<IMediaObject>(u"SetMediaType",
                                       {Str(u"6A9578FE-DC73-41ED-B980-B33298D1A776")});
         },
         DISP_E_TYPEMISMATCH, 0},
        {"GUID as a number", [&] { return Call<IMediaObject>(u"SetMediaType", {I4(0)}); },
         DISP_E_TYPEMISMATCH, 0},
        {"out-parameter by value",
         [&] {
             // Both arguments are wrong, and index 1 is the first of them in call order. The error
             // names the earliest bad argument.
             return Call<IVideoSegment>(u"GetEditPoints", {R8(0), R8(0)});
         },
         DISP_E_TYPEMISMATCH, 1},
        {"out-parameter of another type",
         [&] {
             LONG x = 0;
             double y = 0;
             // The method writes 8 bytes for a double, so letting a reference to a 4-byte integer
             // through would overwrite memory beside it.
             return Call<IVideoSegment>(u"GetEditPoints", {Ref(VT_R8, &y), Ref(VT_I4, &x)});
         },
         DISP_E_TYPEMISMATCH, 0},
        {"out-parameter with a null reference",
         [&] { return Call<IMediaObject>(u"GetMediaDuration", {Ref(VT_R8, nullptr)}); },
         DISP_E_TYPEMISMATCH, 0},
        {"too few arguments",
         [&] {
             // The count is checked as a whole and no single argument is to blame, so argErr stays
             // untouched.
             return Call<IVideoSegment>(u"SetEditPoints", {I4(0), R8(0)});
         },
         DISP_E_BADPARAMCOUNT, kNoArgErr},
        {"too many arguments", [&] { return Call<IMediaObject>(u"Delete", {I4(0)}); },
         DISP_E_BADPARAMCOUNT, kNoArgErr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = rec_->calls;
        const CallResult r = row.call();
        EXPECT_EQ(r.hr, row.expected);
        EXPECT_EQ(r.argErr, row.argErr);
        // Refusal has to come before the call, otherwise the method would run with arguments that
        // were only partly converted.
        EXPECT_EQ(rec_->calls, before) << "the method must not run";
    }
}

TEST_F(TypeInfoInvoke, OutParametersAreWrittenThroughTheCallersReferences) {
    // Zero differs from both values the method returns, so an output that was not written would be
    // noticed.
    double in = 0, out = 0;
    ASSERT_EQ(Call<IVideoSegment>(u"GetEditPoints", {Ref(VT_R8, &in), Ref(VT_R8, &out)}).hr, S_OK);
    EXPECT_EQ(in, 1.25);
    EXPECT_EQ(out, -7.5);

    int w = 0, h = 0;
    LONG depth = 0;  // a long reference fits an int* parameter
    ASSERT_EQ(Call<IMediaAtomImage>(u"GetImageInfo",
                                    {Ref(VT_INT, &w), Ref(VT_INT, &h), Ref(VT_I4, &depth)})
                  .hr,
              S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, -480);
    EXPECT_EQ(depth, 24);

    // A GUID output takes a reference of type VT_CLSID and is filled in as the binary value, not
    // as text.
    GUID type{};
    ASSERT_EQ(Call<IMediaObject>(u"GetMediaType", {Ref(VT_CLSID, &type)}).hr, S_OK);
    EXPECT_EQ(type, IID_IMediaSampleSource);

    // Strings come back task-allocated, as the methods allocate them; the caller frees them.
    BSTR device = nullptr;
    ASSERT_EQ(Call<IVideoSegment>(u"GetCaptureDevice", {Ref(VT_BSTR, &device)}).hr, S_OK);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(std::u16string(device), u"camera \u00e9");
    CoTaskMemFree(device);

    // The markers are non-null so that the null written to audio is visible as a change.
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    IUnknown* audio = reinterpret_cast<IUnknown*>(1);
    ASSERT_EQ(Call<IMediaSampleSource>(u"GetSamples", {Ref(VT_UNKNOWN, &image),
                                                       Ref(VT_UNKNOWN, &audio), R8(0.5), R8(0.6)})
                  .hr,
              S_OK);
    EXPECT_EQ(image, static_cast<IVideoSegment*>(rec_));
    EXPECT_EQ(audio, nullptr);
    // The inputs come after the two outputs in the signature, so this also shows that mixed
    // directions keep their positions.
    EXPECT_EQ(rec_->d[1], 0.6);
    // Gives back the reference GetSamples added, or the Recorder would outlive the test.
    image->Release();
}

TEST_F(TypeInfoInvoke, VariantReferencesReceiveTypedValues) {
    // A reference to a VARIANT lets the call choose the type of the result, where a typed
    // reference has to match the parameter.
    VARIANT name, duration, type;
    VariantInit(&name);
    VariantInit(&duration);
    // The integer type and value left from before must have no influence on the result.
    type = I4(99);  // replaced, not coerced
    ASSERT_EQ(Call<IMediaObject>(u"GetMediaName", {Ref(VT_VARIANT, &name)}).hr, S_OK);
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(zmtest::TakeBstr(name.bstrVal), "recorded");  // a counted string now
    ASSERT_EQ(Call<IMediaObject>(u"GetMediaDuration", {Ref(VT_VARIANT, &duration)}).hr, S_OK);
    EXPECT_EQ(duration.vt, VT_R8);
    EXPECT_EQ(duration.dblVal, 0.1);
    ASSERT_EQ(Call<IMediaObject>(u"GetMediaType", {Ref(VT_VARIANT, &type)}).hr, S_OK);
    // In a variant the GUID comes back as registry text, unlike the binary form a VT_CLSID
    // reference receives.
    ASSERT_EQ(type.vt, VT_BSTR);
    EXPECT_EQ(zmtest::TakeBstr(type.bstrVal), "{6A9578FE-DC73-41ED-B980-B33298D1A776}");
}

TEST_F(TypeInfoInvoke, TheMethodsOwnResultComesBackUnchanged) {
    // The set mixes success codes, custom failures and DISP_E_TYPEMISMATCH, a code Invoke also
    // produces itself. Coming from the method it must pass through just the same.
    for (HRESULT code :
         {S_OK, S_FALSE, MakeHr(0xb0000004), MakeHr(0xa0010019), E_NOTIMPL, DISP_E_TYPEMISMATCH}) {
        SCOPED_TRACE(code);
        rec_->result = code;
        // A call without arguments and one with outputs are both tried, since copying outputs back
        // must not change the result either.
        EXPECT_EQ(Call<IVideoSegment>(u"ReleaseFromFile", {}).hr, code);
        double a = 0, b = 0;
        EXPECT_EQ(Call<IVideoSegment>(u"GetEditPoints", {Ref(VT_R8, &a), Ref(VT_R8, &b)}).hr, code);
        EXPECT_EQ(b, -7.5);  // what the method wrote stays written
    }
}

TEST_F(TypeInfoInvoke, UnknownMembersFlagsAndNamedArgumentsAreRefused) {
    // Invoke is called directly here because CallByName would look the name up first and fixes the
    // flags and the argument block.
    com::ComPtr<ITypeInfo> info = Info(media_.get(), IID_IVideoSegment);
    void* self = static_cast<IVideoSegment*>(rec_);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // 999 is not a member of the interface, so the lookup by id fails.
    EXPECT_EQ(info->Invoke(self, 999, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // 3004 does exist, as the successful call below shows, but it is a method and cannot be
    // reached as a property put.
    EXPECT_EQ(info->Invoke(self, 3004, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    VARIANT arg = I4(1);
    DISPID named = 0;
    // The last two counts say one argument, one of them named. That is enough for a refusal,
    // whatever id the name carries.
    DISPPARAMS withName{&arg, &named, 1, 1};
    EXPECT_EQ(info->Invoke(self, 3005, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // None of the refused calls may have touched the object.
    EXPECT_EQ(rec_->calls, 0);
    // A method without parameters may be called with no argument block at all.
    EXPECT_EQ(info->Invoke(self, 3004, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(rec_->calls, 1);
    // Event interfaces have no vtable to call.
    com::ComPtr<ITypeInfo> events = Info(media_.get(), IID__IMediaObjectEvents);
    EXPECT_EQ(events->Invoke(self, 3001, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              TYPE_E_INVALIDSTATE);
}

// ---- dispatch served from the registry --------------------------------------------------

namespace {

// The dispatch interface takes a reserved interface id, which must be IID_NULL, and a locale, here
// 0x409 for US English. The name is copied because the parameter is writable text.
HRESULT DispatchIds(IDispatch* d, const char16_t* name, DISPID* id) {
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    return d->GetIDsOfNames(IID_NULL, names, 1, 0x409, id);
}

// The counterpart of CallByName for an IDispatch: it reverses the arguments and clears the
// originals in the same way, but takes an id that was looked up before. argErr may be left out.
HRESULT DispatchCall(IDispatch* d, DISPID id, std::vector<VARIANT> args,
                     unsigned* argErr = nullptr) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<unsigned>(reversed.size()), 0};
    // A result variant is supplied but not examined, because these methods hand back their values
    // through out-parameters.
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr =
        d->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &params, &result, nullptr, argErr);
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
}

}  // namespace

TEST(RegisteredDispatch, MediaObjectIsLateBoundByNameOnceItsLibraryIsRegistered) {
    // Declared before the object, so the registry is in place for the whole life of everything
    // that looks libraries up in it.
    zmtest::TypeLibRegistry registry;
    com::ComPtr<IDispatch> object;
    ASSERT_EQ(
        zm::CreateCatalogueObject(CLSID_MediaObject, nullptr, IID_IDispatch, object.put_void()),
        S_OK);
    DISPID id = 0;
    com::ComPtr<ITypeInfo> info;
    // The object could be created without its library, but name lookup and type information both
    // need the registration.
    EXPECT_EQ(DispatchIds(object.get(), u"SetMediaName", &id), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(object->GetTypeInfo(0, 0x409, info.put()), TYPE_E_LIBNOTREGISTERED);

    // The object made earlier is kept. Its dispatch has to start working now, so the first failure
    // must not have been remembered.
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    ASSERT_EQ(object->GetTypeInfo(0, 0x409, info.put()), S_OK);
    // There is one type description, at index 0, so index 1 is out of range.
    EXPECT_EQ(object->GetTypeInfo(1, 0x409, info.put()), DISP_E_BADINDEX);
    ASSERT_EQ(DispatchIds(object.get(), u"SetMediaName", &id), S_OK);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(DispatchCall(object.get(), id, {Str(u"Holiday")}), S_OK);
    // Names are matched without regard to case.
    ASSERT_EQ(DispatchIds(object.get(), u"getmedianame", &id), S_OK);
    BSTR name = nullptr;
    EXPECT_EQ(DispatchCall(object.get(), id, {Ref(VT_BSTR, &name)}), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"Holiday");
    // A typed BSTR reference receives the method's task-allocated string as it is, so it is freed
    // with CoTaskMemFree and not SysFreeString.
    CoTaskMemFree(name);
    ASSERT_EQ(DispatchIds(object.get(), u"SetMediaType", &id), S_OK);
    // E_NOTIMPL is the method's own answer. The text was converted to a GUID and the call did get
    // through.
    EXPECT_EQ(DispatchCall(object.get(), id, {Str(u"{6A9578FE-DC73-41ED-B980-B33298D1A776}")}),
              E_NOTIMPL);
    EXPECT_EQ(DispatchIds(object.get(), u"GetMediaNames", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(DispatchCall(object.get(), 9, {}), DISP_E_MEMBERNOTFOUND);  // a DISPID not used
    // The reserved interface argument must be IID_NULL.
    std::u16string n = u"Delete";
    LPOLESTR names[] = {n.data()};
    // The name is valid, so the interface id is the only thing that can cause the refusal.
    EXPECT_EQ(object->GetIDsOfNames(IID_IMediaObject, names, 1, 0x409, &id),
              DISP_E_UNKNOWNINTERFACE);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object->Invoke(15, IID_IMediaObject, 0x409, DISPATCH_METHOD, &none, nullptr, nullptr,
                             nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST(RegisteredDispatch, SampleSourceDispatchNeedsTheSiblingLibraryVtableCallsDoNot) {
    zmtest::TypeLibRegistry registry;
    // Only the media library is registered at first, so lookups that depend on the sibling have to
    // fail.
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    Recorder* rec = nullptr;
    ASSERT_EQ(Recorder::Make(&rec), S_OK);
    com::ComPtr<IMediaSampleSource> source;
    ASSERT_EQ(rec->QueryInterface(IID_IMediaSampleSource, source.put_void()), S_OK);
    com::ComPtr<IMediaObject> media;
    ASSERT_EQ(rec->QueryInterface(IID_IMediaObject, media.put_void()), S_OK);
    // The two interface pointers now hold the references, so the object stays alive and rec can
    // still be read below.
    rec->Release();

    int streams = 0;
    // A direct call goes through the vtable and needs no type information, so it works before the
    // sibling is registered.
    EXPECT_EQ(source->GetStreamsAvail(&streams), S_OK);
    EXPECT_EQ(streams, 3);
    DISPID id = 0;
    // Dispatch on the very same pointer does need the library that describes the interface.
    EXPECT_EQ(DispatchIds(source.get(), u"GetStreamsAvail", &id), TYPE_E_LIBNOTREGISTERED);
    // This class serves IMediaObject from the sibling too, though the media library has it.
    EXPECT_EQ(DispatchIds(media.get(), u"SetMediaName", &id), TYPE_E_LIBNOTREGISTERED);

    // Registering the sibling is the only change, and the same two pointers are then asked again.
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kSharedTlb), S_OK);
    ASSERT_EQ(DispatchIds(source.get(), u"GetStreamsAvail", &id), S_OK);
    EXPECT_EQ(id, 6);
    // Reset first, because the direct call above already left 3 in it.
    streams = 0;
    EXPECT_EQ(DispatchCall(source.get(), id, {Ref(VT_INT, &streams)}), S_OK);
    EXPECT_EQ(streams, 3);
    ASSERT_EQ(DispatchIds(source.get(), u"SetAudioFormat", &id), S_OK);
    // The conversions match those of a direct type information call: the text 22050 and a 16-bit 8
    // both arrive as int.
    EXPECT_EQ(DispatchCall(source.get(), id, {I4(1), Str(u"22050"), I2(8)}), S_OK);
    EXPECT_EQ(rec->i[1], 22050);
    unsigned argErr = 0;
    EXPECT_EQ(DispatchCall(source.get(), id, {I4(1), Str(u"fast"), I2(8)}, &argErr),
              DISP_E_TYPEMISMATCH);
    // The bad argument is the middle one of three, which has index 1 counted from either end.
    EXPECT_EQ(argErr, 1u);
    ASSERT_EQ(DispatchIds(media.get(), u"SetMediaName", &id), S_OK);
    EXPECT_EQ(DispatchCall(media.get(), id, {Str(u"via the sibling")}), S_OK);
    // The text reached the Recorder, so the sibling's description of IMediaObject leads to the
    // right method of this object.
    EXPECT_EQ(rec->text, u"via the sibling");
}
