// The registry file parser and the registrar on arbitrary bytes: no crash, and whatever
// parses or registers serialises to text that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/Registrar.h"
#include "runtime/Registry.h"

namespace reg = com::registry;

namespace {

void CheckRoundTrip(const reg::Tree& tree) {
    const std::string text = reg::Serialize(tree);
    reg::Tree back;
    if (reg::Parse(text, &back) != S_OK) std::abort();
    if (reg::Serialize(back) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    reg::Tree tree;
    if (reg::Parse(bytes, &tree) == S_OK) CheckRoundTrip(tree);

    const com::Replacements replacements{{"MODULE", "/lib/it's {odd}.so"}};
    reg::Tree scripted;
    if (com::ApplyRegistrationScript(scripted, bytes, replacements, true) == S_OK) {
        CheckRoundTrip(scripted);
        // Removal of what was just registered never fails.
        if (com::ApplyRegistrationScript(scripted, bytes, replacements, false) != S_OK)
            std::abort();
        CheckRoundTrip(scripted);
    }
    return 0;
}
