// Chosen rows of a frame's conversion, each at its own place, in bands on worker threads.
#include "reader/RowConverter.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
}

#include "reader/ReaderCodes.h"

namespace reader {

namespace {

// More bands than this are never asked for (the decoders run on at most 16 slice threads).
constexpr int kMaxBands = 32;

// The picture each band's converter is lent stays the caller's: releasing the loan frees
// nothing.
void KeepPicture(void*, std::uint8_t*) {}

}  // namespace

RowConverter::~RowConverter() { StopWorkers(); }

// Setting stop_ under the mutex keeps a worker from testing its wait condition, missing the change
// and then sleeping through the notify. Joining must finish before any member is destroyed, since
// the workers use the mutex, the job fields and the converters until they return. stop_ is not
// cleared again, so this belongs to destruction alone.
void RowConverter::StopWorkers() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
}

// The caller owns the result. Null means that allocation failed, an option was refused or the
// set-up did not initialise.
SwsContext* RowConverter::NewScaler() noexcept {
    // The full conversion's converter (VideoReader::Scaler), on one thread.
    SwsContext* s = sws_alloc_context();
    if (!s) return nullptr;
    if (av_opt_set_int(s, "srcw", width_, 0) < 0 || av_opt_set_int(s, "srch", height_, 0) < 0 ||
        av_opt_set_int(s, "src_format", colour_.format, 0) < 0 ||
        av_opt_set_int(s, "dstw", outWidth_, 0) < 0 ||
        av_opt_set_int(s, "dsth", outHeight_, 0) < 0 ||
        av_opt_set_int(s, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(s, "threads", 1, 0) < 0 || sws_init_context(s, nullptr, nullptr) < 0) {
        sws_freeContext(s);
        return nullptr;
    }
    platform::TellScalerColour(s, colour_);
    return s;
}

// Unchanged settings keep the converters already made. Any change drops them all and makes just
// the first, which is enough to learn the row alignment; Ready adds the rest on demand. After a
// failure scalers_ is empty, so Convert refuses to run and the next Configure tries again even
// with the same settings. Cover has to follow a change, as its runs depend on align_ and
// outHeight_.
bool RowConverter::Configure(const AVFrame* frame, int outWidth, int outHeight) noexcept {
    const platform::FrameColour colour = platform::FrameColourOf(frame);
    if (!scalers_.empty() && frame->width == width_ && frame->height == height_ &&
        outWidth == outWidth_ && outHeight == outHeight_ && colour.format == colour_.format &&
        colour.fullRange == colour_.fullRange && colour.colorspace == colour_.colorspace)
        return true;
    scalers_.clear();
    width_ = frame->width;
    height_ = frame->height;
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    colour_ = colour;
    ScalerPtr first(NewScaler());
    if (!first) return false;
    try {
        scalers_.push_back(std::move(first));
    } catch (...) {
        return false;
    }
    // At least 1, because Cover and Split divide by it.
    align_ = std::max(1, static_cast<int>(sws_receive_slice_alignment(scalers_[0].get())));
    return true;
}

// With align_ 4 and outHeight_ 10, rows 1 and 9 give the runs {0, 4} and {8, 2}, 6 rows in all;
// adding row 5 between them joins everything into {0, 10}.
long long RowConverter::Cover(const std::vector<int>& rows, int* runs) noexcept {
    runs_.clear();
    covered_ = 0;
    try {
        for (const int r : rows) {
            if (r < 0 || r >= outHeight_) continue;
            const int start = r - r % align_;
            const int end = std::min(outHeight_, start + align_);
            // A run that starts exactly where the last one ends is joined to it, and a repeated
            // row leaves the last run as it is.
            if (!runs_.empty() && start >= runs_.back().start &&
                start <= runs_.back().start + runs_.back().count) {
                Run& last = runs_.back();
                last.count = std::max(last.count, end - last.start);
            } else {
                runs_.push_back({start, end - start});
            }
        }
    } catch (...) {
        runs_.clear();
        return -1;
    }
    for (const Run& run : runs_) covered_ += run.count;
    if (runs) *runs = static_cast<int>(runs_.size());
    return covered_;
}

// Everything made here is kept for later jobs, so the lists only grow. When something cannot be
// made, the job runs in as many bands as have a converter, a target, a result slot and a thread.
int RowConverter::Ready(int bands) noexcept {
    bands = std::clamp(bands, 1, kMaxBands);
    try {
        while (static_cast<int>(scalers_.size()) < bands) {
            ScalerPtr s(NewScaler());
            if (!s) break;
            scalers_.push_back(std::move(s));
        }
        while (targets_.size() < scalers_.size()) {
            FramePtr t(av_frame_alloc());
            if (!t) break;
            targets_.push_back(std::move(t));
        }
        if (results_.size() < targets_.size()) results_.resize(targets_.size());
        bands =
            std::min({bands, static_cast<int>(scalers_.size()), static_cast<int>(targets_.size())});
        // Band 0 runs on the calling thread, so one worker fewer than bands is needed.
        while (static_cast<int>(workers_.size()) + 1 < bands) {
            // A new worker has seen every job so far: it waits for the next one.
            const int band = static_cast<int>(workers_.size()) + 1;
            // Started with an older generation, the worker would take a finished job for a new one
            // and upset pending_.
            workers_.emplace_back(&RowConverter::Work, this, band, generation_);
        }
    } catch (...) {
        // What could be made is used.
    }
    return std::min({bands, static_cast<int>(scalers_.size()), static_cast<int>(targets_.size()),
                     static_cast<int>(results_.size()), static_cast<int>(workers_.size()) + 1});
}

bool RowConverter::Split(int bands) noexcept {
    // Each band but the last takes a whole number of aligned rows; run starts are aligned and
    // only a run that ends at the picture's foot has a count that is not, so every cut is at
    // an aligned row.
    long long per = (covered_ + bands - 1) / bands;
    // For one run {0, 10} with align_ 4 and 2 bands, per goes from 5 to 8, giving the pieces {0,
    // 8} and {8, 2}. Rounding up can also use up the rows before every band has some.
    per = (per + align_ - 1) / align_ * align_;
    try {
        pieces_.clear();
        bandPieces_.assign(1, 0);
        long long left = per;
        for (const Run& run : runs_) {
            int start = run.start, count = run.count;
            while (count > 0) {
                const bool last = static_cast<int>(bandPieces_.size()) == bands;
                // The next band is opened only when rows remain for it, so no empty band is added
                // at the end.
                if (left == 0 && !last) {
                    bandPieces_.push_back(static_cast<int>(pieces_.size()));
                    left = per;
                    continue;
                }
                const int take = last ? count : static_cast<int>(std::min<long long>(count, left));
                pieces_.push_back({start, take});
                start += take;
                count -= take;
                if (!last) left -= take;
            }
        }
        // The closing entry lets ConvertBand read the end of band b at b + 1, the last band
        // included.
        bandPieces_.push_back(static_cast<int>(pieces_.size()));
    } catch (...) {
        return false;
    }
    return true;
}

// Runs without the lock: each band has its own converter and target, the job fields stay fixed
// until all bands are done, and the bands' rows do not overlap.
int RowConverter::ConvertBand(int b) noexcept {
    const int first = bandPieces_[static_cast<std::size_t>(b)];
    const int end = bandPieces_[static_cast<std::size_t>(b) + 1];
    if (first == end) return 0;
    AVFrame* t = targets_[static_cast<std::size_t>(b)].get();
    t->buf[0] = av_buffer_create(block_, bytes_, &KeepPicture, nullptr, 0);
    if (!t->buf[0]) return AVERROR(ENOMEM);
    // Every band is lent the whole picture from its top, so a piece's start is its row in the
    // picture.
    t->data[0] = block_;
    t->linesize[0] = stride_;
    t->width = outWidth_;
    t->height = outHeight_;
    t->format = AV_PIX_FMT_BGR24;
    SwsContext* s = scalers_[static_cast<std::size_t>(b)].get();
    // The whole frame is there to read; only the band's rows are written.
    int r = sws_frame_start(s, t, source_);
    if (r >= 0) r = sws_send_slice(s, 0, static_cast<unsigned>(source_->height));
    for (int i = first; i < end && r >= 0; ++i) {
        const Run& p = pieces_[static_cast<std::size_t>(i)];
        r = sws_receive_slice(s, static_cast<unsigned>(p.start), static_cast<unsigned>(p.count));
    }
    // Reached after an error too, so that no reference to the caller's frame or block outlives the
    // job.
    sws_frame_end(s);
    av_frame_unref(t);
    return r < 0 ? r : 0;
}

// The mutex is held except while converting.
void RowConverter::Work(int b, std::uint64_t seen) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // A worker the job has no band for has still noted the generation, so it sleeps again; it
        // leaves pending_ alone, which counts only the active workers.
        if (b >= activeBands_) continue;
        lock.unlock();
        const int r = ConvertBand(b);
        lock.lock();
        results_[static_cast<std::size_t>(b)] = r;
        if (--pending_ == 0) done_.notify_one();
    }
}

