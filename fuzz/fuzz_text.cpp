// UTF-8 and UTF-16 conversion on arbitrary bytes: never reads out of bounds, always yields
// valid text, and a second round trip changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = com::Utf8ToUtf16(bytes);
    const std::string narrow = com::Utf16ToUtf8(wide);
    if (com::Utf8ToUtf16(narrow) != wide) std::abort();
    std::u16string raw(size / 2, u'\0');
    std::memcpy(raw.data(), data, raw.size() * 2);
    const std::string fromRaw = com::Utf16ToUtf8(raw);
    if (com::Utf16ToUtf8(com::Utf8ToUtf16(fromRaw)) != fromRaw) std::abort();
    const std::string_view cut = com::Utf8Prefix(bytes, size / 2);
    if (cut.size() > size / 2) std::abort();
    return 0;
}
