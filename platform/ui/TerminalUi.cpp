// The terminal user-interface provider.
#include "platform/ui/TerminalUi.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/ui/DialogTemplate.h"

namespace platform {

namespace {

// Longest input line kept; the rest of a longer line is read and dropped.
constexpr std::size_t kMaxLine = 4096;

// The cast to unsigned char matters because std::tolower is undefined for a negative char, which a
// non-ASCII byte can be.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Narrows the half-open range [a, b) from both ends. For a string of nothing but spaces the first
// loop stops at a == b, so the result is empty; callers take that as "no answer".
std::string Trimmed(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The bare numbers 3, 4 and 5 are the ids MessageBoxButtons returns for abort, retry and ignore,
// so the two switches must stay in step.
const char* ButtonName(int id) {
    switch (id) {
        case IDOK: return "OK";
        case IDCANCEL: return "Cancel";
        case 3: return "Abort";
        case 4: return "Retry";
        case 5: return "Ignore";
        case IDYES: return "Yes";
        case IDNO: return "No";
        default: return "?";
    }
}

// A button's text without its mnemonic marker.
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '&') out += c;
    return out;
}

}  // namespace

// Scores each static text by its gap to the target and keeps the smallest. A static ending at x =
// 47 beside a field at x = 50 scores 3; one ending 2 units above the field scores 1002, so the
// added 1000 lets a nearby label on the row win over one above.
std::string ControlLabel(const DialogTemplate& t, int id) {
    const DialogControl* target = t.Find(id);
    if (!target) return {};
    const DialogControl* best = nullptr;
    int bestDistance = 0;
    for (const DialogControl& c : t.controls) {
        if (c.kind != ControlKind::Static) continue;
        // The rows need only overlap vertically; boxes that merely touch edge to edge do not
        // count. The + 2 below tolerates a label running slightly into its field.
        const bool sameRow = c.y < target->y + target->height && target->y < c.y + c.height;
        int distance;
        if (sameRow && c.x + c.width <= target->x + 2)
            distance = target->x - (c.x + c.width);
        else if (c.y + c.height <= target->y && c.x < target->x + target->width)
            distance = 1000 + target->y - (c.y + c.height);
        else
            continue;
        // The strict comparison keeps the earlier control in template order on a tie.
        if (!best || distance < bestDistance) {
            best = &c;
            bestDistance = distance;
        }
    }
    return best ? best->text : std::string();
}

bool TerminalUiProvider::ReadLine(std::string* line) {
    // Prompts end without a newline, so they must be flushed before the read blocks.
    std::fflush(out_);
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in_)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c != '\r' && line->size() < kMaxLine) line->push_back(static_cast<char>(c));
    }
    // An empty line still returns true, as does a last line that lacks its newline; only end of
    // input before the first character gives false.
    return any;
}

bool TerminalUiProvider::OpenFile(const OpenFileName& request, std::string& path) {
    std::fprintf(out_, "%s\n", request.title.empty() ? "Open" : request.title.c_str());
    for (const FileFilter& f : request.filters)
        std::fprintf(out_, "  %s  %s\n", f.text.c_str(), f.pattern.c_str());
    std::fputs("File name (empty to cancel): ", out_);
    std::string line;
    if (!ReadLine(&line)) return false;
    line = Trimmed(line);
    if (line.empty()) return false;
    // The path is written only on success and is not checked here: GetOpenFileNameA tests it
    // against the request's flags and calls again if it is refused.
    path = line;
    return true;
}

