// A provider written against the component interfaces alone (IZmUiProvider, IZmModalDialog):
// what it sees of the properties dialog, the codes the running dialog answers, the checks the
// library makes on its open-file answers, and a provider that can show nothing.
#include <gtest/gtest.h>

#include "platform/ui/ModalDialog.h"
#include "platform/ui/UiServices.h"
#include "tests/support/ComScriptedUi.h"
#include "tests/support/PropertiesDialogRows.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

using zmtest::kAspect;
using zmtest::kDuration;
using zmtest::Properties;
using zmtest::PropertiesDialog;

}  // namespace

// The dialog is read after DoModal has returned, through the reference the scripted provider keeps
// in lastDialog, so GetInfo and GetControl have to keep answering on a closed dialog.
TEST(ComponentProvider, SeesTheTemplateThroughGetInfoAndGetControl) {
    const auto ui = zmtest::ComScriptedUi::Create();
    ScopedUiProvider installed(ui.get());
    // The script is queued before DoModal, which returns only when the script has been played.
    ui->AnswerDialog(DialogScript().Press(IDCANCEL));
    PropertiesDialog d;
    d.duration = 5.0f;
    EXPECT_EQ(IDCANCEL, DoModal(Properties(), d));
    ASSERT_TRUE(ui->lastDialog);
    IZmModalDialog& dialog = *ui->lastDialog.get();

    ZmDialogInfo info{};
    ASSERT_EQ(S_OK, dialog.GetInfo(&info));
    EXPECT_STREQ("Still Image/Title Properties", info.caption);
    EXPECT_EQ(122, info.width);
    EXPECT_EQ(66, info.height);
    EXPECT_EQ(8, info.fontPoints);
    EXPECT_STREQ("MS Sans Serif", info.fontFace);
    // Fatal on purpose: the loop below indexes a table of exactly five rows.
    ASSERT_EQ(5, info.controlCount);

    struct Row {
        std::int32_t id, kind;
        const char* text;
        // Style bits that must be set. The check is c.style & mustHave == mustHave, so 0 asks for
        // nothing and other bits are not looked at.
        std::uint32_t mustHave;
    } rows[] = {
        {IDOK, ZM_CONTROL_DEFPUSHBUTTON, "OK", 0},
        {IDCANCEL, ZM_CONTROL_PUSHBUTTON, "Cancel", 0},
        {kDuration, ZM_CONTROL_EDIT, "", ZM_STYLE_AUTOHSCROLL},
        {-1, ZM_CONTROL_STATIC, "Duration (in sec):", 0},
        {kAspect, ZM_CONTROL_AUTOCHECKBOX, "Maintain Aspect Ratio", ZM_STYLE_TEXT_LEFT_OF_BOX},
    };
    for (std::int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Zeroed anew for each control, so a field GetControl left unwritten cannot pass with the
        // previous row's value.
        ZmDialogControl c{};
        ASSERT_EQ(S_OK, dialog.GetControl(i, &c));
        EXPECT_EQ(rows[i].id, c.id);
        EXPECT_EQ(rows[i].kind, c.kind);
        EXPECT_STREQ(rows[i].text, c.text);
        EXPECT_EQ(rows[i].mustHave, c.style & rows[i].mustHave);
        EXPECT_NE(0u, c.style & ZM_STYLE_VISIBLE);
    }
    ZmDialogControl c{};
    // Valid indices run from 0 to 4. The -1 on the next line is an index too, not the id of the
    // static text, which is also -1.
    EXPECT_EQ(E_INVALIDARG, dialog.GetControl(5, &c));
    EXPECT_EQ(E_INVALIDARG, dialog.GetControl(-1, &c));
    // Index 0 is valid, so the null pointer is the only thing wrong with this call.
    EXPECT_EQ(E_POINTER, dialog.GetControl(0, nullptr));
    EXPECT_EQ(E_POINTER, dialog.GetInfo(nullptr));
    // The edit box opens with 5.0f written as "5", without decimals. The check box opens ticked
    // because the test leaves maintainAspect at its default.
    EXPECT_EQ("5", ui->dialogs.at(0).textsAtOpen.at(kDuration));
    EXPECT_EQ(1, ui->dialogs.at(0).checksAtOpen.at(kAspect));
}