HRESULT RowConverter::Convert(const AVFrame* frame, int bands, std::uint8_t* block,
                              std::size_t bytes, int stride) noexcept {
    // The converters hold references to the frames they are given: the frame must own its
    // buffers.
    if (scalers_.empty() || !frame->buf[0] || frame->width != width_ || frame->height != height_)
        return READER_E_DECODE;
    if (runs_.empty()) return S_OK;
    bands = Ready(bands);
    if (bands < 1) return E_OUTOFMEMORY;
    if (!Split(bands)) return E_OUTOFMEMORY;
    // May be fewer than the bands asked for, so the workers are counted from the actual split.
    const int active = static_cast<int>(bandPieces_.size()) - 1;
    source_ = frame;
    block_ = block;
    bytes_ = bytes;
    stride_ = stride;
    if (active > 1) {
        {
            // Workers read the job fields after seeing the new generation under this mutex, so
            // those fields must be set before it.
            std::lock_guard<std::mutex> lock(mutex_);
            activeBands_ = active;
            pending_ = active - 1;
            ++generation_;
        }
        wake_.notify_all();
    }
    int r = ConvertBand(0);
    if (active > 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Needed even if band 0 failed, as the workers may still be reading the frame and writing
        // the block.
        done_.wait(lock, [&] { return pending_ == 0; });
        // Errors are negative and success is 0, so the minimum keeps a failure from any band.
        for (int b = 1; b < active; ++b) r = std::min(r, results_[static_cast<std::size_t>(b)]);
    }
    source_ = nullptr;
    block_ = nullptr;
    if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    return r < 0 ? READER_E_DECODE : S_OK;
}

}  // namespace reader
