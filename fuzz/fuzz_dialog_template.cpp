// Dialog templates from arbitrary bytes: the reader either refuses them with a message or gives
// a template within its limits, never crashes or reads past the input.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/ui/DialogTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto t = platform::DialogTemplate::Parse(text, &error);
    if (!t) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (t->controls.size() > platform::kMaxDialogControls || t->width <= 0 || t->height <= 0)
        std::abort();
    std::set<int> ids;
    for (const auto& c : t->controls)
        if (c.id != -1 && !ids.insert(c.id).second) std::abort();
    return 0;
}
