// A C++ UiProvider as the component interface the runtime installs, and the running dialog it
// is handed, seen through the C++ ModalDialog view.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/UiServices.h"
#include "runtime/Object.h"

namespace platform {

namespace {

// The dialog a provider runs, through its component interface: the template is read once, the
// controls are asked each time.
class ModalDialogView final : public ModalDialog {
public:
    // The view keeps only a reference, so the dialog must outlive it. When GetInfo fails the
    // constructor leaves early, and the view has an empty template and owner 0.
    explicit ModalDialogView(IZmModalDialog& dialog) : dialog_(dialog) {
        ZmDialogInfo info{};
        if (dialog.GetInfo(&info) != S_OK) return;
        t_.caption = info.caption ? info.caption : "";
        t_.x = info.x;
        t_.y = info.y;
        t_.width = info.width;
        t_.height = info.height;
        t_.fontPoints = info.fontPoints;
        t_.fontWeight = info.fontWeight;
        t_.fontItalic = info.fontItalic != 0;
        t_.fontFace = info.fontFace ? info.fontFace : "";
        // The reported count is capped at kMaxDialogControls, so a wrong count cannot make the
        // template grow without bound. A failing GetControl ends the loop but keeps the controls
        // already read.
        for (std::int32_t i = 0; i < info.controlCount && i < std::int32_t(kMaxDialogControls);
             ++i) {
            ZmDialogControl c{};
            if (dialog.GetControl(i, &c) != S_OK) break;
            // Kinds outside the known range are skipped, because the cast to ControlKind below
            // does no checking of its own.
            if (c.kind < ZM_CONTROL_DEFPUSHBUTTON || c.kind > ZM_CONTROL_AUTOCHECKBOX) continue;
            DialogControl control;
            control.id = c.id;
            control.kind = ControlKind(c.kind);
            control.text = c.text ? c.text : "";
            control.x = c.x;
            control.y = c.y;
            control.width = c.width;
            control.height = c.height;
            SetStyleBits(control, c.style);
            t_.controls.push_back(std::move(control));
        }
        owner_ = 0;
        dialog.GetOwner(&owner_);
    }

