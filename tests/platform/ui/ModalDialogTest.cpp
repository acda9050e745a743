// The modal dialog runner on the properties dialog template: data exchange both ways,
// validation that keeps the dialog open, OK that commits and Cancel that does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/ModalDialog.h"
#include "tests/support/ComScriptedUi.h"
#include "tests/support/PropertiesDialogRows.h"
#include "tests/support/ScriptedUi.h"

using namespace platform;

namespace {

using zmtest::kAspect;
using zmtest::kDuration;
using zmtest::Properties;
using zmtest::PropertiesDialog;

// What one run left behind, copied out because the provider that recorded it is gone before
// RunScript returns.
struct Outcome {
    int result;
    ScriptedUiProvider::DialogRecord record;
    std::vector<MessageBoxRequest> messages;
};

// Runs the script through the C++ scripted provider, and on a twin of the dialog through one
// written against the component interfaces alone: both must see and do the same.
Outcome RunScript(PropertiesDialog& dialog, DialogScript script) {
    // Copied before the first run, which may commit new values into dialog; both runs must start
    // from the same variables.
    PropertiesDialog twin = dialog;
    Outcome run;
    {
        // The inner scope uninstalls this provider before the component one is installed.
        ScriptedUiProvider ui;
        ScopedUiProvider installed(ui);
        // Passed as a copy here, because the component run below still needs the script and moves
        // from it.
        ui.AnswerDialog(script);
        run.result = DoModal(Properties(), dialog);
        EXPECT_EQ(1u, ui.dialogs.size());
        // An if rather than an ASSERT, which needs a function returning void. When no dialog was
        // recorded, record stays empty and the EXPECT above has already failed the test.
        if (!ui.dialogs.empty()) run.record = ui.dialogs[0];
        run.messages = ui.messages;
    }
    const auto component = zmtest::ComScriptedUi::Create();
    ScopedUiProvider installed(component.get());
    component->AnswerDialog(std::move(script));
    EXPECT_EQ(run.result, DoModal(Properties(), twin)) << "through the component provider";
    EXPECT_EQ(dialog.duration, twin.duration);
    EXPECT_EQ(dialog.maintainAspect, twin.maintainAspect);
    EXPECT_EQ(1u, component->dialogs.size());
    if (!component->dialogs.empty()) {
        const ScriptedUiProvider::DialogRecord& seen = component->dialogs[0];
        EXPECT_EQ(run.record.owner, seen.owner);
        EXPECT_EQ(run.record.textsAtOpen, seen.textsAtOpen);
        EXPECT_EQ(run.record.checksAtOpen, seen.checksAtOpen);
        // One result per step, so the two providers must agree on every refusal, not just on how
        // the dialog ended.
        EXPECT_EQ(run.record.stepResults, seen.stepResults);
        EXPECT_EQ(run.record.closed, seen.closed);
        EXPECT_EQ(run.record.focusAtEnd, seen.focusAtEnd);
    }
    EXPECT_EQ(run.messages.size(), component->messages.size());
    // Bounded by the shorter list, so differing counts fail above without reading past the end
    // here.
    for (std::size_t i = 0; i < std::min(run.messages.size(), component->messages.size()); ++i)
        EXPECT_EQ(run.messages[i].text, component->messages[i].text);
    return run;
}

}  // namespace

TEST(PropertiesTemplate, MissingResourceIsReported) {
    std::string error;
    EXPECT_FALSE(DialogTemplate::FromResource(9999, &error));
    // The error has to name the id that was asked for.
    EXPECT_NE(std::string::npos, error.find("9999"));
}

