// The drag and edit contracts of media classes, and the stand-alone drag object.
#include <gtest/gtest.h>

#include "ZorvanMedia.h"
#include "core/MediaContracts.h"
#include "core/MediaObject.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

using com::ComPtr;

namespace {

// A media item whose icon getter the test controls; everything else is inert.
class FakeMediaItem final
    : public com::Object<
          FakeMediaItem, com::Impl<IEditObject, zm::MediaEditObjectImpl<FakeMediaItem>>,
          com::Impl<IZorvanDragObject, zm::MediaDragObjectImpl<FakeMediaItem>>, IMediaObject> {
public:
    HRESULT DoProperties() noexcept override { return S_OK; }

    // Counts each call, also the failing ones, so a test can show that the drag and edit getters
    // come here. A result other than S_OK is returned as it is with the out pointer cleared;
    // otherwise ReturnIcon answers from icon_, which gives MEDIA_E_NOICON and null while no
    // picture is set.
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override {
        ++iconCalls;
        if (iconResult != S_OK) {
            if (icon) *icon = nullptr;
            return iconResult;
        }
        return zm::ReturnIcon(icon_, icon);
    }
    HRESULT GetSmallMediaIcon(IUnknown**) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaName(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT SetMediaName(BSTR) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaFilename(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT SetMediaFilename(BSTR) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaType(GUID*) noexcept override { return E_NOTIMPL; }
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaInfo(IUnknown**) noexcept override { return E_NOTIMPL; }
    HRESULT SaveToDisk(int) noexcept override { return E_NOTIMPL; }
    HRESULT LoadFromDisk(int) noexcept override { return E_NOTIMPL; }
    HRESULT Delete() noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaDuration(double*) noexcept override { return E_NOTIMPL; }
    HRESULT SetSelected(LONG) noexcept override { return E_NOTIMPL; }

    void SetIcon(IUnknown* picture) { icon_ = com::ComPtr<IUnknown>(picture); }
    HRESULT iconResult = S_OK;
    int iconCalls = 0;

private:
    com::ComPtr<IUnknown> icon_;
};

ComPtr<FakeMediaItem> NewItem() {
    FakeMediaItem* raw = nullptr;
    EXPECT_EQ(S_OK, FakeMediaItem::Make(&raw));
    return ComPtr<FakeMediaItem>::Adopt(raw);
}

// Any counted object serves as a picture here.
ComPtr<IUnknown> NewPicture() {
    ComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtom, &p));
    return p;
}

}  // namespace

TEST(MediaContracts, DragAndEditPicturesAreTheMediaIcon) {
    auto item = NewItem();
    IZorvanDragObject* drag = item.get();
    IEditObject* edit = item.get();

    // A non-null marker, so the null checked below must have been written by the call.
    IUnknown* icon = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(MEDIA_E_NOICON, drag->GetDragIcon(&icon));
    EXPECT_EQ(nullptr, icon);
    icon = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(MEDIA_E_NOICON, edit->GetEditIcon(&icon));
    EXPECT_EQ(nullptr, icon);

    auto picture = NewPicture();
    item->SetIcon(picture.get());
    ASSERT_EQ(S_OK, drag->GetDragIcon(&icon));
    EXPECT_EQ(picture.get(), icon);
    icon->Release();
    ASSERT_EQ(S_OK, edit->GetEditIcon(&icon));
    EXPECT_EQ(picture.get(), icon);
    icon->Release();

    // Whatever the icon getter reports is passed on unchanged.
    item->iconResult = MEDIA_E_PICTURE;
    EXPECT_EQ(MEDIA_E_PICTURE, drag->GetDragIcon(&icon));
    EXPECT_EQ(MEDIA_E_PICTURE, edit->GetEditIcon(&icon));
    // Two calls with no picture, two with one and two with a forced result: each drag or edit
    // request asks the icon getter once and nothing is cached.
    EXPECT_EQ(6, item->iconCalls);
}

TEST(MediaContracts, DraggedAndEditedKindIsMediaObject) {
    auto item = NewItem();
    // Starting from GUID_NULL makes sure the value compared was written by the call.
    GUID type = GUID_NULL;
    // The casts send the call through the interface's own table, as a client would make it.
    ASSERT_EQ(S_OK, static_cast<IZorvanDragObject*>(item.get())->GetDragObjectType(&type));
    EXPECT_TRUE(type == IID_IMediaObject);
    type = GUID_NULL;
    ASSERT_EQ(S_OK, static_cast<IEditObject*>(item.get())->GetEditObjectType(&type));
    EXPECT_TRUE(type == IID_IMediaObject);
    // Unlike the placement and caps getters below, this function has to write its result, so null
    // is refused.
    EXPECT_EQ(E_POINTER, zm::WriteMediaObjectKind(nullptr));
}

