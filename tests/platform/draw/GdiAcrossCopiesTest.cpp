// Drawing handles across copies of the platform layer: the host's (this test binary) and a
// loaded module's share the process's handle table and stock objects; an object laid out by
// another build is no handle at all.
#include <gtest/gtest.h>

#include "platform/draw/Gdi.h"
#include "platform/draw/GdiObjects.h"
#include "runtime/DrawingHandles.h"
#include "tests/support/PlatformCopy.h"

using namespace platform;

TEST(GdiAcrossCopies, StockObjectsAreOneSetPerProcess) {
    zmtest::PlatformCopy module;
    ASSERT_TRUE(module.Loaded());
    for (int which : {WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH,
                      SYSTEM_FONT, DEFAULT_GUI_FONT}) {
        SCOPED_TRACE(which);
        EXPECT_NE(0u, GetStockObject(which).value);
        EXPECT_EQ(GetStockObject(which).value, module.StockObject(which));
    }
    EXPECT_EQ(1, module.DeleteObject(GetStockObject(BLACK_BRUSH).value))
        << "succeeds, does nothing";
    EXPECT_EQ(GetStockObject(BLACK_BRUSH).value, module.StockObject(BLACK_BRUSH));
}

TEST(GdiAcrossCopies, HandlesMadeInOneCopyAreUsedAndDeletedThroughTheOther) {
    zmtest::PlatformCopy module;
    ASSERT_TRUE(module.Loaded());
    const std::size_t before = GdiLiveObjectCount();
    EXPECT_EQ(before, module.LiveObjectCount()) << "one count for the process";

    // The module's brush fills the host's bitmap through a host context.
    const HBITMAP hostBitmap = CreateCompatibleBitmap(HDC(), 4, 3);
    const long moduleLocks = module.ModuleLockCount();
    const std::uint32_t moduleBrush = module.CreateSolidBrush(RGB(10, 200, 30));
    ASSERT_TRUE(hostBitmap);
    ASSERT_NE(0u, moduleBrush);
    EXPECT_EQ(before + 2, module.LiveObjectCount());
    EXPECT_EQ(moduleLocks + 1, module.ModuleLockCount())
        << "the module's live object keeps the module, whose code frees it, loaded";
    const HDC dc = CreateCompatibleDC(HDC());
    const HGDIOBJ old = SelectObject(dc, hostBitmap);
    ASSERT_TRUE(old);
    const RECT part{1, 1, 3, 2};
    EXPECT_NE(0, FillRect(dc, &part, HBRUSH(moduleBrush)));
    EXPECT_EQ(RGB(10, 200, 30), GetPixel(dc, 2, 1));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 0, 0));
    // A bitmap selected into the host's context is refused by the module's DeleteObject too.
    EXPECT_EQ(0, module.DeleteObject(hostBitmap.value));
    SelectObject(dc, old);
    DeleteDC(dc);
    // ... and read back through a context of the module.
    EXPECT_EQ(RGB(10, 200, 30), module.GetPixel(hostBitmap.value, 1, 1));

    // The host's brush fills the module's bitmap through a module context.
    const std::uint32_t moduleBitmap = module.CreateBitmap(2, 2);
    const HBRUSH hostBrush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_NE(0u, moduleBitmap);
    EXPECT_EQ(1, module.Fill(moduleBitmap, hostBrush.value, 2, 2));
    EXPECT_EQ(RGB(1, 2, 3), module.GetPixel(moduleBitmap, 1, 1));
    BITMAP info{};
    EXPECT_EQ(int(sizeof info), GetObject(HBITMAP(moduleBitmap), sizeof info, &info));
    EXPECT_EQ(2, info.bmWidth);

    // Whichever copy deletes, the handle is gone for both (the maker's code frees the object:
    // the sanitizer builds would see a mismatched or missing free).
    EXPECT_EQ(1, DeleteObject(HGDIOBJ{moduleBrush}));
    EXPECT_EQ(moduleLocks + 1, module.ModuleLockCount()) << "its bitmap is still live";
    EXPECT_EQ(1, module.DeleteObject(hostBrush.value));
    EXPECT_EQ(1, module.DeleteObject(hostBitmap.value));
    EXPECT_EQ(1, DeleteObject(HBITMAP(moduleBitmap)));
    for (std::uint32_t gone : {moduleBrush, hostBrush.value, hostBitmap.value, moduleBitmap}) {
        EXPECT_EQ(0, DeleteObject(HGDIOBJ{gone}));
        EXPECT_EQ(0, module.DeleteObject(gone));
    }
    EXPECT_EQ(before, GdiLiveObjectCount());
    EXPECT_EQ(before, module.LiveObjectCount());
    EXPECT_EQ(moduleLocks, module.ModuleLockCount());
}

