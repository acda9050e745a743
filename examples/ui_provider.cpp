// A host's user-interface provider in full: an IZmUiProvider that answers the open-file dialog
// with a path it was given, writes message boxes and debug output to standard error and
// answers them with their default button, and works a modal dialog as a user would. It loads a
// still through IStillImage::CreateFromDialog and edits its duration and "Maintain Aspect
// Ratio" through IEditObject::DoProperties, reading nothing from standard input.
// Run `zmhost register` first; usage: ui_provider PICTURE
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ZorvanMedia.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"

namespace {

// The installed kit has no object template: a host's own component writes its three IUnknown
// methods. The runtime holds a reference while the provider is installed.
class HostProvider final : public IZmUiProvider {
public:
    explicit HostProvider(std::string chosen) : chosen_(std::move(chosen)) {}

    HRESULT QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IZmUiProvider) return E_NOINTERFACE;
        *out = static_cast<IZmUiProvider*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++refs_; }
    ULONG Release() noexcept override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // The "user" picks the path given on the command line.
    HRESULT OpenFile(const ZmOpenFileRequest* request, char** path) noexcept override {
        if (!request || !path) return E_POINTER;
        std::printf("open-file dialog '%s' (flags 0x%X, up to %u bytes): %s\n", request->title,
                    unsigned(request->flags), unsigned(request->maxFile), chosen_.c_str());
        if (chosen_.empty()) return S_FALSE;                             // cancelled
        *path = static_cast<char*>(CoTaskMemAlloc(chosen_.size() + 1));  // the library frees it
        if (!*path) return E_OUTOFMEMORY;
        std::memcpy(*path, chosen_.c_str(), chosen_.size() + 1);
        return S_OK;
    }

    // Shown on standard error and answered with the default button.
    HRESULT MessageBox(ZM_HWND, const char* text, const char* caption, std::uint32_t type,
                       std::int32_t* button) noexcept override {
        if (!button) return E_POINTER;
        std::fprintf(stderr, "message box: %s: %s\n", caption ? caption : "", text ? text : "");
        const std::uint32_t buttons = type & 0xF;
        const bool second = (type & ZM_MB_DEFBUTTON2) != 0;
        if (buttons == ZM_MB_YESNO || buttons == ZM_MB_YESNOCANCEL)
            *button = second ? ZM_IDNO : ZM_IDYES;
        else if (buttons == ZM_MB_OKCANCEL)
            *button = second ? ZM_IDCANCEL : ZM_IDOK;
        else
            *button = ZM_IDOK;
        ++messageBoxes;
        return S_OK;
    }

    // Lists the dialog, then types an out-of-range duration (refused: the dialog stays open),
    // a valid one, unticks the check box and presses OK.
    HRESULT RunDialog(IZmModalDialog* dialog) noexcept override {
        if (!dialog) return E_POINTER;
        ZmDialogInfo info{};
        if (dialog->GetInfo(&info) != S_OK) return E_NOTIMPL;
        std::printf("dialog '%s', %d controls:\n", info.caption, info.controlCount);
        for (std::int32_t i = 0; i < info.controlCount; ++i) {
            ZmDialogControl control{};
            if (dialog->GetControl(i, &control) == S_OK)
                std::printf("  id %d kind %d '%s'\n", control.id, control.kind, control.text);
        }
        char* shown = nullptr;  // allocated by the library, freed here
        if (dialog->GetControlText(kDuration, &shown) == S_OK) {
            std::printf("duration field: %s\n", shown);
            CoTaskMemFree(shown);
        }
        BOOL closed = FALSE;
        dialog->SetControlText(kDuration, "75");
        dialog->Press(ZM_IDOK, &closed);
        std::int32_t focus = 0;
        dialog->GetFocusControl(&focus);
        std::printf("OK with 75: %s, focus on %d\n", closed ? "closed" : "refused", focus);
        dialog->SetControlText(kDuration, "2.5");
        dialog->SetCheckState(kKeepAspect, 0);
        dialog->Press(ZM_IDOK, &closed);
        std::printf("OK with 2.5: %s\n", closed ? "closed" : "refused");
        if (!closed) dialog->Press(ZM_IDCANCEL, &closed);
        return S_OK;
    }

    HRESULT DebugOutput(const char* text) noexcept override {
        std::fprintf(stderr, "debug: %s", text ? text : "");
        return S_OK;
    }

    std::atomic<int> messageBoxes{0};

private:
    ~HostProvider() = default;  // destroyed by its last Release only

    static constexpr std::int32_t kDuration = 204;    // the duration's edit box
    static constexpr std::int32_t kKeepAspect = 205;  // "Maintain Aspect Ratio"
    std::atomic<ULONG> refs_{1};
    std::string chosen_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: ui_provider PICTURE\n"), 2;
    CoInitialize(nullptr);
    const ZM_HWND window = ZmCreateWindow();  // dialogs and message boxes are owned by it
    ZmSetMainWindow(window);
    auto* provider = new HostProvider(argv[1]);
    if (IZmUiProvider* previous = ZmSetUiProvider(provider)) previous->Release();
    int status = 0;
    {
        com::ComPtr<IStillImage> still;
        HRESULT hr = CoCreateInstance(CLSID_StillImage, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IStillImage, still.put_void());
        if (hr != S_OK) {
            std::fprintf(stderr, "ui_provider: no still (0x%08X): run zmhost register\n",
                         unsigned(hr));
            status = 1;
        } else {
            hr = still->CreateFromDialog();
            std::printf("CreateFromDialog: hr=0x%08X\n", unsigned(hr));
            com::ComPtr<IMediaObject> media;
            com::ComPtr<IEditObject> edit;
            double before = 0, after = 0;
            if (hr == S_OK && still->QueryInterface(IID_IMediaObject, media.put_void()) == S_OK &&
                still->QueryInterface(IID_IEditObject, edit.put_void()) == S_OK &&
                media->GetMediaDuration(&before) == S_OK) {
                hr = edit->DoProperties();
                media->GetMediaDuration(&after);
                std::printf("DoProperties: hr=0x%08X, duration %g -> %g, %d message box(es)\n",
                            unsigned(hr), before, after, provider->messageBoxes.load());
            }
            if (hr != S_OK) status = 1;
        }
    }  // the still is released here: its debug output reaches the provider
    if (IZmUiProvider* previous = ZmSetUiProvider(nullptr)) previous->Release();
    provider->Release();
    ZmDestroyWindow(window);
    CoUninitialize();
    return status;
}