    const DialogTemplate& Template() const override { return t_; }
    HWND Owner() const override { return owner_; }
    // The dialog hands back a string in task memory: it is copied, then released here. A failed
    // call gives an empty string, which a caller cannot tell from a control with no text.
    std::string ControlText(int id) const override {
        char* text = nullptr;
        std::string result;
        if (dialog_.GetControlText(id, &text) == S_OK && text) result = text;
        CoTaskMemFree(text);
        return result;
    }
    bool SetControlText(int id, std::string_view text) override {
        // A string_view need not end in a zero, so a terminated copy is made for the call.
        return dialog_.SetControlText(id, std::string(text).c_str()) == S_OK;
    }
    int CheckState(int id) const override {
        // Starting at -1 means a failed call reads as "not a check box" rather than as unticked.
        std::int32_t state = -1;
        return dialog_.GetCheckState(id, &state) == S_OK ? state : -1;
    }
    bool SetCheckState(int id, int state) override {
        return dialog_.SetCheckState(id, state) == S_OK;
    }
    // False covers both a failed call and a dialog that stays open, for example after OK with a
    // refused value.
    bool Press(int id) override {
        BOOL closed = 0;
        return dialog_.Press(id, &closed) == S_OK && closed != 0;
    }
    bool Closed() const override {
        BOOL closed = 0;
        return dialog_.IsClosed(&closed) == S_OK && closed != 0;
    }
    int FocusControl() const override {
        std::int32_t id = 0;
        return dialog_.GetFocusControl(&id) == S_OK ? id : 0;
    }

private:
    IZmModalDialog& dialog_;
    DialogTemplate t_;
    HWND owner_ = 0;
};

// Pairs of zero-terminated strings, display text then pattern, ended by an empty string.
std::vector<FileFilter> ParseFilters(const char* list) {
    std::vector<FileFilter> filters;
    if (!list) return filters;
    // Each step skips a string and its zero. For "Maps\0*.bmp\0\0" the text moves the pointer by 5
    // and the pattern by 6, which lands on the empty string that ends the loop. An empty display
    // text therefore ends the list even if a pattern follows it.
    while (*list) {
        FileFilter f;
        f.text = list;
        list += f.text.size() + 1;
        f.pattern = list;
        list += f.pattern.size() + 1;
        filters.push_back(std::move(f));
    }
    return filters;
}

// The receiver frees the copy with CoTaskMemFree. Null means the allocation failed.
char* CopyToTaskMemory(const std::string& text) {
    auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The adapters this copy of the platform code made, so it knows its own C++ providers again
// (another copy's adapter may have another layout: it is never looked into).
struct Adapters {
    std::mutex lock;
    // Addresses only, holding no references; an entry lasts from FinalConstruct to the adapter's
    // destructor.
    std::unordered_set<const IZmUiProvider*> live;
};
Adapters& OwnAdapters() {
    static Adapters* const adapters = new Adapters;  // adapters may go while the process ends
    return *adapters;
}

class UiProviderAdapter final : public com::Object<UiProviderAdapter, IZmUiProvider> {
public:
    // Not owned. WrapUiProvider sets it right after Make, and the methods below use it without a
    // null test.
    UiProvider* provider = nullptr;

    // Inserting may allocate and throw. Reporting that as a failure avoids an adapter that
    // WrappedUiProvider would not recognise.
    HRESULT FinalConstruct() noexcept {
        try {
            Adapters& a = OwnAdapters();
            std::lock_guard guard(a.lock);
            a.live.insert(this);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // The entry must go with the object, or a later provider at the same address would be taken
    // for one of ours.
    ~UiProviderAdapter() {
        Adapters& a = OwnAdapters();
        std::lock_guard guard(a.lock);
        a.live.erase(this);
    }

    // The interface methods are noexcept, so an exception from the C++ provider would end the
    // process if it were not turned into an HRESULT here. The output is cleared before anything
    // can fail, so the caller may free it whatever the result.
    HRESULT OpenFile(const ZmOpenFileRequest* request, char** path) noexcept override {
        if (!path) return E_POINTER;
        *path = nullptr;
        if (!request) return E_INVALIDARG;
        try {
            OpenFileName r;
            r.owner = request->owner;
            r.filters = ParseFilters(request->filters);
            r.filterIndex = request->filterIndex;
            r.file = request->initialFile ? request->initialFile : "";
            r.maxFile = request->maxFile;
            r.initialDir = request->initialDir ? request->initialDir : "";
            r.title = request->title ? request->title : "";
            r.flags = request->flags;
            std::string chosen;
            // S_FALSE stands for a cancelled dialog as well as for one that could not be shown.
            if (!provider->OpenFile(r, chosen)) return S_FALSE;
            *path = CopyToTaskMemory(chosen);
            return *path ? S_OK : E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT MessageBox(ZM_HWND owner, const char* text, const char* caption, std::uint32_t type,
                       std::int32_t* button) noexcept override {
        if (!button) return E_POINTER;
        *button = 0;
        try {
            MessageBoxRequest r{owner, text ? text : "", caption ? caption : "", type};
            *button = provider->MessageBox(r);
            // Button 0 means no box could be shown, so it becomes a failure code instead of an
            // answer.
            return *button != 0 ? S_OK : E_NOTIMPL;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT RunDialog(IZmModalDialog* dialog) noexcept override {
        if (!dialog) return E_POINTER;
        try {
            // The view lives only for this call, so the provider must not keep a reference to it.
            // S_OK says that the dialog was shown, not which button closed it.
            ModalDialogView view(*dialog);
            return provider->RunDialog(view) ? S_OK : E_NOTIMPL;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT DebugOutput(const char* text) noexcept override {
        if (!text) return E_POINTER;
        try {
            provider->DebugOutput(text);
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
};

}  // namespace

com::ComPtr<IZmUiProvider> WrapUiProvider(UiProvider& provider) {
    UiProviderAdapter* adapter = nullptr;
    if (UiProviderAdapter::Make(&adapter) != S_OK) return nullptr;
    adapter->provider = &provider;
    // Adopt takes over the reference that Make handed out, without adding another.
    return com::ComPtr<IZmUiProvider>::Adopt(adapter);
}

UiProvider* WrappedUiProvider(IZmUiProvider* provider) {
    if (!provider) return nullptr;
    Adapters& a = OwnAdapters();
    std::lock_guard guard(a.lock);
    // The cast below is valid only for an adapter found in the set. The lock stays held while its
    // provider is read, since the destructor needs the same lock to remove the entry.
    if (!a.live.count(provider)) return nullptr;
    return static_cast<UiProviderAdapter*>(provider)->provider;
}

UiProvider* InstallUiProvider(UiProvider* provider) {
    com::ComPtr<IZmUiProvider> adapter;
    if (provider) adapter = WrapUiProvider(*provider);
    // Holding the previous provider's reference until the lookup is done matters: released
    // earlier, its adapter could be destroyed and gone from the set. The C++ provider returned is
    // not owned by the adapter, so it outlives that release.
    auto previous = com::ComPtr<IZmUiProvider>::Adopt(ZmSetUiProvider(adapter.get()));
    return WrappedUiProvider(previous.get());
}

UiProvider* InstalledUiProvider() {
    // The reference taken here keeps the adapter alive during the lookup, even if another thread
    // installs a different provider meanwhile.
    auto current = com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider());
    return WrappedUiProvider(current.get());
}

}  // namespace platform
