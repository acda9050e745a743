// The render source's own audio conversion: widening stays inside a block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/TestHooks.h"
#include "video/StereoWidening.h"

namespace {

// Runs small literal byte blocks through zm::WidenMonoToStereo and checks the bytes, the size and
// the result that come back. BlockOf and BytesOf copy between plain vectors and TaskBlock, and
// BlockOf skips the copy for an empty vector.
zm::TaskBlock BlockOf(const std::vector<unsigned char>& bytes) {
    zm::TaskBlock b = zm::TaskBlock::Allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(b.data(), bytes.data(), bytes.size());
    return b;
}

std::vector<unsigned char> BytesOf(const zm::TaskBlock& b) {
    return std::vector<unsigned char>(b.data(), b.data() + b.size());
}

}  // namespace

TEST(StereoWidening, MonoSamplesAreRepeatedLeftThenRight) {
    zm::TaskBlock out;
    ASSERT_TRUE(zm::WidenMonoToStereo(BlockOf({1, 2, 3, 4}), &out));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 1, 2, 3, 4, 3, 4}), BytesOf(out));
}

TEST(StereoWidening, APartialSampleAtTheEndIsDropped) {
    struct Row {
        const char* name;
        std::vector<unsigned char> in;
        std::size_t outSize;
    };
    // A sample takes two bytes: three bytes hold one whole sample, widened to 4, while one byte or
    // none still succeeds with an empty block.
    const Row rows[] = {
        {"odd byte", {1, 2, 3}, 4},
        {"single byte", {7}, 0},
        {"empty", {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zm::TaskBlock out;
        const zm::TaskBlock in = BlockOf(row.in);
        ASSERT_TRUE(zm::WidenMonoToStereo(in, &out));
        EXPECT_EQ(row.outSize, out.size());
    }
}

TEST(StereoWidening, AllocationFailureIsReported) {
    const zm::TaskBlock in = BlockOf({1, 2, 3, 4});
    zm::TaskBlock out;
    // Armed after the input block is built, so that block's own allocation is not the one made to
    // fail.
    CoTaskMemFailAt(1);
    EXPECT_FALSE(zm::WidenMonoToStereo(in, &out));
    CoTaskMemFailAt(0);
}
