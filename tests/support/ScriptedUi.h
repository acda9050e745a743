// A user-interface provider that plays queued answers and records what it was asked: the test
// suites drive dialogs and message boxes with it, with no person there.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiServices.h"

namespace platform {

// What a person does in one modal dialog, step by step.
class DialogScript {
public:
    struct Step {
        enum class Kind { SetText, SetCheck, Press } kind;
        int id;
        std::string text;
        int state;
    };
    DialogScript& SetText(int id, std::string text) {
        steps.push_back({Step::Kind::SetText, id, std::move(text), 0});
        return *this;
    }
    DialogScript& SetCheck(int id, int state) {
        steps.push_back({Step::Kind::SetCheck, id, {}, state});
        return *this;
    }
    DialogScript& Press(int id) {
        steps.push_back({Step::Kind::Press, id, {}, 0});
        return *this;
    }
    std::vector<Step> steps;
};

class ScriptedUiProvider final : public UiProvider {
public:
    // Answers, used in the order queued. With none left, a file dialog is cancelled, a message
    // box gets its default button and a modal dialog cannot be shown.
    void AnswerOpenFile(std::string path) { files_.push_back(std::move(path)); }
    void CancelOpenFile() { files_.push_back(std::nullopt); }
    void AnswerMessageBox(int button) { buttons_.push_back(button); }
    void AnswerDialog(DialogScript script) { dialogScripts_.push_back(std::move(script)); }
    void RefuseDialog() { dialogScripts_.push_back(std::nullopt); }

    struct DialogRecord {
        std::string caption;
        HWND owner = 0;
        bool shown = false;
        std::map<int, std::string> textsAtOpen;
        std::map<int, int> checksAtOpen;
        std::vector<bool> stepResults;  // what each step returned
        bool closed = false;
        int focusAtEnd = 0;
    };

    // What was asked, in order.
    std::vector<OpenFileName> fileRequests;
    std::vector<MessageBoxRequest> messages;
    std::vector<DialogRecord> dialogs;
    std::string debugOutput;
    // The debugger output cut into lines (without their "\n"); an unfinished last line counts.
    std::vector<std::string> DebugLines() const;

    bool OpenFile(const OpenFileName& request, std::string& path) override;
    int MessageBox(const MessageBoxRequest& request) override;
    bool RunDialog(ModalDialog& dialog) override;
    void DebugOutput(std::string_view text) override { debugOutput.append(text); }

private:
    std::deque<std::optional<std::string>> files_;
    std::deque<int> buttons_;
    std::deque<std::optional<DialogScript>> dialogScripts_;
};

}  // namespace platform
