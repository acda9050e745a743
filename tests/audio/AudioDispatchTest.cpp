// Late-bound calls on the audio segments: IMediaObject (and the WAV segment's ITrimMedia) are
// served from the sibling library, IAudioSegment from the media library.
#include <gtest/gtest.h>

#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "tests/typelib/TypeLibSupport.h"

using com::ComPtr;

namespace {

// Checks that late-bound calls on audio segments follow the registered type libraries. With the
// media library alone, names of IMediaObject and ITrimMedia are refused, while the class's own
// IDispatch still gives type information. Once the shared library is registered too, the same
// lookups succeed and a call goes through Invoke.
HRESULT IdOf(IDispatch* d, const char16_t* name, DISPID* id) {
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    return d->GetIDsOfNames(IID_NULL, names, 1, 0x409, id);
}

// The VARIANT only borrows p, so the double has to outlive the Invoke that writes through it.
VARIANT DoubleRef(double* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_BYREF | VT_R8);
    v.byref = p;
    return v;
}

}  // namespace

TEST(AudioDispatch, MediaObjectAndTrimPointsComeFromTheSiblingLibrary) {
    zmtest::TypeLibRegistry registry;
    ASSERT_EQ(S_OK, zmtest::RegisterLib(zmtest::kMediaTlb));
    for (const CLSID* clsid : {&CLSID_AudioSegment, &CLSID_MPEG3AudioSegment}) {
        ComPtr<IMediaObject> media;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(*clsid, &media));
        DISPID id = 0;
        EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, IdOf(media.get(), u"SetMediaName", &id));
        // IDispatch itself is the class interface, described by the media library.
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(S_OK, media.As(&dispatch));
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(S_OK, dispatch->GetTypeInfo(0, 0x409, info.put()));
    }

    ComPtr<ITrimMedia> trim;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_AudioSegment, &trim));
    DISPID id = 0;
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, IdOf(trim.get(), u"GetTrimPoints", &id));

    ASSERT_EQ(S_OK, zmtest::RegisterLib(zmtest::kSharedTlb));
    // The object that failed above is asked again, so an earlier failure must not stick to it.
    ASSERT_EQ(S_OK, IdOf(trim.get(), u"GetTrimPoints", &id));
    // Both start at -1, so the 0 and 1 expected below can only come from the call.
    double in = -1, out = -1;
    VARIANT args[2] = {DoubleRef(&out), DoubleRef(&in)};  // reversed, as dispatch expects
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(S_OK, trim->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &params, &result, nullptr,
                                 nullptr));
    EXPECT_EQ(0.0, in);
    EXPECT_EQ(1.0, out);

    ComPtr<IMediaObject> media;
    ASSERT_EQ(S_OK, trim.As(&media));
    EXPECT_EQ(S_OK, IdOf(media.get(), u"SetMediaName", &id));
}