int TerminalUiProvider::MessageBox(const MessageBoxRequest& request) {
    const std::vector<int> buttons = MessageBoxButtons(request.type);
    std::fprintf(out_, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    // A box with one button only informs: it is shown and taken as read.
    if (buttons.size() == 1) {
        std::fflush(out_);
        return buttons.front();
    }
    const int fallback = DefaultMessageBoxButton(request.type);
    for (;;) {
        std::string prompt;
        for (int b : buttons) prompt += std::string(prompt.empty() ? "" : " / ") + ButtonName(b);
        std::fprintf(out_, "[%s] (Enter: %s) ", prompt.c_str(), ButtonName(fallback));
        std::string line;
        // At end of input, asking again would loop forever. Cancel is the answer where the box has
        // it as its last button; a yes/no box has none and gets its default.
        if (!ReadLine(&line)) return buttons.back() == IDCANCEL ? IDCANCEL : fallback;
        line = Lower(Trimmed(line));
        if (line.empty()) return fallback;
        for (int b : buttons) {
            const std::string name = Lower(ButtonName(b));
            // One letter is enough because no button set from MessageBoxButtons has two names with
            // the same initial.
            if (line == name || (line.size() == 1 && line[0] == name[0])) return b;
        }
    }
}

bool TerminalUiProvider::RunDialog(ModalDialog& dialog) {
    const DialogTemplate& t = dialog.Template();
    // The fields a user can change, in tab order, numbered from 1.
    std::vector<const DialogControl*> fields;
    std::vector<const DialogControl*> buttons;
    // Clears the previous dialog's outcome, so its values cannot mix with this one's.
    last_ = DialogOutcome{};
    last_.shown = true;
    // Copies the controls into last_, disabled ones included. Controls with id -1 are skipped
    // because they share that id and cannot be told apart by it.
    auto record = [&] {
        for (const DialogControl& c : t.controls) {
            if (c.id == -1) continue;
            if (c.kind == ControlKind::AutoCheckBox)
                last_.checks[c.id] = dialog.CheckState(c.id);
            else if (c.kind == ControlKind::Edit)
                last_.texts[c.id] = dialog.ControlText(c.id);
        }
    };
    for (const DialogControl& c : t.controls) {
        if (c.id == -1 || c.Has("DISABLED")) continue;
        if (c.kind == ControlKind::Edit || c.kind == ControlKind::AutoCheckBox)
            fields.push_back(&c);
        if (c.IsButton()) buttons.push_back(&c);
    }
    while (!dialog.Closed()) {
        std::fprintf(out_, "\n== %s ==\n", t.caption.c_str());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const DialogControl& c = *fields[i];
            if (c.kind == ControlKind::Edit)
                std::fprintf(out_, "  %zu. %s [%s]\n", i + 1, ControlLabel(t, c.id).c_str(),
                             dialog.ControlText(c.id).c_str());
            else
                std::fprintf(out_, "  %zu. [%c] %s\n", i + 1,
                             dialog.CheckState(c.id) == 1 ? 'x' : ' ', Plain(c.text).c_str());
        }
        std::string keys;
        for (const DialogControl* b : buttons) {
            const std::string name = Plain(b->text);
            keys += ", " +
                    std::string(1, static_cast<char>(std::tolower(name.empty() ? '?' : name[0]))) +
                    " = " + name;
        }
        std::fprintf(out_, "Field number to change%s: ", keys.c_str());
        std::string line;
        // Returning without a press leaves last_.confirmed false, and the caller counts it as
        // Cancel.
        if (!ReadLine(&line)) {  // the end of input closes the dialog as Cancel
            record();
            return true;
        }
        line = Lower(Trimmed(line));
        // Unlike in MessageBox, an empty line presses nothing; the form is just shown again.
        if (line.empty()) continue;
        bool pressed = false;
        // Buttons are tried before field numbers, in template order. If two share an initial, the
        // letter presses the first and the other needs its full name.
        for (const DialogControl* b : buttons) {
            const std::string name = Lower(Plain(b->text));
            if (line == name || (line.size() == 1 && !name.empty() && line[0] == name[0])) {
                // Recorded before the press, while the dialog is still open. If OK is refused the
                // loop goes on, and the next press or end of input overwrites these values.
                record();
                if (dialog.Press(b->id) && b->id == IDOK) last_.confirmed = true;
                pressed = true;
                break;
            }
        }
        if (pressed) continue;
        char* end = nullptr;
        const long n = std::strtol(line.c_str(), &end, 10);
        // Rejects trailing characters ("2x") and, with three fields, 0 and 4. The test n < 1 must
        // come before the cast, which would turn a negative number into a huge one. A number too
        // large for long is clamped by strtol and fails the upper bound.
        if (*end != '\0' || n < 1 || std::size_t(n) > fields.size()) {
            std::fprintf(out_, "No such field: %s\n", line.c_str());
            continue;
        }
        const DialogControl& c = *fields[std::size_t(n - 1)];
        if (c.kind == ControlKind::AutoCheckBox) {
            dialog.SetCheckState(c.id, dialog.CheckState(c.id) == 1 ? 0 : 1);
            continue;
        }
        std::fprintf(out_, "%s ", ControlLabel(t, c.id).c_str());
        std::string value;
        // Input ending here leaves the edit box with its old text, and that is what gets recorded.
        if (!ReadLine(&value)) {
            record();
            return true;
        }
        // An empty answer clears the box rather than keeping its text. The value is not validated
        // until OK is pressed.
        dialog.SetControlText(c.id, Trimmed(value));
    }
    return true;
}

void TerminalUiProvider::DebugOutput(std::string_view text) {
    // Written by length, since a string_view need not end in a zero.
    if (debug_) std::fwrite(text.data(), 1, text.size(), debug_);
}

}  // namespace platform