TEST(MediaContracts, PlacementAndCapsAreNeverWritten) {
    auto item = NewItem();
    // Odd starting values show whether anything is written. S_OK here does not mean that the
    // variable was filled, so a caller has to set it beforehand.
    LONG placement = 1234, caps = -99;
    EXPECT_EQ(S_OK, item->GetPlacementPermission(&placement));
    EXPECT_EQ(S_OK, item->GetObjectCaps(&caps));
    EXPECT_EQ(1234, placement);
    EXPECT_EQ(-99, caps);
    // Null is accepted because nothing is stored through the pointer.
    EXPECT_EQ(S_OK, item->GetPlacementPermission(nullptr));
    EXPECT_EQ(S_OK, item->GetObjectCaps(nullptr));
}

TEST(ZorvanDragObject, EveryMethodSucceedsAndWritesNothing) {
    ComPtr<IZorvanDragObject> drag;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_ZorvanDragObject, &drag));
    IUnknown* icon = reinterpret_cast<IUnknown*>(0x77);
    // Neither IID_IMediaObject nor GUID_NULL, so a write of either would be noticed.
    GUID type = IID_IDispatch;
    LONG placement = 5, caps = 6;
    EXPECT_EQ(S_OK, drag->GetDragIcon(&icon));
    EXPECT_EQ(S_OK, drag->GetDragObjectType(&type));
    EXPECT_EQ(S_OK, drag->GetPlacementPermission(&placement));
    EXPECT_EQ(S_OK, drag->GetObjectCaps(&caps));
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x77), icon);
    EXPECT_TRUE(type == IID_IDispatch);
    EXPECT_EQ(5, placement);
    EXPECT_EQ(6, caps);
    // Null pointers succeed as well, since these methods write nothing through their argument; the
    // drag getter of a media item passes its argument on to the icon getter instead.
    EXPECT_EQ(S_OK, drag->GetDragIcon(nullptr));
    EXPECT_EQ(S_OK, drag->GetDragObjectType(nullptr));
}

TEST(ZorvanDragObject, AnswersItsTableAndOffersNoConnectionPoint) {
    ComPtr<IZorvanDragObject> drag;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_ZorvanDragObject, &drag));
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, drag.As(&dispatch));
    // The query for IDispatch gives the same pointer as the drag interface, so both share one
    // function table.
    EXPECT_EQ(static_cast<IDispatch*>(drag.get()), dispatch.get());
    ComPtr<IConnectionPointContainer> container;
    // The container interface is there even though the lookup below finds no point for the drag
    // events, so a client cannot take S_OK here as a sign that events are sent.
    ASSERT_EQ(S_OK, drag.As(&container));
    IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(CONNECT_E_NOCONNECTION,
              container->FindConnectionPoint(IID__IZorvanDragObjectEvents, &cp));
    // A failed lookup clears the out pointer.
    EXPECT_EQ(nullptr, cp);
    ComPtr<IMediaObject> media;
    EXPECT_EQ(E_NOINTERFACE, drag.As(&media));
}

// Every class of the catalogue that can be dragged or edited keeps the contracts: placement
// and caps untouched, the kind that of a media object.
TEST(MediaContracts, EveryDraggableOrEditableClassReportsAMediaObjectAndWritesNoCaps) {
    // Walks the catalogue itself, so a class added to it later is checked without a change here.
    for (const zm::CatalogueEntry& entry : zm::Catalogue()) {
        SCOPED_TRACE(entry.className);
        ComPtr<IUnknown> object;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(*entry.clsid, &object));
        ComPtr<IZorvanDragObject> drag;
        // A class without the drag interface is passed over, not failed.
        if (object.As(&drag) == S_OK) {
            LONG placement = 1234, caps = -99;
            EXPECT_EQ(S_OK, drag->GetPlacementPermission(&placement));
            EXPECT_EQ(S_OK, drag->GetObjectCaps(&caps));
            EXPECT_EQ(1234, placement);
            EXPECT_EQ(-99, caps);
            GUID type = GUID_NULL;
            ASSERT_EQ(S_OK, drag->GetDragObjectType(&type));
            // The stand-alone drag object writes nothing at all.
            ComPtr<IMediaObject> media;
            // The IMediaObject query picks the expected value: success calls for IID_IMediaObject,
            // failure for the GUID_NULL set above.
            const bool isMedia = object.As(&media) == S_OK;
            EXPECT_TRUE(type == (isMedia ? IID_IMediaObject : GUID_NULL));
        }
        ComPtr<IEditObject> edit;
        // Unlike drag, edit has no exception: a class that offers IEditObject must report a media
        // object even if it is not one itself.
        if (object.As(&edit) == S_OK) {
            GUID id = GUID_NULL;
            ASSERT_EQ(S_OK, edit->GetEditObjectType(&id));
            EXPECT_TRUE(id == IID_IMediaObject);
        }
    }
}
