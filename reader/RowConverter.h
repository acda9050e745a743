// Chosen rows of a frame's conversion to 24-bit BGR, each written at its own place in a
// picture of the conversion's full size, at the cost of those rows alone. The converter works
// out every output row from its own position (the dither of a high-bit-depth format follows
// the row and column), so a row comes out exactly as a conversion of the whole frame writes
// it. Many rows are converted in bands at once, each band on a converter and thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/video/FrameColour.h"
#include "reader/FFmpeg.h"
#include "runtime/Com.h"

namespace reader {

class RowConverter final {
public:
    RowConverter() = default;
    RowConverter(const RowConverter&) = delete;
    RowConverter& operator=(const RowConverter&) = delete;
    ~RowConverter();

    // Sets the converter up for frames of this size and colour converted to outWidth x
    // outHeight (bicubic, as the full conversion is). False when no converter can be made.
    bool Configure(const AVFrame* frame, int outWidth, int outHeight) noexcept;
    // Gathers the output rows to convert for rows (top-down, ascending, repeats allowed, each
    // in [0, outHeight)): runs of adjacent rows, widened to the converter's row alignment.
    // Returns how many rows the runs hold and their count in *runs, or -1 when out of memory.
    long long Cover(const std::vector<int>& rows, int* runs) noexcept;
    // Converts the covered rows of frame (of the configured size and colour) into the picture
    // of block (bytes long, outHeight rows from the top, stride bytes apart, with room for the
    // converter's whole groups of pixels past each row's end), in at most `bands` bands at once.
    // Rows not covered are left as they are.
    HRESULT Convert(const AVFrame* frame, int bands, std::uint8_t* block, std::size_t bytes,
                    int stride) noexcept;

private:
    struct Run {
        int start = 0, count = 0;
    };
    SwsContext* NewScaler() noexcept;
    // Makes converters and workers for `bands` bands; returns how many there are (at least 1
    // once configured).
    int Ready(int bands) noexcept;
    // Splits the runs into `bands` bands of about equal rows, cut at aligned rows.
    bool Split(int bands) noexcept;
    // Converts band b of the current job; 0 or a negative FFmpeg error.
    int ConvertBand(int b) noexcept;
    // Worker k's loop: converts band b of each job after the one it has seen.
    void Work(int b, std::uint64_t seen) noexcept;
    void StopWorkers() noexcept;

    // What the converters are set up for.
    int width_ = 0, height_ = 0, outWidth_ = 0, outHeight_ = 0;
    platform::FrameColour colour_{AV_PIX_FMT_NONE, false, -1};
    int align_ = 1;
    std::vector<ScalerPtr> scalers_;  // one a band
    std::vector<FramePtr> targets_;   // lend each band's converter the picture it writes
    std::vector<Run> runs_;
    long long covered_ = 0;
    std::vector<Run> pieces_;      // the runs cut into bands, band after band
    std::vector<int> bandPieces_;  // band b's pieces start at bandPieces_[b]

    // The job the workers take up (set before generation_ moves on) and what they report.
    const AVFrame* source_ = nullptr;
    std::uint8_t* block_ = nullptr;
    std::size_t bytes_ = 0;
    int stride_ = 0;
    int activeBands_ = 0;
    std::vector<int> results_;
    std::vector<std::thread> workers_;  // worker k converts band k + 1
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

}  // namespace reader
