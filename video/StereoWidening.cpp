// Widening of mono reader audio to stereo, bounded by whole samples.
#include "video/StereoWidening.h"

#include <cstring>

namespace zm {

namespace {
// Turns a block of mono 16-bit samples into a new stereo block, handed over only once it is
// filled, so a failed allocation leaves the caller's output untouched.
constexpr std::size_t kSampleBytes = 2;
}  // namespace

bool WidenMonoToStereo(const TaskBlock& in, TaskBlock* out) noexcept {
    // Integer division: 7 bytes give 3 samples and 12 output bytes.
    const std::size_t samples = in.size() / kSampleBytes;
    TaskBlock block = TaskBlock::Allocate(samples * 2 * kSampleBytes);
    if (block.empty()) return false;
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = block.data();
    for (std::size_t i = 0; i < samples; ++i) {
        std::memcpy(dst, src, kSampleBytes);
        std::memcpy(dst + kSampleBytes, src, kSampleBytes);
        src += kSampleBytes;
        dst += 2 * kSampleBytes;
    }
    *out = std::move(block);
    return true;
}

}  // namespace zm