// Two runs: the first leaves a closed dialog in the provider's hands, the second calls into a
// dialog that is still open. The refusals differ: E_UNEXPECTED once closed, E_INVALIDARG or
// E_POINTER for a bad call while open.
TEST(ComponentProvider, ControlsAnswerInvalidArgForAnotherKindAndTheDialogReachesNothingOnceDone) {
    const auto ui = zmtest::ComScriptedUi::Create();
    ScopedUiProvider installed(ui.get());
    ui->AnswerDialog(DialogScript().SetText(kDuration, "7"));  // the script ends unpressed
    PropertiesDialog d;
    d.duration = 5.0f;
    // A script that ends without a button counts as Cancel, so the typed "7" stays in the control
    // and d.duration stays 5.
    EXPECT_EQ(IDCANCEL, DoModal(Properties(), d));
    EXPECT_EQ(5.0f, d.duration);
    IZmModalDialog& dialog = *ui->lastDialog.get();

    // The provider still holds the dialog: it answers, closed, and never reaches `d` again.
    BOOL closed = 0;
    ASSERT_EQ(S_OK, dialog.IsClosed(&closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(E_UNEXPECTED, dialog.SetControlText(kDuration, "30"));
    EXPECT_EQ(E_UNEXPECTED, dialog.SetCheckState(kAspect, 0));
    // Reset so that the TRUE checked below must come from Press itself. Unlike the setters, Press
    // on a closed dialog succeeds and just reports it closed.
    closed = 0;
    EXPECT_EQ(S_OK, dialog.Press(IDOK, &closed));
    EXPECT_TRUE(closed);
    // The edit box holds "7" and OK was pressed, yet nothing is exchanged after the close.
    EXPECT_EQ(5.0f, d.duration);
    char* text = nullptr;
    ASSERT_EQ(S_OK, dialog.GetControlText(kDuration, &text));
    // Still the text from the run: the "30" set after the close was refused.
    EXPECT_STREQ("7", text);
    // The caller owns the returned string and frees it before the pointer is used for the next
    // one.
    CoTaskMemFree(text);
    ASSERT_EQ(S_OK, dialog.GetControlText(kAspect, &text));
    EXPECT_STREQ("Maintain Aspect Ratio", text) << "a check box's text is its label";
    CoTaskMemFree(text);

    // While it runs, a call on the wrong kind of control or on no control is refused.
    struct Step {
        const char* name;
        // A plain function pointer: the lambdas below convert to it only because they capture
        // nothing.
        HRESULT (*call)(IZmModalDialog&);
        HRESULT expected;
    } steps[] = {
        {"text of a static", [](IZmModalDialog& m) { return m.SetControlText(-1, "x"); },
         E_INVALIDARG},
        {"text of a check box", [](IZmModalDialog& m) { return m.SetControlText(kAspect, "x"); },
         E_INVALIDARG},
        {"check of an edit box", [](IZmModalDialog& m) { return m.SetCheckState(kDuration, 1); },
         E_INVALIDARG},
        {"a third check state", [](IZmModalDialog& m) { return m.SetCheckState(kAspect, 2); },
         E_INVALIDARG},
        {"press an edit box",
         [](IZmModalDialog& m) {
             BOOL c = 0;
             return m.Press(kDuration, &c);
         },
         E_INVALIDARG},
        {"no such control",
         [](IZmModalDialog& m) {
             char* t = nullptr;
             return m.GetControlText(999, &t);
         },
         E_INVALIDARG},
        {"state of an edit box",
         [](IZmModalDialog& m) {
             std::int32_t s = 0;
             return m.GetCheckState(kDuration, &s);
         },
         E_INVALIDARG},
        {"text too long",
         [](IZmModalDialog& m) {
             // The temporary string lives until the end of the full expression, so the pointer
             // stays valid during the call.
             return m.SetControlText(kDuration, std::string(40000, '1').c_str());
         },
         E_INVALIDARG},
        {"null text", [](IZmModalDialog& m) { return m.SetControlText(kDuration, nullptr); },
         E_POINTER},
        {"edit box", [](IZmModalDialog& m) { return m.SetControlText(kDuration, "12"); }, S_OK},
        {"check box", [](IZmModalDialog& m) { return m.SetCheckState(kAspect, 0); }, S_OK},
    };
    // A provider that runs the steps inside RunDialog and then presses OK.
    struct Runner final : com::Object<Runner, IZmUiProvider> {
        // Borrowed, not copied: the array must outlive the run, and count must match it.
        const Step* steps = nullptr;
        std::size_t count = 0;
        std::vector<HRESULT> got;
        HRESULT OpenFile(const ZmOpenFileRequest*, char**) noexcept override { return E_NOTIMPL; }
        HRESULT MessageBox(ZM_HWND, const char*, const char*, std::uint32_t,
                           std::int32_t*) noexcept override {
            return E_NOTIMPL;
        }
        // The dialog is open only between this call and the Press at its end, so the steps have to
        // run here. Each pushes one result, which keeps got[i] in line with steps[i].
        HRESULT RunDialog(IZmModalDialog* m) noexcept override {
            for (std::size_t i = 0; i < count; ++i) got.push_back(steps[i].call(*m));
            BOOL c = 0;
            return m->Press(IDOK, &c);
        }
        HRESULT DebugOutput(const char*) noexcept override { return S_OK; }
    };
    Runner* made = nullptr;
    ASSERT_EQ(S_OK, Runner::Make(&made));
    const auto runner = com::ComPtr<Runner>::Adopt(made);
    runner->steps = steps;
    runner->count = std::size(steps);
    // Installed on top of the first provider, which comes back when this goes out of scope.
    ScopedUiProvider inner(runner.get());
    PropertiesDialog e;
    e.duration = 5.0f;
    EXPECT_EQ(IDOK, DoModal(Properties(), e));
    ASSERT_EQ(std::size(steps), runner->got.size());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(steps[i].expected, runner->got[i]);
    }
    // 12 and 0 come from the two accepted steps at the end of the table. The refused steps before
    // them left nothing behind and did not close the dialog.
    EXPECT_EQ(12.0f, e.duration);
    EXPECT_EQ(0, e.maintainAspect);
}

TEST(ComponentProvider, OpenFileAnswersGetTheLibrarysFlagChecks) {
    const auto ui = zmtest::ComScriptedUi::Create();
    ScopedUiProvider installed(ui.get());
    zmtest::TempDir folder;
    ui->AnswerOpenFile(folder.Path("no-such-folder/clip.avi"));
    // This file does not exist either, but its folder does, and that is all OFN_PATHMUSTEXIST asks
    // for.
    ui->AnswerOpenFile(folder.Path("clip.avi"));
    OpenFileName request;
    request.title = "Load Video File";
    request.filters = {{"Video Files (*.avi)", "*.avi"}, {"All (*.*)", "*.*"}};
    request.flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    // One call, two questions: the library refuses the first path, shows a message and asks the
    // provider again.
    ASSERT_TRUE(GetOpenFileNameA(request));
    EXPECT_EQ(folder.Path("clip.avi"), request.file);
    ASSERT_EQ(2u, ui->fileRequests.size());
    // The filter pairs reach the provider as one string, each text and each pattern followed by a
    // bar.
    EXPECT_EQ("Video Files (*.avi)|*.avi|All (*.*)|*.*|", ui->fileRequests[0].filters);
    EXPECT_EQ("Load Video File", ui->fileRequests[0].title);
    // OFN_HIDEREADONLY (0x4) with OFN_PATHMUSTEXIST (0x800): the flags arrive unchanged.
    EXPECT_EQ(0x804u, ui->fileRequests[0].flags);
    EXPECT_EQ(260u, ui->fileRequests[0].maxFile);
    ASSERT_EQ(1u, ui->messages.size()) << "the refusal is the provider's own message box";
    EXPECT_NE(std::string::npos, ui->messages[0].text.find("no-such-folder"));

    OpenFileName mustExist;
    mustExist.flags = OFN_FILEMUSTEXIST;
    ui->AnswerOpenFile(folder.Path("missing.bmp"));
    // The refusal uses up the only queued answer, so the second question finds none and counts as
    // cancelled. It adds one message to the one from the first request.
    EXPECT_FALSE(GetOpenFileNameA(mustExist)) << "refused, then cancelled";
    EXPECT_EQ(2u, ui->messages.size());
}

TEST(ComponentProvider, AProviderThatCanShowNothingGivesNoPathNoButtonAndNoDialog) {
    const auto ui = zmtest::ComScriptedUi::Create();
    ui->unable = true;
    ScopedUiProvider installed(ui.get());
    OpenFileName request;
    request.file = "before";
    EXPECT_FALSE(GetOpenFileNameA(request));
    EXPECT_EQ("before", request.file);
    // 0 is no button's id, so a caller can tell "not shown" from an answer. With no provider
    // installed at all, AfxMessageBox answers IDOK instead.
    EXPECT_EQ(0, MessageBoxA(0, "Go on?", "Caption", MB_OKCANCEL));
    EXPECT_EQ(0, AfxMessageBox("Out of memory"));
    PropertiesDialog d;
    d.duration = 9.0f;
    // -1 tells a dialog that never opened from one the user cancelled.
    EXPECT_EQ(-1, DoModal(Properties(), d));
    EXPECT_EQ(9.0f, d.duration);
}
