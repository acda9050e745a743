// The properties dialog of stills and titles.
#include "images/ImagePropertiesDialog.h"

#include <optional>

#include "platform/ui/DialogTemplate.h"

namespace zm {

namespace {

// The template of the module's dialog resource, read once; nullopt when it is missing or
// unreadable, so the dialog cannot be shown.
const std::optional<platform::DialogTemplate>& PropertiesTemplate() {
    static const std::optional<platform::DialogTemplate> dialogTemplate =
        platform::DialogTemplate::FromResource(kImagePropertiesDialogId);
    return dialogTemplate;
}

}  // namespace

int CImagePropertiesDialog::DoModal() noexcept {
    try {
        const std::optional<platform::DialogTemplate>& dialogTemplate = PropertiesTemplate();
        if (!dialogTemplate) return -1;
        return platform::DoModal(*dialogTemplate, *this);
    } catch (...) {
        return -1;
    }
}

void CImagePropertiesDialog::DoDataExchange(platform::DataExchange& exchange) {
    exchange.Text(kDurationEditId, m_duration);
    exchange.MinMax(m_duration, kMinDuration, kMaxDuration);
    exchange.Check(kMaintainAspectCheckId, m_maintainAspect);
}

}  // namespace zm
