// Text measuring and drawing on arbitrary bytes at arbitrary positions: every byte sequence is
// laid out by characters, and drawing stays inside the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/draw/Font.h"

namespace {

const platform::Font& TheFont() {
    static const std::shared_ptr<const platform::Font> font = [] {
        platform::LOGFONTA lf{};
        lf.lfHeight = -18;
        lf.lfWeight = platform::FW_BOLD;
        lf.lfItalic = 1;
        lf.lfUnderline = 1;
        std::memcpy(lf.lfFaceName, "Arial", 5);
        auto f = platform::Font::Create(lf);
        if (!f) std::abort();
        return f;
    }();
    return *font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int32_t x, y;
    std::memcpy(&x, data, 4);
    std::memcpy(&y, data + 4, 4);
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::size_t n = platform::CountCharacters(text);
    if (n > text.size() || platform::CharacterPrefixBytes(text, n) != text.size()) std::abort();
    const platform::Font& font = TheFont();
    if (font.Extent(text, n / 2).cx > font.Extent(text).cx) std::abort();

    // Guard bytes after the pixels catch writes past the buffer.
    constexpr int kWidth = 40, kHeight = 24, kStride = 120;
    std::vector<std::uint8_t> bytes(kStride * kHeight + 64, 0xA5);
    platform::PixelBuffer target{bytes.data(), kWidth, kHeight, kStride, 3, (x & 1) != 0};
    font.Draw(target, x % 100, y % 100, text, 0xFFFFFF, 0, platform::BackgroundMode::Opaque);
    for (std::size_t i = kStride * kHeight; i < bytes.size(); ++i)
        if (bytes[i] != 0xA5) std::abort();
    return 0;
}
