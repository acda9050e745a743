// The audio-file class: creatable, answers its three interfaces and nothing else.
#include <gtest/gtest.h>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

using com::ComPtr;

// Pins down which interfaces the audio-file class answers and what its connection-point container
// reports. Each test creates its own object from the catalogue and queries it; out-parameters
// mostly start with junk values, so a result of null or zero has to be written by the call.
TEST(AudioFile, AnswersItsInterfacesWithOneIdentity) {
    ComPtr<IAudioFile> file;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_AudioFile, &file));
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, file.As(&identity));
    EXPECT_EQ(static_cast<IUnknown*>(file.get()), identity.get());
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, file.As(&dispatch));
    EXPECT_EQ(static_cast<IDispatch*>(file.get()), dispatch.get());
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, file.As(&container));
}

TEST(AudioFile, IsNoMediaObjectNorSampleSource) {
    ComPtr<IAudioFile> file;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_AudioFile, &file));
    void* p = reinterpret_cast<void*>(0x1);
    // COM requires a failed QueryInterface to clear the out pointer, which the junk value makes
    // visible.
    EXPECT_EQ(E_NOINTERFACE, file->QueryInterface(IID_IMediaObject, &p));
    EXPECT_EQ(nullptr, p);
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, file->QueryInterface(IID_IMediaSampleSource, &p));
    EXPECT_EQ(nullptr, p);
}

TEST(AudioFile, OffersNoConnectionPoint) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_AudioFile, &container));
    IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID__IAudioFileEvents, &cp));
    EXPECT_EQ(nullptr, cp);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.put()));
    IConnectionPoint* next = nullptr;
    ULONG fetched = 7;
    // S_FALSE means fewer items than requested; with one requested, the enumeration is empty, and
    // fetched must drop from 7 to 0.
    EXPECT_EQ(S_FALSE, points->Next(1, &next, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(nullptr, next);
}
