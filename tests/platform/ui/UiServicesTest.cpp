// The UI provider: headless defaults and the scripted provider's answers and records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/ModalDialog.h"
#include "platform/ui/UiServices.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

OpenFileName StillImageRequest() {
    OpenFileName r;
    // Read when the request is built, so a test that expects an owner sets the main window first.
    r.owner = GetMainWindow();
    r.title = "Load Still Image File";
    r.filters = {{"Still Image Files (*.bmp;*.gif;*.jpg;*.ico)", "*.bmp;*.gif;*.jpg;*.ico;"},
                 {"Bitmaps (*.bmp)", "*.bmp"}};
    r.flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    return r;
}

// The smallest dialog class: it ties no control to a variable, so DoModal can be tried on any
// template.
struct NoVariables final : DialogClass {
    void DoDataExchange(DataExchange&) override { ++exchanges; }
    int exchanges = 0;
};

}  // namespace

TEST(HeadlessUi, DialogsCannotBeShownAndMessagesGoToStandardError) {
    // Needs a clean start: a provider left installed by an earlier test would answer everything
    // below.
    ASSERT_FALSE(com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider())) << "none installed";

    OpenFileName request = StillImageRequest();
    request.file = "before";
    EXPECT_FALSE(GetOpenFileNameA(request));
    // A dialog that was not shown must leave the caller's path alone.
    EXPECT_EQ("before", request.file);

    testing::internal::CaptureStderr();
    EXPECT_EQ(IDOK, AfxMessageBox("Out of memory constructing video thumbnail?"));
    // Without a provider a message box answers its default button: MB_DEFBUTTON2 picks the second
    // of Yes and No.
    EXPECT_EQ(IDNO, MessageBoxA(0, "Replace?", "Question", MB_YESNO | MB_DEFBUTTON2));
    OutputDebugStringA("**** Deleting CStillImage!\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("zorvansdk_media: Out of memory constructing video thumbnail?\n"));
    // A message is printed as caption, colon, text and newline. AfxMessageBox is given no caption,
    // so the application's own stands there in the check above.
    EXPECT_NE(std::string::npos, err.find("Question: Replace?\n"));
    EXPECT_NE(std::string::npos, err.find("**** Deleting CStillImage!\n"));

    // Parsed from text, so this test does not depend on a dialog resource.
    auto t = DialogTemplate::Parse("DIALOG 0 0 10 10\nCONTROL 1 DEFPUSHBUTTON \"OK\" 0 0 5 5\n");
    ASSERT_TRUE(t);
    NoVariables dialog;
    EXPECT_EQ(-1, DoModal(*t, dialog));
}

TEST(ScriptedUi, FileDialogAnswersArePlayedInOrderAndRequestsRecorded) {
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    zmtest::TempDir pictures;
    ui.AnswerOpenFile(pictures.Path("one.bmp"));
    ui.CancelOpenFile();
    ui.AnswerOpenFile(pictures.Path("three.jpg"));

    const HWND main = CreateWindow();
    // Must come before StillImageRequest, which copies the main window into the request as its
    // owner.
    SetMainWindow(main);
    OpenFileName request = StillImageRequest();
    ASSERT_TRUE(GetOpenFileNameA(request));
    EXPECT_EQ(pictures.Path("one.bmp"), request.file) << "the file itself need not exist";
    // A new request for each call, so a path left by an earlier answer cannot hide a missing one.
    OpenFileName second = StillImageRequest();
    EXPECT_FALSE(GetOpenFileNameA(second));
    EXPECT_TRUE(second.file.empty());
    OpenFileName third = StillImageRequest();
    ASSERT_TRUE(GetOpenFileNameA(third));
    EXPECT_EQ(pictures.Path("three.jpg"), third.file);
    OpenFileName fourth = StillImageRequest();
    EXPECT_FALSE(GetOpenFileNameA(fourth)) << "no answer left: cancelled";

    // All four calls are recorded, including the cancelled one and the one that found no answer.
    ASSERT_EQ(4u, ui.fileRequests.size());
    const OpenFileName& seen = ui.fileRequests[0];
    EXPECT_EQ("Load Still Image File", seen.title);
    EXPECT_EQ(main, seen.owner);
    ASSERT_EQ(2u, seen.filters.size());
    EXPECT_EQ("Bitmaps (*.bmp)", seen.filters[1].text);
    // The pattern arrives as written, with its closing semicolon.
    EXPECT_EQ("*.bmp;*.gif;*.jpg;*.ico;", seen.filters[0].pattern);
    // Filters count from 1, so an untouched request points at the first one.
    EXPECT_EQ(1u, seen.filterIndex);
    // 0x4 for OFN_HIDEREADONLY plus 0x800 for OFN_PATHMUSTEXIST.
    EXPECT_EQ(0x804u, seen.flags);
    SetMainWindow(0);
    DestroyWindow(main);
}

