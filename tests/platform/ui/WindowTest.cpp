// The window table and the main window.
#include <gtest/gtest.h>

#include "platform/ui/Window.h"
#include "runtime/ProcessSlots.h"

using namespace platform;

// Checks the life of window handles and how the main window follows it. Handles come from one
// table kept for the whole process, so a test destroys the windows it creates.
TEST(WindowTable, CreatedWindowsAreLiveUntilDestroyed) {
    const HWND a = CreateWindow();
    const HWND b = CreateWindow();
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsWindow(a));
    EXPECT_TRUE(IsWindow(b));
    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_TRUE(IsWindow(b));
    EXPECT_FALSE(DestroyWindow(a)) << "a window is destroyed once";
    const HWND c = CreateWindow();
    // Reusing the number at once would make a stale copy of the old handle pass IsWindow for an
    // unrelated window.
    EXPECT_NE(a, c) << "a destroyed handle is not handed out again at once";
    EXPECT_TRUE(DestroyWindow(b));
    EXPECT_TRUE(DestroyWindow(c));
}

TEST(WindowTable, ZeroAndMadeUpHandlesAreNoWindows) {
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(DestroyWindow(0));
    EXPECT_FALSE(IsWindow(0xDEADBEEF));
    EXPECT_FALSE(DestroyWindow(0xDEADBEEF));
}

TEST(MainWindow, NoneUntilSetAndClearedWhenItsWindowGoes) {
    EXPECT_EQ(0u, GetMainWindow());
    const HWND w = CreateWindow();
    SetMainWindow(w);
    EXPECT_EQ(w, GetMainWindow());
    SetMainWindow(0);
    EXPECT_EQ(0u, GetMainWindow());

    // A handle that is not live is not stored.
    SetMainWindow(0x7777);  // not a window
    EXPECT_EQ(0u, GetMainWindow());

    SetMainWindow(w);
    // Destroying the window is enough to clear the main window; no SetMainWindow(0) is needed.
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(0u, GetMainWindow());
}

TEST(MainWindow, TableLivesInTheProcessSlotEveryModuleShares) {
    const HWND w = CreateWindow();
    EXPECT_NE(nullptr, ZmProcessSlot(ZM_SLOT_UI_SERVICES));
    // A second copy of the platform code asking for the slot gets the first one's state.
    int mine = 0;
    // The slot is already filled, so the offered pointer is ignored.
    EXPECT_EQ(ZmProcessSlot(ZM_SLOT_UI_SERVICES), ZmProcessSlotInit(ZM_SLOT_UI_SERVICES, &mine));
    // Valid slots run from 0 to ZM_SLOT_COUNT - 1; these two lie just outside.
    EXPECT_EQ(nullptr, ZmProcessSlot(-1));
    EXPECT_EQ(nullptr, ZmProcessSlot(ZM_SLOT_COUNT));
    DestroyWindow(w);
}
