// Playing queued answers.
#include "tests/support/ScriptedUi.h"

#include "platform/ui/DialogTemplate.h"

namespace platform {

// Stands in for a person at the user interface by taking one queued answer per request. Each
// request is recorded before its answer is looked up, except that a dialog's record is added once
// its script has run or been refused. Answers must therefore be queued before the code under test
// asks, and the records are read afterwards.
std::vector<std::string> ScriptedUiProvider::DebugLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < debugOutput.size()) {
        std::size_t end = debugOutput.find('\n', start);
        if (end == std::string::npos) end = debugOutput.size();
        lines.push_back(debugOutput.substr(start, end - start));
        // Skips the newline, so "a\n\nb\n" gives "a", "" and "b", with no empty line at the end.
        start = end + 1;
    }
    return lines;
}

bool ScriptedUiProvider::OpenFile(const OpenFileName& request, std::string& path) {
    fileRequests.push_back(request);
    if (files_.empty()) return false;
    std::optional<std::string> answer = std::move(files_.front());
    files_.pop_front();
    // A queued cancel and an empty queue look the same to the caller, and path stays untouched.
    if (!answer) return false;
    path = std::move(*answer);
    return true;
}

int ScriptedUiProvider::MessageBox(const MessageBoxRequest& request) {
    messages.push_back(request);
    if (buttons_.empty()) return DefaultMessageBoxButton(request.type);
    const int button = buttons_.front();
    buttons_.pop_front();
    return button;
}

bool ScriptedUiProvider::RunDialog(ModalDialog& dialog) {
    DialogRecord record;
    record.caption = dialog.Template().caption;
    record.owner = dialog.Owner();
    std::optional<DialogScript> script;
    if (!dialogScripts_.empty()) {
        script = std::move(dialogScripts_.front());
        dialogScripts_.pop_front();
    }
    if (!script) {
        dialogs.push_back(std::move(record));
        return false;
    }
    record.shown = true;
    for (const DialogControl& c : dialog.Template().controls) {
        // Controls with id -1 are left out, as they share that id and could not be told apart as
        // map keys.
        if (c.id == -1) continue;
        if (c.kind == ControlKind::AutoCheckBox)
            record.checksAtOpen[c.id] = dialog.CheckState(c.id);
        else
            record.textsAtOpen[c.id] = dialog.ControlText(c.id);
    }
    for (const DialogScript::Step& step : script->steps) {
        // Steps after the dialog closes are not played, so stepResults can be shorter than the
        // script.
        if (dialog.Closed()) break;
        bool result = false;
        switch (step.kind) {
            case DialogScript::Step::Kind::SetText:
                result = dialog.SetControlText(step.id, step.text);
                break;
            case DialogScript::Step::Kind::SetCheck:
                result = dialog.SetCheckState(step.id, step.state);
                break;
            case DialogScript::Step::Kind::Press: result = dialog.Press(step.id); break;
        }
        record.stepResults.push_back(result);
    }
    record.closed = dialog.Closed();
    record.focusAtEnd = dialog.FocusControl();
    dialogs.push_back(std::move(record));
    return true;
}

}  // namespace platform