TEST(ScriptedUi, PathsTheFlagsRefuseAreAnsweredWithAMessageAndAskedAgain) {
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    zmtest::TempDir folder;
    const std::string missingFolder = folder.Path("no-such-folder/clip.avi");
    ui.AnswerOpenFile(missingFolder);
    ui.AnswerOpenFile(folder.Path("clip.avi"));
    OpenFileName video;
    video.title = "Load Video File";
    video.flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    ASSERT_TRUE(GetOpenFileNameA(video));
    EXPECT_EQ(folder.Path("clip.avi"), video.file);
    // The single call above asked twice: the missing folder was refused, then clip.avi was taken
    // although no such file exists.
    EXPECT_EQ(2u, ui.fileRequests.size());
    ASSERT_EQ(1u, ui.messages.size());
    // The refusal is titled like the file dialog it belongs to, and its text names the refused
    // path.
    EXPECT_EQ("Load Video File", ui.messages[0].caption);
    EXPECT_NE(std::string::npos, ui.messages[0].text.find(missingFolder));

    // A file that must exist: a missing one and a folder are refused, then the queue runs dry.
    OpenFileName existing;
    existing.flags = OFN_FILEMUSTEXIST;
    ui.AnswerOpenFile(folder.Path("missing.bmp"));
    // The folder exists, but OFN_FILEMUSTEXIST wants a file.
    ui.AnswerOpenFile(folder.Root());
    ui.AnswerOpenFile(folder.Write("present.bmp", {'x'}));
    ASSERT_TRUE(GetOpenFileNameA(existing));
    EXPECT_EQ(folder.Path("present.bmp"), existing.file);
    // One message from the video request and two from this one, for the missing file and the
    // folder.
    EXPECT_EQ(3u, ui.messages.size());
    ui.AnswerOpenFile(folder.Path("missing.bmp"));
    // Still holds present.bmp from the call before; cleared so the last check shows that a refused
    // path is not stored.
    existing.file.clear();
    EXPECT_FALSE(GetOpenFileNameA(existing)) << "refused, then cancelled";
    EXPECT_TRUE(existing.file.empty());
}

// A provider that never gives up on a refused path.
struct Stubborn final : UiProvider {
    bool OpenFile(const OpenFileName&, std::string& path) override {
        ++asked;
        path = "/no/such/folder/file.bmp";
        return true;
    }
    // Answers the refusal message, after which the library asks for a file again.
    int MessageBox(const MessageBoxRequest&) override { return IDOK; }
    bool RunDialog(ModalDialog&) override { return false; }
    void DebugOutput(std::string_view) override {}
    int asked = 0;
};

TEST(ScriptedUi, ProviderThatKeepsGivingRefusedPathsIsStopped) {
    Stubborn ui;
    ScopedUiProvider installed(ui);
    OpenFileName r;
    r.flags = OFN_PATHMUSTEXIST;
    EXPECT_FALSE(GetOpenFileNameA(r));
    // More than one question shows that a refusal is followed by another try. The upper bound only
    // proves that the loop ends; it is not the exact limit.
    EXPECT_GT(ui.asked, 1);
    EXPECT_LE(ui.asked, 1000);
}

TEST(ScriptedUi, PathThatDoesNotFitTheFileBufferIsRefused) {
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    ui.AnswerOpenFile(std::string(259, 'a'));  // fits 260 bytes with its zero
    // The flags are left unset, so the made-up name is not looked up on disk and only its length
    // counts: 259 characters and the zero fill the 260 bytes exactly.
    ui.AnswerOpenFile(std::string(260, 'b'));
    ui.AnswerOpenFile("");
    OpenFileName r;
    ASSERT_TRUE(GetOpenFileNameA(r));
    EXPECT_EQ(259u, r.file.size());
    OpenFileName tooLong;
    // 260 characters would need 261 bytes. The path is refused whole, not cut short.
    EXPECT_FALSE(GetOpenFileNameA(tooLong));
    EXPECT_TRUE(tooLong.file.empty());
    OpenFileName empty;
    EXPECT_FALSE(GetOpenFileNameA(empty));
}

