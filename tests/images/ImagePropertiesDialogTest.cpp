// The properties dialog of stills and titles: what it accepts, what it refuses, and that a
// refused number never reaches the object, whichever button then closes the dialog.
#include <gtest/gtest.h>

#include "images/ImagePropertiesDialog.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/support/ComScriptedUi.h"
#include "tests/support/ScriptedUi.h"

using namespace imgtest;
using com::ComPtr;
using platform::DialogScript;
using zm::kDurationEditId;
using zm::kMaintainAspectCheckId;

namespace {

// Runs scripted dialogs against the properties dialog, through the DoProperties method of real
// objects and directly on the dialog class. RunOn installs a provider, queues the script, opens
// the dialog on a new object and returns the duration read back with what the provider recorded.
// The table test repeats its rows for both provider kinds and both classes, so the two paths must
// behave alike. The last test uses the dialog class itself, to follow its members in and out of
// the controls.
constexpr int kOk = 1;
constexpr int kCancel = 2;

// Copied out of the provider before it goes out of scope, so a test can examine a run after its
// provider and object are gone.
struct Outcome {
    double duration = 0;
    platform::ScriptedUiProvider::DialogRecord record;
    std::size_t messages = 0;
};

// The two ways a host gives its provider: a C++ UiProvider (installed through its adapter) or
// a provider written against the component interface alone.
enum class Provider { Cpp, Component };

// Runs DoProperties of a new object of the class with one scripted dialog.
Outcome RunOn(REFCLSID clsid, DialogScript script, Provider kind = Provider::Cpp) {
    Outcome out;
    // The object lives only inside the lambda, so it is released while the provider is still
    // installed. The duration is read after the dialog has closed.
    auto run = [&] {
        ComPtr<IEditObject> edit = Create<IEditObject>(clsid);
        EXPECT_EQ(S_OK, edit->DoProperties());
        As<IMediaObject>(edit)->GetMediaDuration(&out.duration);
    };
    if (kind == Provider::Cpp) {
        platform::ScriptedUiProvider ui;
        platform::ScopedUiProvider installed(ui);
        ui.AnswerDialog(std::move(script));
        run();
        EXPECT_EQ(1u, ui.dialogs.size());
        // EXPECT does not stop the test, so this check keeps a run that opened no dialog from
        // indexing an empty vector.
        if (!ui.dialogs.empty()) out.record = ui.dialogs[0];
        out.messages = ui.messages.size();
    } else {
        const auto ui = zmtest::ComScriptedUi::Create();
        platform::ScopedUiProvider installed(ui.get());
        ui->AnswerDialog(std::move(script));
        run();
        EXPECT_EQ(1u, ui->dialogs.size());
        if (!ui->dialogs.empty()) out.record = ui->dialogs[0];
        out.messages = ui->messages.size();
    }
    return out;
}

TEST(ImagePropertiesDialog, DurationsFromZeroToSixtyAreTakenAndOthersNeverReachTheObject) {
    struct Row {
        const char* name;
        std::string typed;
        bool accepted;
        // A new object holds 5, so 5 after a refusal means that the typed number was not stored.
        double duration;  // what the object holds afterwards
    } rows[] = {
        {"unchanged", "5", true, 5.0},
        {"zero", "0", true, 0.0},
        {"sixty", "60", true, 60.0},
        {"fraction", "2.5", true, 2.5},
        {"justAboveSixty", "60.5", false, 5.0},
        {"negative", "-1", false, 5.0},
        {"empty", "", false, 5.0},
        {"word", "five", false, 5.0},
    };
    for (Provider kind : {Provider::Cpp, Provider::Component}) {
        for (REFCLSID clsid : {CLSID_StillImage, CLSID_TitleImage}) {
            for (const Row& row : rows) {
                SCOPED_TRACE(::testing::Message()
                             << (kind == Provider::Cpp ? "C++ provider, " : "component provider, ")
                             << (clsid == CLSID_StillImage ? "still " : "title ") << row.name);
                // OK; if the number is refused the dialog stays open and Cancel closes it.
                Outcome out = RunOn(
                    clsid,
                    DialogScript().SetText(kDurationEditId, row.typed).Press(kOk).Press(kCancel),
                    kind);
                EXPECT_EQ(row.duration, out.duration);
                EXPECT_TRUE(out.record.closed);
                // The script has three steps, but an accepted OK closes the dialog before Cancel
                // is needed. Two results are therefore the minimum, and enough for the index
                // below.
                ASSERT_GE(out.record.stepResults.size(), 2u);
                // Step 0 sets the text and step 1 presses OK.
                EXPECT_EQ(row.accepted, bool(out.record.stepResults[1]));  // OK closed it
                EXPECT_EQ(row.accepted ? 0u : 1u, out.messages);
                if (!row.accepted) {
                    // After a refusal the focus is on the duration field, ready for another
                    // number.
                    EXPECT_EQ(kDurationEditId, out.record.focusAtEnd);
                }
            }
        }
    }
}

TEST(ImagePropertiesDialog, ARefusedNumberFollowedByAGoodOneTakesTheGoodOne) {
    for (Provider kind : {Provider::Cpp, Provider::Component}) {
        SCOPED_TRACE(kind == Provider::Cpp ? "C++ provider" : "component provider");
        // 99 is refused with one message and the dialog stays open; 30 then goes through the same
        // dialog, so the message count stays at one.
        Outcome out = RunOn(CLSID_StillImage,
                            DialogScript()
                                .SetText(kDurationEditId, "99")
                                .Press(kOk)
                                .SetText(kDurationEditId, "30")
                                .Press(kOk),
                            kind);
        EXPECT_EQ(30.0, out.duration);
        EXPECT_EQ(1u, out.messages);
    }
}

TEST(ImagePropertiesDialog, RunsOnResource206WithItsMembersInTheControls) {
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    zm::CImagePropertiesDialog dialog;
    // 0.25 and 1.5 are exact in binary, so the texts and the float comparisons need no tolerance.
    dialog.m_duration = 0.25f;
    dialog.m_maintainAspect = 0;
    ui.AnswerDialog(DialogScript()
                        .SetText(kDurationEditId, "1.5")
                        .SetCheck(kMaintainAspectCheckId, 1)
                        .Press(kOk));
    // The answers are used in the order queued. This one belongs to the second DoModal, where
    // Cancel must drop the 9 and leave 1.5 in the member.
    ui.AnswerDialog(DialogScript().SetText(kDurationEditId, "9").Press(kCancel));
    EXPECT_EQ(platform::IDOK, dialog.DoModal());
    EXPECT_EQ(1.5f, dialog.m_duration);
    EXPECT_EQ(1, dialog.m_maintainAspect);
    EXPECT_EQ(platform::IDCANCEL, dialog.DoModal());
    EXPECT_EQ(1.5f, dialog.m_duration);
    ui.RefuseDialog();
    EXPECT_EQ(-1, dialog.DoModal());
    // The refused dialog is recorded as well, which makes three.
    ASSERT_EQ(3u, ui.dialogs.size());
    EXPECT_EQ("Still Image/Title Properties", ui.dialogs[0].caption);
    EXPECT_EQ("0.25", ui.dialogs[0].textsAtOpen[kDurationEditId]);
    EXPECT_EQ(0, ui.dialogs[0].checksAtOpen[kMaintainAspectCheckId]);
    EXPECT_EQ("1.5", ui.dialogs[1].textsAtOpen[kDurationEditId]);
}

}  // namespace
