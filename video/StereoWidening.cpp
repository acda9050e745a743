// Widening and rate doubling of reader audio, bounded by whole samples and frames.
#include "video/StereoWidening.h"

#include <cstring>

namespace zm {

namespace {
constexpr std::size_t kSampleBytes = 2;
constexpr std::size_t kStereoFrameBytes = 4;
}  // namespace

bool WidenMonoToStereo(const TaskBlock& in, TaskBlock* out) noexcept {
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

bool DoubleStereoRate(const TaskBlock& in, TaskBlock* out) noexcept {
    const std::size_t frames = in.size() / kStereoFrameBytes;
    TaskBlock block = TaskBlock::Allocate(frames * 2 * kStereoFrameBytes);
    if (block.empty()) return false;
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = block.data();
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(dst, src, kStereoFrameBytes);
        std::memcpy(dst + kStereoFrameBytes, src, kStereoFrameBytes);
        src += kStereoFrameBytes;
        dst += 2 * kStereoFrameBytes;
    }
    *out = std::move(block);
    return true;
}

}  // namespace zm
