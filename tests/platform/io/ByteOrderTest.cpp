// Numbers read from stored byte layouts, in either byte order and from every byte type.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/io/ByteOrder.h"

using namespace platform;

namespace {

constexpr std::array<unsigned char, 8> kStored{0x81, 0xF2, 0x03, 0xE4, 0x75, 0x06, 0xF7, 0x88};

template <class B>
std::array<B, 8> As() {
    std::array<B, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<B>(kStored[i]);
    return out;
}

// Bytes with the top bit set must not carry a sign into the number, whichever type holds them.
template <class B>
void ExpectNumbers() {
    const std::array<B, 8> b = As<B>();
    EXPECT_EQ(0xF281u, Le16(b.data()));
    EXPECT_EQ(0xE403F281u, Le32(b.data()));
    EXPECT_EQ(0x88F70675E403F281ull, Le64(b.data()));
    EXPECT_EQ(0x81F2u, Be16(b.data()));
    EXPECT_EQ(0x81F203E4u, Be32(b.data()));
    EXPECT_EQ(0x81F203E47506F788ull, Be64(b.data()));
    EXPECT_EQ(0x0675u, Le16(b.data() + 4));
    EXPECT_EQ(0xF788u, Be16(b.data() + 6));
}

}  // namespace

TEST(ByteOrder, ReadsTheSameNumbersFromEveryByteType) {
    ExpectNumbers<char>();
    ExpectNumbers<signed char>();
    ExpectNumbers<unsigned char>();
    ExpectNumbers<std::uint8_t>();
    ExpectNumbers<std::byte>();
}

static_assert(Le32(kStored.data()) == 0xE403F281u, "reads at compile time");
static_assert(Be32(kStored.data() + 4) == 0x7506F788u, "reads at compile time");
