// The bridge from the library's platform::UiProvider calls to an IZmUiProvider: requests in
// C form, and the running dialog as an IZmModalDialog over platform::ModalDialog.
#include "studio/LibraryUiBridge.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/DialogTemplate.h"
#include "runtime/Object.h"

namespace zmstudio {

namespace {

// Copies the terminator too, so "OK" takes 3 bytes. The receiver frees the result with
// CoTaskMemFree; null means the allocation was refused.
char* TaskCopy(const std::string& s) {
    char* out = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Turns a control's style words into the interface's bits; words outside the table are ignored. A
// control with VISIBLE and TABSTOP gets those two bits combined.
std::uint32_t StyleBits(const platform::DialogControl& c) {
    static const struct {
        const char* word;
        std::uint32_t bit;
    } kWords[] = {{"VISIBLE", ZM_STYLE_VISIBLE}, {"DISABLED", ZM_STYLE_DISABLED},
                  {"TABSTOP", ZM_STYLE_TABSTOP}, {"GROUP", ZM_STYLE_GROUP},
                  {"BORDER", ZM_STYLE_BORDER},   {"AUTOHSCROLL", ZM_STYLE_AUTOHSCROLL},
                  {"LEFT", ZM_STYLE_LEFT},       {"CENTER", ZM_STYLE_CENTER},
                  {"RIGHT", ZM_STYLE_RIGHT}};
    std::uint32_t bits = 0;
    for (const auto& w : kWords)
        if (c.Has(w.word)) bits |= w.bit;
    // The same word means something else among the extended styles: it places the text left of the
    // box, while the ordinary RIGHT in the table maps to ZM_STYLE_RIGHT.
    if (c.extendedStyles.count("RIGHT")) bits |= ZM_STYLE_TEXT_LEFT_OF_BOX;
    return bits;
}

// Presents a running dialog to the provider by forwarding each call to it. The dialog is borrowed,
// not owned, and Attach has to come before any other call because the methods use dialog_ without
// testing it.
class BridgedDialog final : public com::Object<BridgedDialog, IZmModalDialog> {
public:
    static constexpr bool kHoldsModuleLock = false;
    void Attach(platform::ModalDialog* dialog) { dialog_ = dialog; }

    // The caption and font face are pointers to the template's own text, so the caller must not
    // free them, unlike the string from GetControlText.
    HRESULT GetInfo(ZmDialogInfo* info) noexcept override {
        if (!info) return E_POINTER;
        const platform::DialogTemplate& t = dialog_->Template();
        *info = {t.caption.c_str(), t.x,          t.y,
                 t.width,           t.height,     t.fontPoints,
                 t.fontWeight,      t.fontItalic, t.fontFace.c_str(),
                 std::int32_t(t.controls.size())};
        return S_OK;
    }
    HRESULT GetControl(std::int32_t index, ZmDialogControl* control) noexcept override {
        if (!control) return E_POINTER;
        const auto& list = dialog_->Template().controls;
        // The sign is tested before the conversion to an unsigned size. With 5 controls, 0 to 4
        // are accepted, and -1 and 5 give E_INVALIDARG.
        if (index < 0 || std::size_t(index) >= list.size()) return E_INVALIDARG;
        const platform::DialogControl& c = list[std::size_t(index)];
        *control = {c.id,     std::int32_t(c.kind), StyleBits(c), c.text.c_str(), c.x, c.y,
                    c.width, c.height};
        return S_OK;
    }
    HRESULT GetOwner(ZM_HWND* owner) noexcept override {
        if (!owner) return E_POINTER;
        *owner = dialog_->Owner();
        return S_OK;
    }
    // Check boxes are refused here. The result is cleared first, so it is null on each failure
    // after the pointer test. An empty text still yields a one-byte string, which is why null at
    // the end can only mean lack of memory.
    HRESULT GetControlText(std::int32_t id, char** text) noexcept override {
        if (!text) return E_POINTER;
        *text = nullptr;
        const platform::DialogControl* c = dialog_->Template().Find(id);
        if (!c || c->kind == platform::ControlKind::AutoCheckBox) return E_INVALIDARG;
        *text = TaskCopy(dialog_->ControlText(id));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetControlText(std::int32_t id, const char* text) noexcept override {
        // Null is taken as empty text, so it clears the control.
        return dialog_->SetControlText(id, text ? text : "") ? S_OK : E_INVALIDARG;
    }
    HRESULT GetCheckState(std::int32_t id, std::int32_t* state) noexcept override {
        if (!state) return E_POINTER;
        const int s = dialog_->CheckState(id);
        // A negative state is the dialog's sign that the id has no check state; *state is then
        // left untouched.
        if (s < 0) return E_INVALIDARG;
        *state = s;
        return S_OK;
    }
    HRESULT SetCheckState(std::int32_t id, std::int32_t state) noexcept override {
        return dialog_->SetCheckState(id, state) ? S_OK : E_INVALIDARG;
    }
    // Only buttons can be pressed. closed is optional, and it is not written when the id is
    // refused.
    HRESULT Press(std::int32_t id, BOOL* closed) noexcept override {
        const platform::DialogControl* c = dialog_->Template().Find(id);
        if (!c || !c->IsButton()) return E_INVALIDARG;
        const bool now = dialog_->Press(id);
        if (closed) *closed = now ? 1 : 0;
        return S_OK;
    }
    HRESULT IsClosed(BOOL* closed) noexcept override {
        if (!closed) return E_POINTER;
        *closed = dialog_->Closed() ? 1 : 0;
        return S_OK;
    }
    HRESULT GetFocusControl(std::int32_t* id) noexcept override {
        if (!id) return E_POINTER;
        *id = dialog_->FocusControl();
        return S_OK;
    }

private:
    platform::ModalDialog* dialog_ = nullptr;
};

}  // namespace

// path changes only when the provider returns S_OK together with a name; any other result,
// including other success codes, counts as no choice.
bool LibraryUiBridge::OpenFile(const platform::OpenFileName& request, std::string& path) {
    std::string filters;
    for (const platform::FileFilter& f : request.filters) {
        filters += f.text;
        // Added as a character because appending "\0" as a C string would add nothing. A filter
        // with text Text and pattern *.txt becomes Text, NUL, *.txt, NUL, and one more NUL ends
        // the whole list.
        filters.push_back('\0');
        filters += f.pattern;
        filters.push_back('\0');
    }
    filters.push_back('\0');
    // The record borrows pointers from request and filters, so it is valid only while both exist,
    // which covers the call below.
    const ZmOpenFileRequest r{request.owner,        filters.c_str(),
                              request.filterIndex,  request.file.c_str(),
                              request.initialDir.c_str(), request.title.c_str(),
                              request.flags,        std::uint32_t(request.maxFile)};
    char* chosen = nullptr;
    if (provider_->OpenFile(&r, &chosen) != S_OK || !chosen) return false;
    path = chosen;
    // The provider hands over ownership of the string, which must come from the task allocator.
    CoTaskMemFree(chosen);
    return true;
}

// Returns 0 unless the provider answers S_OK, even if it stored a button before failing.
int LibraryUiBridge::MessageBox(const platform::MessageBoxRequest& request) {
    std::int32_t button = 0;
    if (provider_->MessageBox(request.owner, request.text.c_str(), request.caption.c_str(),
                              request.type, &button) != S_OK)
        return 0;
    return button;
}

bool LibraryUiBridge::RunDialog(platform::ModalDialog& dialog) {
    BridgedDialog* bridged = nullptr;
    if (BridgedDialog::Make(&bridged) != S_OK) return false;
    bridged->Attach(&dialog);
    // The provider drives the dialog from inside this call through the bridged object; the
    // reference made above is dropped afterwards whatever the result.
    const HRESULT hr = provider_->RunDialog(bridged);
    bridged->Release();
    return hr == S_OK;
}

void LibraryUiBridge::DebugOutput(std::string_view text) {
    // A string_view need not end in a NUL, so a terminated copy is made; it lasts until the call
    // returns.
    provider_->DebugOutput(std::string(text).c_str());
}

}  // namespace zmstudio