TEST(PropertiesTemplate, ResourceHoldsTheDialogAsDesigned) {
    const DialogTemplate& t = Properties();
    EXPECT_EQ("Still Image/Title Properties", t.caption);
    EXPECT_EQ(122, t.width);
    EXPECT_EQ(66, t.height);
    EXPECT_EQ("MS Sans Serif", t.fontFace);
    EXPECT_EQ(8, t.fontPoints);
    ASSERT_EQ(5u, t.controls.size());
    // Plain numbers in template order, so the resource is checked apart from the constants: OK,
    // Cancel, the duration box (204), its label, the aspect box (205). The label's -1 is still an
    // id that Find accepts.
    const int ids[] = {1, 2, 204, -1, 205};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(ids[i], t.controls[i].id);
    EXPECT_EQ(ControlKind::DefPushButton, t.controls[0].kind);
    EXPECT_EQ("Cancel", t.controls[1].text);
    EXPECT_EQ(ControlKind::Edit, t.Find(kDuration)->kind);
    EXPECT_TRUE(t.Find(kDuration)->Has("AUTOHSCROLL"));
    EXPECT_EQ("Duration (in sec):", t.Find(-1)->text);
    const DialogControl* box = t.Find(kAspect);
    EXPECT_EQ(ControlKind::AutoCheckBox, box->kind);
    EXPECT_EQ("Maintain Aspect Ratio", box->text);
    EXPECT_EQ(1u, box->extendedStyles.count("RIGHT"));
    EXPECT_EQ(23, box->x);
    EXPECT_EQ(86, box->width);
}

TEST(ModalRunner, OpensWithTheVariablesInTheControls) {
    for (const zmtest::OpeningRow& row : zmtest::kOpeningRows) {
        SCOPED_TRACE(row.name);
        PropertiesDialog d;
        d.duration = row.duration, d.maintainAspect = row.aspect;
        // Cancel is only there to end the run; the checks read the snapshot taken when the dialog
        // opened, before any step.
        const Outcome run = RunScript(d, DialogScript().Press(IDCANCEL));
        EXPECT_EQ(row.text, run.record.textsAtOpen.at(kDuration));
        EXPECT_EQ(row.check, run.record.checksAtOpen.at(kAspect));
        EXPECT_EQ(IDCANCEL, run.result);
    }
}

TEST(ModalRunner, OkCommitsAcceptedValues) {
    for (const zmtest::AcceptedRow& row : zmtest::kAcceptedRows) {
        SCOPED_TRACE(row.name);
        PropertiesDialog d;
        // Together with maintainAspect's default of 1, these starting values let the unticked box
        // show up as a real commit.
        d.duration = 5.0f;
        const Outcome run = RunScript(
            d, DialogScript().SetText(kDuration, row.text).SetCheck(kAspect, 0).Press(IDOK));
        EXPECT_EQ(IDOK, run.result);
        EXPECT_EQ(row.expected, d.duration);
        EXPECT_EQ(0, d.maintainAspect);
        EXPECT_TRUE(run.messages.empty());
    }
    PropertiesDialog unchanged;
    unchanged.duration = 5.0f;
    // OK on an untouched dialog still sends the values through the controls: 5.0f becomes text and
    // must read back as exactly 5.
    EXPECT_EQ(IDOK, RunScript(unchanged, DialogScript().Press(IDOK)).result);
    EXPECT_EQ(5.0f, unchanged.duration);
    EXPECT_EQ(1, unchanged.maintainAspect);
}

TEST(ModalRunner, RefusedValueKeepsTheDialogOpenAndNeverReachesTheVariables) {
    for (const zmtest::RefusedRow& row : zmtest::kRefusedRows) {
        SCOPED_TRACE(row.name);
        for (int closing : {IDCANCEL, 0}) {  // 0: the script ends, the dialog is closed unpressed
            PropertiesDialog d;
            d.duration = 5.0f;
            DialogScript script;
            // Steps 0 and 1 fill the controls and step 2 is the refused OK, hence stepResults[2]
            // below.
            script.SetText(kDuration, row.text).SetCheck(kAspect, 0).Press(IDOK);
            if (closing) script.Press(closing);
            const Outcome run = RunScript(d, script);
            // IDCANCEL for both endings: pressing Cancel, and a script that runs out with the
            // dialog still open.
            EXPECT_EQ(IDCANCEL, run.result);
            ASSERT_GE(run.record.stepResults.size(), 3u);
            EXPECT_FALSE(run.record.stepResults[2]) << "OK was refused";
            EXPECT_EQ(5.0f, d.duration);
            // The box was unticked before OK and its own value is fine, but the refused duration
            // holds back the whole exchange.
            EXPECT_EQ(1, d.maintainAspect) << "no part of a refused exchange is committed";
            // One message for one refused OK; closing the dialog afterwards validates nothing.
            ASSERT_EQ(1u, run.messages.size());
            EXPECT_FALSE(run.messages[0].text.empty());
            EXPECT_EQ(kDuration, run.record.focusAtEnd);
        }
    }
}

