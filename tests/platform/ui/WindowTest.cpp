// The window table and the main window, as the platform code reaches them.
#include <gtest/gtest.h>

#include "platform/ui/Window.h"

using namespace platform;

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

    SetMainWindow(0x7777);  // not a window
    EXPECT_EQ(0u, GetMainWindow());

    SetMainWindow(w);
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(0u, GetMainWindow());
}