TEST(ScriptedUi, MessageBoxesAndDebugOutputAreRecorded) {
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    const HWND main = CreateWindow();
    SetMainWindow(main);
    // One answer for two boxes: the second finds the queue empty and gets IDOK, the only button of
    // MB_OK.
    ui.AnswerMessageBox(IDCANCEL);
    EXPECT_EQ(IDCANCEL, MessageBoxA(0, "Go on?", "Caption", MB_OKCANCEL));
    EXPECT_EQ(IDOK, AfxMessageBox("Out of memory constructing video thumbnail?"));
    ASSERT_EQ(2u, ui.messages.size());
    EXPECT_EQ("Go on?", ui.messages[0].text);
    EXPECT_EQ(MB_OKCANCEL, ui.messages[0].type);
    // MessageBoxA passes on the owner it was given, even 0, while AfxMessageBox fills in the main
    // window and the application caption.
    EXPECT_EQ(0u, ui.messages[0].owner);
    EXPECT_EQ("Out of memory constructing video thumbnail?", ui.messages[1].text);
    EXPECT_EQ(kApplicationCaption, ui.messages[1].caption);
    EXPECT_EQ(main, ui.messages[1].owner);
    EXPECT_EQ(MB_OK, ui.messages[1].type);

    OutputDebugStringA("**** Deleting CTitleImage!\n");
    OutputDebugStringA("**** Deleting CStillImage!\n");
    EXPECT_EQ("**** Deleting CTitleImage!\n**** Deleting CStillImage!\n", ui.debugOutput);
    // DebugLines splits the collected text at the newlines and leaves them out.
    EXPECT_EQ(
        (std::vector<std::string>{"**** Deleting CTitleImage!", "**** Deleting CStillImage!"}),
        ui.DebugLines());
    OutputDebugStringA("unfinished");
    // Text without a closing newline still counts as the last line.
    EXPECT_EQ("unfinished", ui.DebugLines().back());
    SetMainWindow(0);
    DestroyWindow(main);
}

TEST(ScriptedUi, UninstallingPutsBackThePreviousProviderAndFinallyNone) {
    {
        ScriptedUiProvider ui;
        ScopedUiProvider installed(ui);
        // InstalledUiProvider gives back the C++ object itself, so identity can be compared by
        // address.
        EXPECT_EQ(&ui, InstalledUiProvider());
        ScriptedUiProvider inner;
        {
            ScopedUiProvider nested(inner);
            // Scopes nest like a stack: the inner one hides the outer provider and puts it back
            // when it ends.
            EXPECT_EQ(&inner, InstalledUiProvider());
        }
        EXPECT_EQ(&ui, InstalledUiProvider());
        EXPECT_EQ(&ui, InstallUiProvider(&inner)) << "the previous C++ provider is handed back";
        // Swaps ui back in, so the outer scope ends with the provider it installed still in place.
        EXPECT_EQ(&inner, InstallUiProvider(&ui));
    }
    EXPECT_EQ(nullptr, InstalledUiProvider());
    // The component interface has to agree with the C++ one that nothing is installed.
    EXPECT_FALSE(com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider()));
}

TEST(MessageBoxTypes, ButtonsAndDefaults) {
    // The icon bits share the same word and must not affect the buttons.
    EXPECT_EQ((std::vector<int>{IDOK}), MessageBoxButtons(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ((std::vector<int>{IDYES, IDNO, IDCANCEL}), MessageBoxButtons(MB_YESNOCANCEL));
    EXPECT_EQ(IDOK, DefaultMessageBoxButton(MB_OKCANCEL));
    EXPECT_EQ(IDCANCEL, DefaultMessageBoxButton(MB_OKCANCEL | MB_DEFBUTTON2));
    // 0x300 asks for the fourth button, but MB_OK has only one, so the default falls back to IDOK.
    EXPECT_EQ(IDOK, DefaultMessageBoxButton(MB_OK | 0x300)) << "a default beyond the buttons";
}
