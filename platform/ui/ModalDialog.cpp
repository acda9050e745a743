// Data exchange and the modal loop of dialog templates.
#include "platform/ui/ModalDialog.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace platform {

namespace {

// Moves values between a dialog's controls and the variables of its dialog class, and runs the
// dialog through a UI provider. DoModal makes a RunningDialog, fills it with Start, passes it to
// the provider and takes the result from Finish. DataExchange serves both directions: loading
// writes variables into the control values, saving parses and checks those values into a pending
// list that Commit stores only if nothing was refused. The provider reads and changes the control
// values through RunningDialog, and pressing OK starts the save.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text (around blanks) must be one number; a leading '+' is allowed.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
    text = Trim(text);
    // from_chars takes no leading '+', so one is removed here. In "+-5" and "++5" it stays, and
    // the parse then fails, as it does for a lone "+".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    T parsed{};
    const auto [end, ec] = std::from_chars(first, last, parsed);
    // Refuses both a number too large for T and trailing characters, such as "12abc".
    if (ec != std::errc{} || end != last) return false;
    // from_chars also reads words such as "inf" and "nan", which are no use as a dialog value.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// For floating types precision counts significant digits, so 0.1f with 6 gives "0.1" and not its
// binary rounding. Whole numbers ignore it.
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

// Searches from the newest entry, so a variable exchanged twice is checked against the value that
// Commit will leave in it. The pointer is good only until pending_ changes.
const DataExchange::Pending* DataExchange::PendingFor(const void* variable) const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->variable == variable) return &*it;
    return nullptr;
}

// Dropping the pending values makes a save all or nothing: one refused field leaves the variables
// of the other fields unchanged.
void DataExchange::Refuse(int control, std::string message) {
    failed_ = true;
    failedControl_ = control;
    message_ = std::move(message);
    pending_.clear();
}

// Like the other exchange methods, this copies variable to control when loading and queues control
// to variable when saving. The variable must live until Commit, because the queued store holds a
// reference to it.
void DataExchange::Text(int id, float& value) {
    // After a refusal the remaining calls do nothing, so the first message and control are the
    // ones reported.
    if (failed_) return;
    auto it = controls_.texts.find(id);
    // An id without a text entry, such as a check box or a control not in the template, is skipped
    // in both directions.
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
        // Fifteen significant digits are what a double can hold without changing the decimal text.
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
    // "2.5" is refused, since parsing an int stops at the point and leaves characters over.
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
    // The text is copied, so the queued value does not depend on the control values after this
    // call.
    std::string text = it->second;
    pending_.push_back({&value, id, 0, text, [&value, text] { value = text; }});
}

void DataExchange::Check(int id, int& value) {
    if (failed_) return;
    auto it = controls_.checks.find(id);
    if (it == controls_.checks.end()) return;
    if (!saving_) {
        // Any nonzero variable shows as checked; saving stores the box's own 0 or 1.
        it->second = value != 0 ? 1 : 0;
        return;
    }
    const int state = it->second;
    pending_.push_back(
        {&value, id, static_cast<double>(state), {}, [&value, state] { value = state; }});
}

// Must come after the Text call for the same variable. The variable still holds its old value at
// that time, so the limit is tested on the pending one.
void DataExchange::MinMax(float& value, float min, float max) {
    if (!saving_ || failed_) return;
    const Pending* p = PendingFor(&value);
    // With 5 in the variable and 200 typed, this reads 200, and a range of 0 to 100 refuses it.
    // Without a pending entry it tests the variable itself and reports control 0, meaning none.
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
    // The reference may point into pending_, which Refuse clears, so v must not be used after that
    // call.
    const std::string& v = p ? p->text : value;
    if (v.size() > count)
        Refuse(p ? p->control : 0, "Enter no more than " + std::to_string(count) + " characters.");
}

// Stores run in the order of the exchange calls, so for a variable queued twice the later value
// stays, the same one PendingFor finds.
void DataExchange::Commit() {
    if (failed_) return;
    for (Pending& p : pending_) p.store();
    pending_.clear();
}

// ---- the modal loop ---------------------------------------------------------------------------