TEST(ModalRunner, RefusalMovesTheFocusToTheEditBoxAndACorrectedValueIsCommitted) {
    PropertiesDialog d;
    d.duration = 5.0f;
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    ui.AnswerDialog(DialogScript().SetText(kDuration, "61").SetCheck(kAspect, 0).Press(IDOK));
    // The script ends right after the refused OK, so DoModal reports IDCANCEL while the record
    // below still says the dialog was not closed.
    EXPECT_EQ(IDCANCEL, DoModal(Properties(), d));
    ASSERT_EQ(1u, ui.dialogs.size());
    EXPECT_EQ(kDuration, ui.dialogs[0].focusAtEnd);
    EXPECT_FALSE(ui.dialogs[0].closed);
    // 61 is just over the limit, and the message has to tell the user what that limit is.
    EXPECT_NE(std::string::npos, ui.messages.at(0).text.find("60")) << ui.messages[0].text;

    ui.AnswerDialog(
        DialogScript().SetText(kDuration, "61").Press(IDOK).SetText(kDuration, "30").Press(IDOK));
    EXPECT_EQ(IDOK, DoModal(Properties(), d));
    EXPECT_EQ(30.0f, d.duration);
    // In order: "61" is accepted as text, OK refuses it, "30" is accepted, OK commits. Setting a
    // text does not validate it; only OK does. This is the provider's second dialog, hence index
    // 1.
    EXPECT_EQ((std::vector<bool>{true, false, true, true}), ui.dialogs[1].stepResults);
}

TEST(ModalRunner, CancelLeavesTheVariablesAsTheyWere) {
    PropertiesDialog d;
    d.duration = 0.1f;
    d.maintainAspect = 1;
    const Outcome run =
        RunScript(d, DialogScript().SetText(kDuration, "42").SetCheck(kAspect, 0).Press(IDCANCEL));
    EXPECT_EQ(IDCANCEL, run.result);
    // Exact comparison: Cancel must not pass the value through text and back. The next line gives
    // the same float widened to double, which is not 0.1.
    EXPECT_EQ(0.1f, d.duration);
    EXPECT_NEAR(0.100000001490116, static_cast<double>(d.duration), 1e-15);
    EXPECT_EQ(1, d.maintainAspect);
}

TEST(ModalRunner, ControlsAnswerOnlyTheirOwnKind) {
    PropertiesDialog d;
    const Outcome run = RunScript(d, DialogScript()
                                         .SetText(-1, "label")    // static text
                                         .SetText(kAspect, "x")   // check box
                                         .SetCheck(kDuration, 1)  // edit box
                                         .SetCheck(kAspect, 2)    // two-state box
                                         .Press(kDuration)        // not a button
                                         .Press(999)              // no such control
                                         .SetText(kDuration, std::string(40000, '1'))
                                         .Press(IDCANCEL));
    // A refused step does not stop the script: the seven bad steps each give false, and Cancel
    // still closes the dialog.
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false, false, false, true}),
              run.record.stepResults);
}

