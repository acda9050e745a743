// The provider object: IZmUiProvider on GTK. Its windows are made and run on the thread that
// runs GTK's main context (the thread that made the provider); a call from another thread is
// handed to that thread and waits there for its answer. Debugger output goes straight to the
// host's log or standard error from any thread.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "runtime/Object.h"
#include "ui-gtk/GtkUiParts.h"

namespace zmgtk {

namespace {

// Carries out the library's interface requests by wrapping each window call in a closure for
// OnGtkThread, which runs it in place on the thread Configure recorded, or else passes it to the
// main context and blocks until RunCall marks it done. Configure therefore has to run before the
// other methods. DebugOutput bypasses this path, so a host's callback can be entered from several
// threads at once.
class GtkUiProvider final : public com::Object<GtkUiProvider, IZmUiProvider> {
public:
    static constexpr bool kHoldsModuleLock = false;

    void Configure(const ZmGtkUiOptions* options) {
        if (options) options_ = *options;
        // The hook is kept in globals, not in this object: configuring a second provider replaces
        // the first one's, even with null.
        SetShownHook(options_.windowShown, options_.context);
        gtkThread_ = std::this_thread::get_id();
    }

    HRESULT OpenFile(const ZmOpenFileRequest* request, char** path) noexcept override {
        if (!request || !path) return E_POINTER;
        *path = nullptr;
        HRESULT hr = E_NOTIMPL;
        std::string chosen;
        OnGtkThread([&] { hr = RunOpenFile(*request, &chosen); });
        // A cancelled chooser leaves here as S_FALSE, with *path still null.
        if (hr != S_OK) return hr;
        char* out = static_cast<char*>(CoTaskMemAlloc(chosen.size() + 1));
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, chosen.c_str(), chosen.size() + 1);
        *path = out;
        return S_OK;
    }

    HRESULT MessageBox(ZM_HWND owner, const char* text, const char* caption, std::uint32_t type,
                       std::int32_t* button) noexcept override {
        if (!button) return E_POINTER;
        OnGtkThread([&] { *button = RunMessageBox(owner, text, caption, type); });
        return S_OK;
    }

    HRESULT RunDialog(IZmModalDialog* dialog) noexcept override {
        if (!dialog) return E_POINTER;
        HRESULT hr = E_NOTIMPL;
        OnGtkThread([&] { hr = RunTemplateDialog(dialog); });
        return hr;
    }

    HRESULT DebugOutput(const char* text) noexcept override {
        if (!text) return S_OK;
        if (options_.debugOutput) {
            options_.debugOutput(text, options_.context);
        } else {
            std::fputs(text, stderr);
            std::fflush(stderr);
        }
        return S_OK;
    }

private:
    struct Call {
        std::function<void()> work;
        std::mutex lock;
        std::condition_variable doneSignal;
        bool done = false;
    };

    static gboolean RunCall(gpointer data) {
        auto* call = static_cast<Call*>(data);
        call->work();
        // The Call lives on the waiting thread's stack. Setting done and notifying under the lock
        // keeps the waiter from returning and destroying doneSignal before notify_all has finished
        // with it.
        std::lock_guard<std::mutex> hold(call->lock);
        call->done = true;
        call->doneSignal.notify_all();
        return G_SOURCE_REMOVE;
    }

    void OnGtkThread(const std::function<void()>& work) {
        if (std::this_thread::get_id() == gtkThread_) {
            work();
            return;
        }
        Call call;
        call.work = work;
        g_main_context_invoke(nullptr, &GtkUiProvider::RunCall, &call);
        std::unique_lock<std::mutex> hold(call.lock);
        // The work may have finished before the wait starts; the predicate then sees done and
        // returns at once instead of missing the signal.
        call.doneSignal.wait(hold, [&] { return call.done; });
    }

    ZmGtkUiOptions options_{};
    std::thread::id gtkThread_;
};

}  // namespace

}  // namespace zmgtk

extern "C" IZmUiProvider* ZmGtkUiProvider(const ZmGtkUiOptions* options) {
    zmgtk::GtkUiProvider* provider = nullptr;
    if (zmgtk::GtkUiProvider::Make(&provider) != S_OK) return nullptr;
    // Done before the pointer is handed out, so no caller meets a provider without its thread id.
    provider->Configure(options);
    return provider;
}
