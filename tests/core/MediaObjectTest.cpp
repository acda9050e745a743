// The plain media object: strings, the display-name rule, events.
#include <gtest/gtest.h>

#include <string>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/TestHooks.h"
#include "runtime/Text.h"
#include "tests/support/EventSink.h"
#include "tests/support/MediaStrings.h"

using com::ComPtr;
using zmtest::FilenameOf;
using zmtest::NameOf;
using zmtest::TakeString;

namespace {

// Creation goes through the catalogue by class id. A failure is recorded with EXPECT because a
// fatal ASSERT cannot be used in a function that returns a value.
ComPtr<IMediaObject> NewMediaObject() {
    ComPtr<IMediaObject> obj;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaObject, &obj));
    return obj;
}

// The buffer belongs to a std::u16string and was not made by SysAllocString, so it has no length
// prefix. This works only while the setter reads up to the terminator and neither writes to nor
// frees its argument.
void SetFilename(IMediaObject* obj, const std::u16string& path) {
    EXPECT_EQ(S_OK, obj->SetMediaFilename(const_cast<BSTR>(path.c_str())));
}

}  // namespace

// Both icon pointers start as 0x1, so the nullptr checks prove that the getter cleared the pointer
// itself while returning its error code.
TEST(MediaObject, NewObjectHasEmptyStringsAndNoIcons) {
    auto obj = NewMediaObject();
    EXPECT_EQ("", NameOf(obj.get()));
    EXPECT_EQ("", FilenameOf(obj.get()));
    IUnknown* icon = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(MEDIA_E_NOICON, obj->GetMediaIcon(&icon));
    EXPECT_EQ(nullptr, icon);
    icon = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(MEDIA_E_NOICON, obj->GetSmallMediaIcon(&icon));
    EXPECT_EQ(nullptr, icon);
}

// The allocation counter is read after the object exists, so only an allocation made by the getter
// could change it.
TEST(MediaObject, StringGetterWithNullPointerAllocatesNothing) {
    auto obj = NewMediaObject();
    CoTaskMemFailAt(0);
    const long before = CoTaskMemAllocCount();
    EXPECT_EQ(S_OK, obj->GetMediaName(nullptr));
    EXPECT_EQ(before, CoTaskMemAllocCount());
}

// Unlike the icon getters, a failing string getter does not clear the out pointer: the caller's
// old value survives and must not be freed as if it were a result.
TEST(MediaObject, StringGetterAllocationFailureLeavesOutPointer) {
    auto obj = NewMediaObject();
    BSTR s = reinterpret_cast<BSTR>(0x1234);
    // An argument of 1 makes the next allocation fail. It is set after the object is created so
    // that the failure lands in GetMediaName; 0 switches it off again.
    CoTaskMemFailAt(1);
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, obj->GetMediaName(&s));
    CoTaskMemFailAt(0);
    EXPECT_EQ(reinterpret_cast<BSTR>(0x1234), s);
}

// The name starts after the last slash or backslash and ends before the last dot of that final
// part. For "C:\clips\beach.day.avi" the final part is "beach.day.avi", which gives "beach.day".
// For "C:\my.dir\clip" the only dot belongs to a folder, so nothing is cut off "clip". A path that
// ends in a separator gives an empty name.
TEST(MediaObject, DisplayNameFromPath) {
    struct Row {
        std::u16string path;
        std::string name;
    } rows[] = {
        {u"C:\\clips\\beach.day.avi", "beach.day"},
        {u"take1", "take1"},
        {u"C:\\clips\\", ""},
        {u"C:\\my.dir\\clip", "clip"},
        {u"D:\\a\\b.c\\movie", "movie"},
        {u"song.final.wav", "song.final"},
        {u"/home/u/take1.avi", "take1"},
        {u"D:/x/clip.avi", "clip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(com::Utf16ToUtf8(row.path));
        // Each row gets a new object, so a name derived from the previous path cannot make this
        // row pass.
        auto obj = NewMediaObject();
        SetFilename(obj.get(), row.path);
        EXPECT_EQ(row.name, NameOf(obj.get()));
        EXPECT_EQ(com::Utf16ToUtf8(row.path), FilenameOf(obj.get()));
    }
}

TEST(MediaObject, LongPathNameComesFromWholePath) {
    auto obj = NewMediaObject();
    // The path has 314 characters, more than the 260 of the classic Windows MAX_PATH. Cut off at
    // 260, it would end among the d's and the name would be a run of them instead of "clip.one".
    std::u16string path = u"/" + std::u16string(300, u'd') + u"/clip.one.avi";
    SetFilename(obj.get(), path);
    EXPECT_EQ("clip.one", NameOf(obj.get()));
}

// Setting the filename also writes the name, so the order matters: an explicit name must come
// second to last. It replaces only the name, and the stored path stays as it was.
TEST(MediaObject, SetMediaNameAfterFilenameReplacesDerivedName) {
    auto obj = NewMediaObject();
    SetFilename(obj.get(), u"C:\\v\\a.avi");
    std::u16string name = u"Sunset";
    EXPECT_EQ(S_OK, obj->SetMediaName(name.data()));
    EXPECT_EQ("Sunset", NameOf(obj.get()));
    EXPECT_EQ("C:\\v\\a.avi", FilenameOf(obj.get()));
}

TEST(MediaObject, NullStringsStoreEmpty) {
    auto obj = NewMediaObject();
    SetFilename(obj.get(), u"x.avi");
    // A null name stores an empty string and does not fall back to "x", the name derived from the
    // path.
    EXPECT_EQ(S_OK, obj->SetMediaName(nullptr));
    EXPECT_EQ("", NameOf(obj.get()));
    EXPECT_EQ(S_OK, obj->SetMediaFilename(nullptr));
    EXPECT_EQ("", FilenameOf(obj.get()));
}

TEST(MediaObject, LoneSurrogateIsReplaced) {
    auto obj = NewMediaObject();
    std::u16string name = u"a";
    // The unit is appended through a cast because a string literal may not spell a lone surrogate
    // as an escape. 0xD800 opens a pair, but the "b" after it cannot close one, so the stored text
    // holds U+FFFD in its place.
    name += static_cast<char16_t>(0xD800);
    name += u"b";
    obj->SetMediaName(name.data());
    BSTR s = nullptr;
    ASSERT_EQ(S_OK, obj->GetMediaName(&s));
    // The text is copied before the next line frees the buffer, which the caller owns.
    std::u16string back(s);
    CoTaskMemFree(s);
    EXPECT_NE(name, back);
    EXPECT_EQ(u"a\uFFFDb", back);
}

// The type reported is the interface id IID_IMediaObject, not the class id the object was created
// with.
TEST(MediaObject, TypeAndUnimplementedSetter) {
    auto obj = NewMediaObject();
    GUID type{};
    EXPECT_EQ(S_OK, obj->GetMediaType(&type));
    EXPECT_TRUE(type == IID_IMediaObject);
    EXPECT_EQ(E_NOTIMPL, obj->SetMediaType(IID_IMediaObject));
}

// Here S_OK does not mean that a value was delivered: both getters succeed and leave the variable
// alone. A caller has to initialise it first, as the 42.0 and 0x5 show.
TEST(MediaObject, OutParametersLeftUnwritten) {
    auto obj = NewMediaObject();
    double d = 42.0;
    EXPECT_EQ(S_OK, obj->GetMediaDuration(&d));
    EXPECT_EQ(42.0, d);
    IUnknown* info = reinterpret_cast<IUnknown*>(0x5);
    EXPECT_EQ(S_OK, obj->GetMediaInfo(&info));
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x5), info);
}