TEST(ModalRunner, DialogThatCannotBeShownReturnsMinusOneAndChangesNothing) {
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    ui.RefuseDialog();
    PropertiesDialog d;
    d.duration = 5.0f;
    // Not the default of 1, so a variable reset to its default would be noticed.
    d.maintainAspect = 0;
    EXPECT_EQ(-1, DoModal(Properties(), d));
    EXPECT_EQ(5.0f, d.duration);
    EXPECT_EQ(0, d.maintainAspect);
    // The attempt is recorded even though nothing was shown. Below, a provider with no script left
    // gives the same -1.
    ASSERT_EQ(1u, ui.dialogs.size());
    EXPECT_FALSE(ui.dialogs[0].shown);
    EXPECT_EQ(-1, DoModal(Properties(), d)) << "no script left";
}

TEST(ModalRunner, OwnerDefaultsToTheMainWindow) {
    const HWND main = CreateWindow();
    SetMainWindow(main);
    PropertiesDialog d;
    // No owner is passed, so DoModal falls back on the main window; RunScript checks this through
    // both kinds of provider.
    EXPECT_EQ(main, RunScript(d, DialogScript().Press(IDOK)).record.owner);
    const HWND other = CreateWindow();
    ScriptedUiProvider ui;
    ScopedUiProvider installed(ui);
    ui.AnswerDialog(DialogScript().Press(IDOK));
    DoModal(Properties(), d, other);
    EXPECT_EQ(other, ui.dialogs.at(0).owner);
    // The main window is global state, so it is cleared before its handle is destroyed and nothing
    // carries over to later tests.
    SetMainWindow(0);
    DestroyWindow(main);
    DestroyWindow(other);
}

// Exchanges of other kinds of variables, for dialogs beyond the properties dialog.
TEST(DataExchange, IntegersStringsAndDoublesGoBothWays) {
    ControlValues controls;
    controls.texts = {{1, ""}, {2, ""}, {3, ""}};
    int count = 12;
    std::string name = "clip";
    double rate = 0.1;
    // The flag gives the direction: false writes the variables into the controls, true reads the
    // controls back.
    DataExchange load(controls, false);
    load.Text(1, count);
    load.Text(2, name);
    load.Text(3, rate);
    EXPECT_EQ("12", controls.texts[1]);
    EXPECT_EQ("clip", controls.texts[2]);
    EXPECT_EQ("0.1", controls.texts[3]);

    controls.texts = {{1, "40"}, {2, "a longer name"}, {3, "2.5"}};
    DataExchange save(controls, true);
    save.Text(1, count);
    // Range and length checks follow the Text call for the same variable, since they judge the
    // value that call has just read.
    save.MinMax(count, 0, 50);
    save.Text(2, name);
    save.MaxChars(name, 20);
    save.Text(3, rate);
    save.MinMax(rate, 0.0, 10.0);
    ASSERT_FALSE(save.Failed());
    EXPECT_EQ(12, count) << "nothing reaches a variable before the commit";
    save.Commit();
    EXPECT_EQ(40, count);
    EXPECT_EQ("a longer name", name);
    EXPECT_EQ(2.5, rate);

    controls.texts = {{1, "4.5"}, {2, "x"}, {3, "1"}};
    DataExchange refused(controls, true);
    // The name is valid and read before the failure, so the checks after Commit show that one bad
    // field discards the good ones too.
    refused.Text(2, name);
    refused.Text(1, count);
    refused.Text(3, rate);
    EXPECT_TRUE(refused.Failed());
    // Control 1 failed because "4.5" is not an integer. The reading of control 3 after it does not
    // replace the failed id.
    EXPECT_EQ(1, refused.FailedControl());
    refused.Commit();
    EXPECT_EQ("a longer name", name);
    EXPECT_EQ(2.5, rate);

    controls.texts = {{2, std::string(21, 'n')}};
    DataExchange tooLong(controls, true);
    tooLong.Text(2, name);
    // The variable still holds its old 13 characters, which would pass. The check fails because it
    // looks at the 21 characters just read, not at the variable.
    tooLong.MaxChars(name, 20);
    EXPECT_TRUE(tooLong.Failed());
    EXPECT_EQ(2, tooLong.FailedControl());
}
