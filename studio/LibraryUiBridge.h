// The library's user-interface calls (platform::UiProvider) carried to a host services
// provider (IZmUiProvider): the form the library's dialogs take until they reach the provider
// through libcomrt themselves.
#pragma once

#include "platform/ui/UiServices.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"

namespace zmstudio {

class LibraryUiBridge final : public platform::UiProvider {
public:
    explicit LibraryUiBridge(IZmUiProvider* provider) : provider_(provider) {}

    bool OpenFile(const platform::OpenFileName& request, std::string& path) override;
    int MessageBox(const platform::MessageBoxRequest& request) override;
    bool RunDialog(platform::ModalDialog& dialog) override;
    void DebugOutput(std::string_view text) override;

private:
    IZmUiProvider* provider_;  // not held: the host keeps it for the bridge's life
};

}  // namespace zmstudio