TEST(MediaObject, DeleteCallsEverySinkInConnectionOrderWithIdentity) {
    auto obj = NewMediaObject();
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(S_OK, com::QueryTo(obj.get(), &cpc));
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IMediaObjectEvents, cp.put()));
    // Both sinks write to this one log, and the number given to each tells them apart, so the
    // order of entries is the order of delivery.
    std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
    zmtest::RecordingSink a(IID__IMediaObjectEvents, &log, 1), b(IID__IMediaObjectEvents, &log, 2);
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(S_OK, cp->Advise(&a, &ca));
    ASSERT_EQ(S_OK, cp->Advise(&b, &cb));
    EXPECT_EQ(S_OK, obj->Delete());
    // COM promises one fixed pointer per object only for IUnknown, so the event's object is
    // compared with the result of this query and not with obj.get().
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, com::QueryTo(obj.get(), &identity));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(1, log[0].first);
    EXPECT_EQ(2, log[1].first);
    for (auto& [who, e] : log) {
        EXPECT_EQ(3001, e.dispid);
        EXPECT_EQ(identity.get(), e.object);
        EXPECT_EQ(1u, e.argCount);
    }
    EXPECT_EQ(S_OK, cp->Unadvise(ca));
    EXPECT_EQ(S_OK, cp->Unadvise(cb));
    // A cookie is good for one Unadvise; using it again is an error, not a quiet success.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cp->Unadvise(cb));
    // A count of 1 shows that the object gave back each reference it took on the sinks, which live
    // on the stack.
    EXPECT_EQ(1u, a.refs());
    EXPECT_EQ(1u, b.refs());
    log.clear();
    EXPECT_EQ(S_OK, obj->Delete());
    EXPECT_TRUE(log.empty());
}

// Advise asks for the event interface of its own connection point. This sink answers for the edit
// object's events, so it is turned away at connection time and not when an event fires.
TEST(MediaObject, AdviseRefusesSinkWithoutEventInterface) {
    auto obj = NewMediaObject();
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(S_OK, com::QueryTo(obj.get(), &cpc));
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IMediaObjectEvents, cp.put()));
    std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
    zmtest::RecordingSink wrong(IID__IEditObjectEvents, &log, 1);
    DWORD cookie = 7;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, cp->Advise(&wrong, &cookie));
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cpc->FindConnectionPoint(IID__IEditObjectEvents, &none));
    EXPECT_EQ(nullptr, none);
}

TEST(MediaObject, SinkReleasingObjectInsideEventDoesNotCrash) {
    IMediaObject* raw = nullptr;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaObject, nullptr, IID_IMediaObject,
                                              reinterpret_cast<void**>(&raw)));
    // Creation gives one reference and this adds a second. The first sink releases one during
    // Delete, and the last line of the test releases the other.
    raw->AddRef();  // the caller of Delete keeps its own reference
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(S_OK, com::QueryTo(raw, &cpc));
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IMediaObjectEvents, cp.put()));
    // Both connection pointers are dropped before Delete, so that they do not hold references of
    // their own while the sink releases the object.
    cpc = nullptr;
    std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
    zmtest::RecordingSink a(IID__IMediaObjectEvents, &log, 1), b(IID__IMediaObjectEvents, &log, 2);
    a.onEvent = [&] { raw->Release(); };  // the host drops its reference, as asked
    DWORD c1, c2;
    cp->Advise(&a, &c1);
    cp->Advise(&b, &c2);
    cp = nullptr;
    EXPECT_EQ(S_OK, raw->Delete());
    // The second sink still gets its event after the first one has released the object from inside
    // its handler.
    EXPECT_EQ(2u, log.size());
    raw->Release();
}
