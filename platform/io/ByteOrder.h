// Numbers stored in a byte layout: little-endian (RIFF, AVI, BMP, ICO, the project file) and
// big-endian (RIFX, JPEG, PNG). The caller checks that the bytes are there; these only put
// them together, whatever the byte order of the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {

// One byte of a stored layout: std::byte or any one-byte integer (char, unsigned char, ...).
template <class B>
concept StoredByte = sizeof(B) == 1 && (std::is_integral_v<B> || std::is_same_v<B, std::byte>);

namespace byte_order_detail {
template <class T, StoredByte B>
constexpr T Byte(const B* p, int i) noexcept {
    return T(static_cast<std::uint8_t>(p[i]));
}
}  // namespace byte_order_detail

template <StoredByte B>
constexpr std::uint16_t Le16(const B* p) noexcept {
    using byte_order_detail::Byte;
    return std::uint16_t(Byte<std::uint16_t>(p, 0) | Byte<std::uint16_t>(p, 1) << 8);
}
template <StoredByte B>
constexpr std::uint32_t Le32(const B* p) noexcept {
    using byte_order_detail::Byte;
    return Byte<std::uint32_t>(p, 0) | Byte<std::uint32_t>(p, 1) << 8 |
           Byte<std::uint32_t>(p, 2) << 16 | Byte<std::uint32_t>(p, 3) << 24;
}
template <StoredByte B>
constexpr std::uint64_t Le64(const B* p) noexcept {
    return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
}

template <StoredByte B>
constexpr std::uint16_t Be16(const B* p) noexcept {
    using byte_order_detail::Byte;
    return std::uint16_t(Byte<std::uint16_t>(p, 0) << 8 | Byte<std::uint16_t>(p, 1));
}
template <StoredByte B>
constexpr std::uint32_t Be32(const B* p) noexcept {
    using byte_order_detail::Byte;
    return Byte<std::uint32_t>(p, 0) << 24 | Byte<std::uint32_t>(p, 1) << 16 |
           Byte<std::uint32_t>(p, 2) << 8 | Byte<std::uint32_t>(p, 3);
}
template <StoredByte B>
constexpr std::uint64_t Be64(const B* p) noexcept {
    return std::uint64_t(Be32(p)) << 32 | std::uint64_t(Be32(p + 4));
}

}  // namespace platform