namespace {

// Longest text an edit box takes.
constexpr std::size_t kMaxEditText = 32767;

// GetControl casts a kind straight to the provider's number, which is right only while the two
// lists agree.
static_assert(int(ControlKind::DefPushButton) == ZM_CONTROL_DEFPUSHBUTTON &&
                  int(ControlKind::PushButton) == ZM_CONTROL_PUSHBUTTON &&
                  int(ControlKind::Edit) == ZM_CONTROL_EDIT &&
                  int(ControlKind::Static) == ZM_CONTROL_STATIC &&
                  int(ControlKind::AutoCheckBox) == ZM_CONTROL_AUTOCHECKBOX,
              "a provider's control kinds are the template's");

// The running dialog a provider is handed. It keeps its own copy of the template, so what it
// answers stays valid while a provider holds it; once DoModal returns it is closed and no longer
// reaches the dialog class.
class RunningDialog final : public com::Object<RunningDialog, IZmModalDialog> {
public:
    // Fills the controls from the template and the dialog's variables.
    void Start(const DialogTemplate& t, DialogClass& dialog, HWND owner) {
        std::lock_guard guard(lock_);
        t_ = t;
        dialog_ = &dialog;
        owner_ = owner;
        // Check boxes start at 0 and other controls at their template text. Controls with id -1
        // get no entry, since nothing can address them.
        for (const DialogControl& c : t_.controls) {
            if (c.id == -1) continue;
            if (c.kind == ControlKind::AutoCheckBox)
                values_.checks[c.id] = 0;
            else
                values_.texts[c.id] = c.text;
        }
        // The first enabled tab stop in template order gets the focus; with none, focus_ stays 0.
        for (const DialogControl& c : t_.controls)
            if (c.Has("TABSTOP") && !c.Has("DISABLED")) {
                focus_ = c.id;
                break;
            }
        // Must follow the filling above, because an exchange only touches entries that exist. A
        // loaded variable replaces the text from the template.
        DataExchange load(values_, false);
        dialog_->DoDataExchange(load);
    }

    // Closes the dialog for good; the button that closed it (IDCANCEL when none did).
    int Finish() noexcept {
        // Waits for a Press still running on another thread. Once the lock is released, closed_
        // turns later presses away before they reach the cleared dialog_.
        std::lock_guard guard(lock_);
        const int result = closed_ ? result_ : IDCANCEL;
        closed_ = true;
        dialog_ = nullptr;
        return result;
    }

    // The caption and font face pointers belong to this object's template copy. The caller must
    // not free them, and they last as long as it holds the dialog.
    HRESULT GetInfo(ZmDialogInfo* info) noexcept override {
        if (!info) return E_POINTER;
        std::lock_guard guard(lock_);
        *info = ZmDialogInfo{t_.caption.c_str(),
                             t_.x,
                             t_.y,
                             t_.width,
                             t_.height,
                             t_.fontPoints,
                             t_.fontWeight,
                             t_.fontItalic ? 1 : 0,
                             t_.fontFace.c_str(),
                             std::int32_t(t_.controls.size())};
        return S_OK;
    }

    // The index follows template order. The text given here is the template's; what the user has
    // typed comes from GetControlText.
    HRESULT GetControl(std::int32_t index, ZmDialogControl* control) noexcept override {
        if (!control) return E_POINTER;
        std::lock_guard guard(lock_);
        if (index < 0 || std::size_t(index) >= t_.controls.size()) return E_INVALIDARG;
        const DialogControl& c = t_.controls[std::size_t(index)];
        *control = ZmDialogControl{
            c.id, std::int32_t(c.kind), StyleBits(c), c.text.c_str(), c.x, c.y, c.width, c.height};
        return S_OK;
    }

    // Needs no lock: owner_ is written only in Start, before the provider gets the dialog.
    HRESULT GetOwner(ZM_HWND* owner) noexcept override {
        if (!owner) return E_POINTER;
        *owner = owner_;
        return S_OK;
    }

    // The text is a new CoTaskMemAlloc block that the caller frees with CoTaskMemFree. On the
    // failures after the pointer check *text is null.
    HRESULT GetControlText(std::int32_t id, char** text) noexcept override {
        if (!text) return E_POINTER;
        *text = nullptr;
        std::lock_guard guard(lock_);
        // The current value comes first, then the template text, which is how a check box gives
        // its label. An id of -1 is kept from Find, which would return the first unaddressed
        // control.
        const std::string* value = nullptr;
        if (const auto it = values_.texts.find(id); it != values_.texts.end())
            value = &it->second;
        else if (const DialogControl* c = id == -1 ? nullptr : t_.Find(id))
            value = &c->text;
        if (!value) return E_INVALIDARG;
        *text = static_cast<char*>(CoTaskMemAlloc(value->size() + 1));
        if (!*text) return E_OUTOFMEMORY;
        std::memcpy(*text, value->c_str(), value->size() + 1);
        return S_OK;
    }

