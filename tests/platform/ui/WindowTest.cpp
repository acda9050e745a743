// The window table and the main window, as the platform code reaches them.
#include <gtest/gtest.h>

#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformCopy.h"
#include "tests/support/ScriptedUi.h"

using namespace platform;

// Checks how window handles come to life and die, and how the single main window follows them.
// CreateWindow, IsWindow and DestroyWindow are tried on live, destroyed, zero and invented
// handles, then SetMainWindow and GetMainWindow on top of them, because destroying the main window
// must also clear it. The last two tests load a second copy of the platform layer and pass
// handles, dialogs and debug text between the copies. Table and main window outlive a single test,
// so each test destroys the windows it creates.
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
    // Zero clears the main window without destroying w, which is why w can be set again further
    // down.
    SetMainWindow(0);
    EXPECT_EQ(0u, GetMainWindow());

    // The main window is already zero here, so this shows only that an unknown handle is not
    // stored, not what happens to an earlier valid one.
    SetMainWindow(0x7777);  // not a window
    EXPECT_EQ(0u, GetMainWindow());

    SetMainWindow(w);
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(0u, GetMainWindow());
}

// The test binary is a host with a copy of the platform layer (and so of every call that
// reaches the host services) of its own; the loaded module has another. They must still see
// one window table, one main window and one provider: the runtime's.
TEST(HostServicesAcrossCopies, HostAndModuleShareOneWindowTableAndMainWindow) {
    zmtest::PlatformCopy module;
    ASSERT_TRUE(module.Loaded());

    const HWND inHost = CreateWindow();
    const HWND inModule = module.CreateWindow();
    ASSERT_NE(0u, inHost);
    ASSERT_NE(0u, inModule);
    EXPECT_NE(inHost, inModule) << "one table hands out distinct handles";
    EXPECT_TRUE(module.IsWindow(inHost)) << "a window made in the host is one in the module";
    EXPECT_TRUE(IsWindow(inModule));

    SetMainWindow(inHost);
    EXPECT_EQ(inHost, module.GetMainWindow()) << "the host's main window is the module's";
    module.SetMainWindow(inModule);
    EXPECT_EQ(inModule, GetMainWindow());
    EXPECT_EQ(inModule, ZmGetMainWindow());

    EXPECT_TRUE(DestroyWindow(inModule)) << "the host destroys a window the module made";
    EXPECT_FALSE(module.IsWindow(inModule));
    EXPECT_EQ(0u, module.GetMainWindow()) << "and the module sees the main window gone";
    EXPECT_TRUE(module.DestroyWindow(inHost));
    EXPECT_FALSE(IsWindow(inHost));
    EXPECT_FALSE(module.DestroyWindow(inHost));
}

TEST(HostServicesAcrossCopies, TheHostsProviderAnswersTheModule) {
    zmtest::PlatformCopy module;
    ASSERT_TRUE(module.Loaded());
    ScriptedUiProvider ui;
    // Declared after ui, so it is destroyed first and the provider object outlives its
    // installation.
    ScopedUiProvider installed(ui);
    const HWND main = CreateWindow();
    SetMainWindow(main);
    ui.AnswerMessageBox(IDNO);
    EXPECT_EQ(IDNO, module.MessageBox("Replace the file?", MB_YESNO));
    module.DebugOutput("**** from the module\n");
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Replace the file?", ui.messages[0].text);
    EXPECT_EQ(main, ui.messages[0].owner) << "owned by the main window the host set";
    EXPECT_EQ(kApplicationCaption, ui.messages[0].caption);
    EXPECT_EQ("**** from the module\n", ui.debugOutput);
    // This also clears the main window, which MainWindow.NoneUntilSetAndClearedWhenItsWindowGoes
    // expects to be zero if it runs later in the same process.
    DestroyWindow(main);
}
