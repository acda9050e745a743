// The properties dialog of stills and titles ("Still Image/Title Properties", dialog resource
// 206): a duration in seconds between 0 and 60 and the "Maintain Aspect Ratio" check box.
#pragma once

#include "platform/ui/ModalDialog.h"

namespace zm {

inline constexpr int kImagePropertiesDialogId = 206;
inline constexpr int kDurationEditId = 204;
inline constexpr int kMaintainAspectCheckId = 205;
inline constexpr float kMinDuration = 0.0f;
inline constexpr float kMaxDuration = 60.0f;

class CImagePropertiesDialog final : public platform::DialogClass {
public:
    // Runs the dialog modally, owned by the application's main window. Returns the button that
    // closed it (IDOK, IDCANCEL), or -1 when it cannot be shown; the members then keep their
    // values. A value refused on OK never reaches the members, whichever button then closes
    // the dialog.
    int DoModal() noexcept;

    void DoDataExchange(platform::DataExchange& exchange) override;

    float m_duration = 0.0f;
    int m_maintainAspect = 1;
};

}  // namespace zm
