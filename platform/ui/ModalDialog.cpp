// Data exchange and the modal loop of dialog templates.
#include "platform/ui/ModalDialog.h"

#include <charconv>
#include <cmath>

namespace platform {

namespace {

// Strips spaces and tabs only and returns a view into the caller's characters, empty if there is
// nothing else.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text (around blanks) must be one number; a leading '+' is allowed.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
    text = Trim(text);
    // from_chars takes no leading plus, so it is removed here: "+5" is read as "5". In "+-5" the
    // plus stays and makes the parse fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    T parsed{};
    const auto [end, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc{} || end != last) return false;
    // from_chars also reads words such as "inf" and "nan", which are not wanted as numbers.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// For floating types precision counts significant digits, not decimals: at 6, 0.5 gives "0.5" and
// 1234567 gives "1.23457e+06". Integers ignore it.
template <class T>
std::string FormatNumber(T value, int precision) {
    char buffer[64];
    std::to_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                          precision);
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

}  // namespace

// Searches from the back, so if two controls feed one variable, the check sees the value that
// Commit will store last. Null means no control was read for the variable in this exchange.
const DataExchange::Pending* DataExchange::PendingFor(const void* variable) const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->variable == variable) return &*it;
    return nullptr;
}

// The first refusal stands, because the other exchange calls return at once when failed_ is set.
// Dropping the queue leaves all the variables as they were.
void DataExchange::Refuse(int control, std::string message) {
    failed_ = true;
    failedControl_ = control;
    message_ = std::move(message);
    pending_.clear();
}

// Loading writes the variable into the control's text. Saving parses the text and only queues the
// store, so the variable keeps its old value until Commit and must live until then. An id with no
// text entry is passed over.
void DataExchange::Text(int id, float& value) {
    if (failed_) return;
    auto it = controls_.texts.find(id);
    if (it == controls_.texts.end()) return;
    if (!saving_) {
        it->second = FormatNumber(value, 6);
        return;
    }
    float parsed = 0;
    if (!ParseNumber(it->second, parsed)) return Refuse(id, "Enter a number.");
    pending_.push_back({&value, id, parsed, {}, [&value, parsed] { value = parsed; }});
}

void DataExchange::Text(int id, double& value) {
    if (failed_) return;
    auto it = controls_.texts.find(id);
    if (it == controls_.texts.end()) return;
    if (!saving_) {
        // Fifteen digits are what a double carries reliably in decimal, so 0.1 shows as "0.1" with
        // no rounding tail.
        it->second = FormatNumber(value, 15);
        return;
    }
    double parsed = 0;
    if (!ParseNumber(it->second, parsed)) return Refuse(id, "Enter a number.");
    pending_.push_back({&value, id, parsed, {}, [&value, parsed] { value = parsed; }});
}

void DataExchange::Text(int id, int& value) {
    if (failed_) return;
    auto it = controls_.texts.find(id);
    if (it == controls_.texts.end()) return;
    if (!saving_) {
        it->second = FormatNumber(value, 0);
        return;
    }
    int parsed = 0;
    // "3.5" is refused, as the parse stops at the point, and so is a number that does not fit an
    // int.
    if (!ParseNumber(it->second, parsed)) return Refuse(id, "Enter a whole number.");
    pending_.push_back(
        {&value, id, static_cast<double>(parsed), {}, [&value, parsed] { value = parsed; }});
}

void DataExchange::Text(int id, std::string& value) {
    if (failed_) return;
    auto it = controls_.texts.find(id);
    if (it == controls_.texts.end()) return;
    if (!saving_) {
        it->second = value;
        return;
    }
    std::string text = it->second;
    pending_.push_back({&value, id, 0, text, [&value, text] { value = text; }});
}

void DataExchange::Check(int id, int& value) {
    if (failed_) return;
    auto it = controls_.checks.find(id);
    if (it == controls_.checks.end()) return;
    if (!saving_) {
        it->second = value != 0 ? 1 : 0;
        return;
    }
    const int state = it->second;
    pending_.push_back(
        {&value, id, static_cast<double>(state), {}, [&value, state] { value = state; }});
}

// Must follow the Text call for the same variable, because it tests the queued number: with 5
// stored and 200 typed, a range of 0 to 100 refuses the 200. With nothing queued it tests the
// variable itself and reports control 0. Both limits are allowed values.
void DataExchange::MinMax(float& value, float min, float max) {
    if (!saving_ || failed_) return;
    const Pending* p = PendingFor(&value);
    const double v = p ? p->number : value;
    if (v < min || v > max)
        Refuse(p ? p->control : 0,
               "Enter a number from " + FormatNumber(min, 6) + " to " + FormatNumber(max, 6) + ".");
}

void DataExchange::MinMax(double& value, double min, double max) {
    if (!saving_ || failed_) return;
    const Pending* p = PendingFor(&value);
    const double v = p ? p->number : value;
    if (v < min || v > max)
        Refuse(p ? p->control : 0, "Enter a number from " + FormatNumber(min, 15) + " to " +
                                       FormatNumber(max, 15) + ".");
}

void DataExchange::MinMax(int& value, int min, int max) {
    if (!saving_ || failed_) return;
    const Pending* p = PendingFor(&value);
    const double v = p ? p->number : value;
    if (v < min || v > max)
        Refuse(p ? p->control : 0, "Enter a whole number from " + std::to_string(min) + " to " +
                                       std::to_string(max) + ".");
}

