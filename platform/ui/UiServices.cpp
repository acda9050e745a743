// The calls that reach the user-interface provider installed in the runtime, and what they do
// when there is none.
#include "platform/ui/UiServices.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace platform {

namespace {

class Headless final : public UiProvider {
public:
    bool OpenFile(const OpenFileName&, std::string&) override { return false; }
    int MessageBox(const MessageBoxRequest& request) override {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return DefaultMessageBoxButton(request.type);
    }
    bool RunDialog(ModalDialog&) override { return false; }
    void DebugOutput(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

}  // namespace

std::vector<int> MessageBoxButtons(std::uint32_t type) {
    switch (type & 0xF) {
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case 0x2: return {3, 4, 5};  // abort, retry, ignore
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case 0x5: return {4, IDCANCEL};  // retry, cancel
        default: return {IDOK};
    }
}

int DefaultMessageBoxButton(std::uint32_t type) {
    const std::vector<int> buttons = MessageBoxButtons(type);
    const std::size_t index = (type >> 8) & 0xF;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

UiProvider& HeadlessUiProvider() {
    static Headless headless;
    return headless;
}

namespace {

// Why the dialog would not accept this path under the request's flags; empty when it does.
std::string RefusalOf(const OpenFileName& request, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path);
    if (request.flags & OFN_FILEMUSTEXIST) {
        if (!fs::exists(p, ec) || fs::is_directory(p, ec))
            return path + "\nThe file does not exist.";
    } else if (request.flags & OFN_PATHMUSTEXIST) {
        const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
        if (!fs::is_directory(folder, ec)) return path + "\nThe folder does not exist.";
    }
    return {};
}

// Answers a provider may give before the dialog gives up, so a provider that keeps answering
// with refused paths cannot hold the caller forever.
constexpr int kMaxOpenFileAnswers = 100;

// The filters as the provider takes them: display text and pattern, each ended by a zero, the
// list ended by an empty string.
std::string FilterList(const std::vector<FileFilter>& filters) {
    std::string list;
    for (const FileFilter& f : filters) {
        list.append(f.text).push_back('\0');
        list.append(f.pattern).push_back('\0');
    }
    list.push_back('\0');
    return list;
}

// What the provider answers: true with the path it chose.
bool AskForFile(IZmUiProvider& provider, const OpenFileName& request, const std::string& filters,
                std::string& path) {
    const ZmOpenFileRequest r{request.owner,
                              filters.c_str(),
                              request.filterIndex,
                              request.file.c_str(),
                              request.initialDir.c_str(),
                              request.title.c_str(),
                              request.flags,
                              std::uint32_t(std::min<std::size_t>(request.maxFile, UINT32_MAX))};
    char* chosen = nullptr;
    const HRESULT hr = provider.OpenFile(&r, &chosen);
    const bool answered = hr == S_OK && chosen;
    if (answered) path = chosen;
    CoTaskMemFree(chosen);
    return answered;
}

}  // namespace

// A path the flags refuse is answered with a message, and the provider is asked again, as a
// dialog that stays open would be. With no provider no dialog can be shown.
bool GetOpenFileNameA(OpenFileName& request) {
    try {
        const auto provider = com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider());
        if (!provider) return false;
        const std::string filters = FilterList(request.filters);
        for (int attempt = 0; attempt < kMaxOpenFileAnswers; ++attempt) {
            std::string path;
            if (!AskForFile(*provider.get(), request, filters, path)) return false;
            if (path.empty() || path.size() + 1 > request.maxFile) return false;
            const std::string refusal = RefusalOf(request, path);
            if (refusal.empty()) {
                request.file = std::move(path);
                return true;
            }
            MessageBoxA(request.owner, refusal, request.title, MB_OK | MB_ICONEXCLAMATION);
        }
        return false;
    } catch (...) {
        return false;
    }
}

int MessageBoxA(HWND owner, std::string_view text, std::string_view caption, std::uint32_t type) {
    try {
        const auto provider = com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider());
        if (!provider)
            return HeadlessUiProvider().MessageBox(
                {owner, std::string(text), std::string(caption), type});
        std::int32_t button = 0;
        const HRESULT hr = provider->MessageBox(owner, std::string(text).c_str(),
                                                std::string(caption).c_str(), type, &button);
        return hr == S_OK ? button : 0;
    } catch (...) {
        return 0;
    }
}

int AfxMessageBox(std::string_view text, std::uint32_t type) {
    return MessageBoxA(GetMainWindow(), text, kApplicationCaption, type);
}

void OutputDebugStringA(std::string_view text) {
    try {
        const auto provider = com::ComPtr<IZmUiProvider>::Adopt(ZmGetUiProvider());
        if (!provider) return HeadlessUiProvider().DebugOutput(text);
        provider->DebugOutput(std::string(text).c_str());
    } catch (...) {
    }
}

}  // namespace platform
