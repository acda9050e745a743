// A user-interface provider written directly against the component interface (IZmUiProvider),
// not through the C++ UiProvider base: it plays queued answers as ScriptedUiProvider does and
// sees dialogs only as IZmModalDialog, as a provider built with another compiler would.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"
#include "runtime/Object.h"
#include "tests/support/ScriptedUi.h"

namespace zmtest {

class ComScriptedUi final : public com::Object<ComScriptedUi, IZmUiProvider> {
public:
    static com::ComPtr<ComScriptedUi> Create() {
        ComScriptedUi* made = nullptr;
        EXPECT_EQ(S_OK, Make(&made));
        return com::ComPtr<ComScriptedUi>::Adopt(made);
    }

    // Answers, used in the order queued. With none left, a file dialog is cancelled, a message
    // box gets its default button and a modal dialog cannot be shown. With `unable` set, every
    // call answers that no dialog or box can be shown.
    void AnswerOpenFile(std::string path) { files_.push_back(std::move(path)); }
    void AnswerDialog(platform::DialogScript script) { scripts_.push_back(std::move(script)); }
    bool unable = false;

    struct Message {
        ZM_HWND owner;
        std::string text, caption;
        std::uint32_t type;
    };
    struct FileRequest {
        ZM_HWND owner;
        std::string title, filters;  // filters with their zeros as '|'
        std::uint32_t flags, maxFile;
    };
    std::vector<FileRequest> fileRequests;
    std::vector<Message> messages;
    std::vector<platform::ScriptedUiProvider::DialogRecord> dialogs;
    std::string debugOutput;
    // The last dialog run, still held after it returned.
    com::ComPtr<IZmModalDialog> lastDialog;

    HRESULT OpenFile(const ZmOpenFileRequest* request, char** path) noexcept override;
    HRESULT MessageBox(ZM_HWND owner, const char* text, const char* caption, std::uint32_t type,
                       std::int32_t* button) noexcept override;
    HRESULT RunDialog(IZmModalDialog* dialog) noexcept override;
    HRESULT DebugOutput(const char* text) noexcept override;

private:
    std::deque<std::string> files_;
    std::deque<platform::DialogScript> scripts_;
};

}  // namespace zmtest