TEST(GdiAcrossCopies, AnObjectHeldByAnotherCopyKeepsItsMakersModuleLoaded) {
    zmtest::PlatformCopy module;
    ASSERT_TRUE(module.Loaded());
    const long locks = module.ModuleLockCount();
    const std::uint32_t brush = module.CreateSolidBrush(RGB(9, 9, 9));
    ASSERT_NE(0u, brush);
    EXPECT_EQ(locks + 1, module.ModuleLockCount());
    const HDC dc = CreateCompatibleDC(HDC());
    ASSERT_TRUE(SelectObject(dc, HGDIOBJ{brush}));
    EXPECT_EQ(1, module.DeleteObject(brush));
    EXPECT_EQ(locks + 1, module.ModuleLockCount())
        << "the host's context still holds the brush, which only the module's code can free";
    EXPECT_EQ(HGDIOBJ{brush}, GetCurrentObject(dc, OBJ_BRUSH));
    DeleteDC(dc);
    EXPECT_EQ(locks, module.ModuleLockCount());
}

namespace {

// An object as another build of the platform code would lay it out: the same kind number, a
// different layout tag.
struct Foreign final : ZmHandleObject {
    static int freed;
    static void Free(ZmHandleObject* object) {
        ++freed;
        delete static_cast<Foreign*>(object);
    }
};
int Foreign::freed = 0;

}  // namespace

TEST(GdiAcrossCopies, AnObjectOfAnotherLayoutIsNoHandle) {
    zmtest::PlatformCopy module;
    ASSERT_TRUE(module.Loaded());
    // The kind numbers of a bitmap and a brush of this layout, read from real handles.
    const HBITMAP real = CreateCompatibleBitmap(HDC(), 1, 1);
    ZmHandleObject* header =
        ZmHandleLookup(real.value, std::uint32_t(gdi::Kind::Bitmap), gdi::ObjectLayoutTag());
    ASSERT_NE(nullptr, header) << "a real bitmap answers with this copy's kind and layout";
    ZmHandleRelease(header);
    DeleteObject(real);

    Foreign::freed = 0;
    auto* foreign = new Foreign;
    foreign->kind = std::uint32_t(gdi::Kind::Bitmap);
    foreign->layout = gdi::ObjectLayoutTag() ^ 0x1;
    foreign->references = 1;
    foreign->release = &Foreign::Free;
    const std::uint32_t handle = ZmHandleInsert(foreign, 0);
    ASSERT_NE(0u, handle);

    BITMAP info{};
    EXPECT_EQ(0, GetObject(HGDIOBJ{handle}, sizeof info, &info));
    const HDC dc = CreateCompatibleDC(HDC());
    EXPECT_FALSE(SelectObject(dc, HGDIOBJ{handle}));
    DeleteDC(dc);
    EXPECT_EQ(0, DeleteObject(HGDIOBJ{handle}));
    EXPECT_EQ(0, module.DeleteObject(handle));
    EXPECT_EQ(CLR_INVALID, module.GetPixel(handle, 0, 0));
    EXPECT_EQ(0, Foreign::freed) << "nobody looked into it or let it go";

    EXPECT_EQ(1, ZmHandleRemove(handle));
    EXPECT_EQ(1, Foreign::freed) << "the maker's release frees it";
}