    // Only an enabled edit box of a dialog still open can be changed. The value is not parsed or
    // checked here; that waits for OK.
    HRESULT SetControlText(std::int32_t id, const char* text) noexcept override {
        if (!text) return E_POINTER;
        std::lock_guard guard(lock_);
        if (closed_) return E_UNEXPECTED;
        const DialogControl* c = Usable(id);
        const std::string_view typed(text);
        if (!c || c->kind != ControlKind::Edit || typed.size() > kMaxEditText) return E_INVALIDARG;
        // The method is noexcept, so a failed allocation has to become a result code here.
        try {
            values_.texts[id] = std::string(typed);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        focus_ = id;
        return S_OK;
    }

    HRESULT GetCheckState(std::int32_t id, std::int32_t* state) noexcept override {
        if (!state) return E_POINTER;
        std::lock_guard guard(lock_);
        const auto it = values_.checks.find(id);
        if (it == values_.checks.end()) return E_INVALIDARG;
        *state = it->second;
        return S_OK;
    }

    HRESULT SetCheckState(std::int32_t id, std::int32_t state) noexcept override {
        std::lock_guard guard(lock_);
        if (closed_) return E_UNEXPECTED;
        const DialogControl* c = Usable(id);
        if (!c || c->kind != ControlKind::AutoCheckBox || (state != 0 && state != 1))
            return E_INVALIDARG;
        // Start made an entry for each check box with an id, so this only overwrites one and needs
        // no handler for a failed allocation.
        values_.checks[id] = state;
        focus_ = id;
        return S_OK;
    }

    // The refusal of a value is shown after the dialog's lock is let go, so a provider's
    // message box may look at the dialog from any thread.
    HRESULT Press(std::int32_t id, BOOL* closed) noexcept override {
        if (!closed) return E_POINTER;
        *closed = 0;
        std::string refusal;
        {
            std::lock_guard guard(lock_);
            // A press that arrives after closing is no error: the caller just learns that the
            // dialog is closed.
            if (closed_) return *closed = 1, S_OK;
            // Tested before Usable, so cancelling works even if the template has no IDCANCEL
            // control or a disabled one. No variable is stored.
            if (id == IDCANCEL) return *closed = Close(IDCANCEL), S_OK;  // also Escape, close box
            const DialogControl* c = Usable(id);
            if (!c || !c->IsButton()) return E_INVALIDARG;
            focus_ = id;
            if (id != IDOK) return S_OK;  // no other button has a handler
            try {
                // Runs the same DoDataExchange as Start, now in the saving direction. The
                // variables change only in Commit, after every check has passed.
                DataExchange save(values_, true);
                dialog_->DoDataExchange(save);
                if (!save.Failed()) {
                    save.Commit();
                    return *closed = Close(IDOK), S_OK;
                }
                // Control 0 means the refusal belongs to no control, so the focus stays on the OK
                // button.
                if (save.FailedControl() != 0) focus_ = save.FailedControl();
                // Copied out because save ends with this block, before the message is shown.
                refusal = save.FailureMessage();
            } catch (...) {
                return E_OUTOFMEMORY;
            }
        }
        MessageBoxA(owner_, refusal, kApplicationCaption, MB_OK | MB_ICONEXCLAMATION);
        // *closed is still 0 here, so the provider keeps the dialog up for the user to correct the
        // value.
        return S_OK;
    }

    HRESULT IsClosed(BOOL* closed) noexcept override {
        if (!closed) return E_POINTER;
        std::lock_guard guard(lock_);
        *closed = closed_ ? 1 : 0;
        return S_OK;
    }

    HRESULT GetFocusControl(std::int32_t* id) noexcept override {
        if (!id) return E_POINTER;
        std::lock_guard guard(lock_);
        *id = focus_;
        return S_OK;
    }

private:
    // Gives null for a closed dialog, an id of -1, an unknown id or a disabled control. The caller
    // holds lock_.
    const DialogControl* Usable(int id) const {
        if (closed_ || id == -1) return nullptr;
        const DialogControl* c = t_.Find(id);
        return c && !c->Has("DISABLED") ? c : nullptr;
    }
    // Returns 1 so that Press can close and set *closed in one step. The caller holds lock_.
    BOOL Close(int result) {
        closed_ = true;
        result_ = result;
        return 1;
    }

    // A provider may work the dialog from a thread of its own.
    std::recursive_mutex lock_;
    DialogTemplate t_;
    DialogClass* dialog_ = nullptr;
    HWND owner_ = 0;
    ControlValues values_;
    int focus_ = 0;
    bool closed_ = false;
    int result_ = IDCANCEL;
};

}  // namespace

// Returns the id of the button that closed the dialog, or -1 when it could not be made or run. The
// template is copied in Start, but dialog itself must stay alive until this returns.
int DoModal(const DialogTemplate& dialogTemplate, DialogClass& dialog, HWND owner) {
    try {
        if (owner == 0) owner = GetMainWindow();
        RunningDialog* made = nullptr;
        if (RunningDialog::Make(&made) != S_OK) return -1;
        const auto running = com::ComPtr<RunningDialog>::Adopt(made);
        running->Start(dialogTemplate, dialog, owner);
        const auto provider = com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider());
        // With no provider there is nothing to show the dialog, and E_NOTIMPL turns into -1 below.
        const HRESULT hr = provider ? provider->RunDialog(running.get()) : E_NOTIMPL;
        // Called before hr is looked at, so the dialog is cut off from its class even when the
        // provider failed and still holds a reference. A failed hr gives -1 whatever button was
        // pressed.
        const int result = running->Finish();
        return FAILED(hr) ? -1 : result;
    } catch (...) {
        return -1;
    }
}

}  // namespace platform