void DataExchange::MaxChars(std::string& value, std::size_t count) {
    if (!saving_ || failed_) return;
    const Pending* p = PendingFor(&value);
    const std::string& v = p ? p->text : value;
    if (v.size() > count)
        Refuse(p ? p->control : 0, "Enter no more than " + std::to_string(count) + " characters.");
}

// Runs the stores in the order they were queued. Since a refusal anywhere prevents this, either
// all the variables are updated or none is.
void DataExchange::Commit() {
    if (failed_) return;
    for (Pending& p : pending_) p.store();
    pending_.clear();
}

// ---- the modal loop ---------------------------------------------------------------------------

namespace {

// Longest text an edit box takes.
constexpr std::size_t kMaxEditText = 32767;

// Holds the dialog's state while CurrentUiProvider().RunDialog drives it through the ModalDialog
// interface. The template and the dialog object are kept by reference and must outlive it.
class Runner final : public ModalDialog {
public:
    Runner(const DialogTemplate& t, DialogClass& dialog, HWND owner)
        : t_(t), dialog_(dialog), owner_(owner) {
        for (const DialogControl& c : t.controls) {
            // Controls with -1 would all share one key, so they get no entry and data exchange
            // cannot reach them.
            if (c.id == -1) continue;
            if (c.kind == ControlKind::AutoCheckBox)
                values_.checks[c.id] = 0;
            else
                values_.texts[c.id] = c.text;
        }
        for (const DialogControl& c : t.controls)
            if (c.Has("TABSTOP") && !c.Has("DISABLED")) {
                focus_ = c.id;
                break;
            }
    }

    // Replaces the template's initial texts and check states with the dialog's variables; it has
    // to run before the dialog is shown.
    void Open() {
        DataExchange load(values_, false);
        dialog_.DoDataExchange(load);
    }

    const DialogTemplate& Template() const override { return t_; }
    HWND Owner() const override { return owner_; }
    bool Closed() const override { return closed_; }
    int FocusControl() const override { return focus_; }
    // A dialog whose run ends without Press closing it counts as cancelled.
    int Result() const { return closed_ ? result_ : IDCANCEL; }

    std::string ControlText(int id) const override {
        const auto it = values_.texts.find(id);
        if (it != values_.texts.end()) return it->second;
        // Reached for check boxes, whose captions are not in values_, and for -1, where Find gives
        // the first such control.
        const DialogControl* c = t_.Find(id);
        return c ? c->text : std::string();
    }

    bool SetControlText(int id, std::string_view text) override {
        const DialogControl* c = Usable(id);
        if (!c || c->kind != ControlKind::Edit || text.size() > kMaxEditText) return false;
        values_.texts[id] = std::string(text);
        focus_ = id;
        return true;
    }

    int CheckState(int id) const override {
        const auto it = values_.checks.find(id);
        return it == values_.checks.end() ? -1 : it->second;
    }

    bool SetCheckState(int id, int state) override {
        const DialogControl* c = Usable(id);
        if (!c || c->kind != ControlKind::AutoCheckBox || (state != 0 && state != 1)) return false;
        values_.checks[id] = state;
        focus_ = id;
        return true;
    }

    // Returns true once the dialog is closed. OK first lets DoDataExchange queue and check
    // everything, then commits, then closes; a refusal or an exception leaves the dialog open for
    // another try.
    bool Press(int id) override {
        if (closed_) return true;
        // Tested before Usable, so cancelling works even if the template has no such button or has
        // it disabled.
        if (id == IDCANCEL) return Close(IDCANCEL);  // also the Escape key and the close box
        const DialogControl* c = Usable(id);
        if (!c || !c->IsButton()) return false;
        focus_ = id;
        if (id != IDOK) return false;  // no other button has a handler
        DataExchange save(values_, true);
        try {
            dialog_.DoDataExchange(save);
        } catch (...) {
            // Commit has not been reached, so the queued values are dropped with save.
            return false;
        }
        if (save.Failed()) {
            MessageBoxA(owner_, save.FailureMessage(), kApplicationCaption,
                        MB_OK | MB_ICONEXCLAMATION);
            // Control 0 means the refused value came from no control, so the focus stays on the
            // button.
            if (save.FailedControl() != 0) focus_ = save.FailedControl();
            return false;
        }
        // Has to come before Close, so that the variables hold the entered values when DoModal
        // returns IDOK.
        save.Commit();
        return Close(IDOK);
    }

private:
    // Gate for user input: null after closing, for -1, and for a missing or disabled control.
    const DialogControl* Usable(int id) const {
        if (closed_ || id == -1) return nullptr;
        const DialogControl* c = t_.Find(id);
        return c && !c->Has("DISABLED") ? c : nullptr;
    }
    bool Close(int result) {
        closed_ = true;
        result_ = result;
        return true;
    }

    const DialogTemplate& t_;
    DialogClass& dialog_;
    HWND owner_;
    ControlValues values_;
    int focus_ = 0;
    bool closed_ = false;
    int result_ = IDCANCEL;
};

}  // namespace

// Returns IDOK or IDCANCEL, or -1 if the dialog could not be run or an exception came up,
// including one from loading the values. An owner of 0 is replaced by the main window.
int DoModal(const DialogTemplate& dialogTemplate, DialogClass& dialog, HWND owner) {
    try {
        if (owner == 0) owner = GetMainWindow();
        Runner runner(dialogTemplate, dialog, owner);
        runner.Open();
        if (!CurrentUiProvider().RunDialog(runner)) return -1;
        return runner.Result();
    } catch (...) {
        return -1;
    }
}

}  // namespace platform
