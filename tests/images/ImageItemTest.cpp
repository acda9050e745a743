// What stills and titles answer alike: Delete asks every sink of both event interfaces for a
// release, media events first, and selection sends nothing.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "tests/support/EventSink.h"

using com::ComPtr;

namespace {

TEST(ImageItem, DeleteAsksForReleaseOnBothEventInterfacesInOrder) {
    struct Row {
        const char* name;
        const CLSID* clsid;
    } rows[] = {{"still", &CLSID_StillImage}, {"title", &CLSID_TitleImage}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IMediaObject> item;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(*row.clsid, &item));
        std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
        zmtest::RecordingSink mediaSink(IID__IMediaObjectEvents, &log, 1);
        zmtest::RecordingSink editSink(IID__IEditObjectEvents, &log, 2);
        ComPtr<IConnectionPointContainer> cpc;
        ASSERT_EQ(S_OK, item.As(&cpc));
        ComPtr<IConnectionPoint> mediaPoint, editPoint;
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IMediaObjectEvents, mediaPoint.put()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IEditObjectEvents, editPoint.put()));
        DWORD mediaCookie = 0, editCookie = 0;
        // The edit sink is connected first: the order of the events is fixed all the same.
        ASSERT_EQ(S_OK, editPoint->Advise(&editSink, &editCookie));
        ASSERT_EQ(S_OK, mediaPoint->Advise(&mediaSink, &mediaCookie));
        IUnknown* identity = nullptr;
        ASSERT_EQ(S_OK, item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
        identity->Release();

        EXPECT_EQ(S_OK, item->Delete());
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(1, log[0].first);
        EXPECT_EQ(3001, log[0].second.dispid);
        EXPECT_EQ(2, log[1].first);
        EXPECT_EQ(4001, log[1].second.dispid);
        EXPECT_EQ(identity, log[0].second.object);
        EXPECT_EQ(identity, log[1].second.object);
        EXPECT_EQ(S_OK, item->SetSelected(1));
        EXPECT_EQ(2u, log.size());
        EXPECT_EQ(S_OK, mediaPoint->Unadvise(mediaCookie));
        EXPECT_EQ(S_OK, editPoint->Unadvise(editCookie));
    }
}

}  // namespace
