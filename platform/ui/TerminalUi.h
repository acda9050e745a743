// A user-interface provider on a text terminal: the open-file dialog asks for a path, message
// boxes print their text and ask for a button, and a modal dialog is shown as a form of its
// fields (edit boxes and check boxes, labelled by the static text beside them) that the user
// edits by number and closes with OK or Cancel. It reads whole lines, so it can be driven by a
// person, a terminal multiplexer or a pipe; the end of input counts as Cancel.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "platform/ui/UiServices.h"

namespace platform {

class TerminalUiProvider final : public UiProvider {
public:
    // Reads answers from `in` and writes prompts and messages to `out`; debug output goes to
    // `debug` (null: dropped).
    TerminalUiProvider(std::FILE* in, std::FILE* out, std::FILE* debug)
        : in_(in), out_(out), debug_(debug) {}

    bool OpenFile(const OpenFileName& request, std::string& path) override;
    int MessageBox(const MessageBoxRequest& request) override;
    bool RunDialog(ModalDialog& dialog) override;
    void DebugOutput(std::string_view text) override;

    // How the last modal dialog ended: whether it was shown, whether OK closed it, and its
    // controls' values at that moment.
    struct DialogOutcome {
        bool shown = false;
        bool confirmed = false;
        std::map<int, std::string> texts;
        std::map<int, int> checks;
    };
    const DialogOutcome& LastDialog() const { return last_; }

private:
    // One line of input without its line end; false at the end of input.
    bool ReadLine(std::string* line);

    std::FILE* in_;
    std::FILE* out_;
    std::FILE* debug_;
    DialogOutcome last_;
};

// The static text that labels a control: the nearest one to its left on the same row, else
// the one just above it; empty when there is none.
std::string ControlLabel(const class DialogTemplate& dialogTemplate, int id);

}  // namespace platform
