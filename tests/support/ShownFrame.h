// Which frame of a video a viewer sees at a given time, from the frames' own display times:
// the last frame, in display order, that starts at or before the time. A time a little before
// a start (a sixteenth of that frame, at most 2 ms) counts as on it, so that the rounding of
// span times, sample grids and time bases does not fall back to the frame before. From the
// last frame's end on, nothing is shown.
#pragma once

#include <algorithm>
#include <vector>

namespace zmtest {

class FrameTimeline {
public:
    // TIMES: each frame's presentation time in display order (seconds, on any origin: the
    // first frame is time 0); LASTDURATION: how long the last frame is shown.
    FrameTimeline(const std::vector<double>& times, double lastDuration) {
        for (double t : times) starts_.push_back(t - (times.empty() ? 0.0 : times.front()));
        end_ = starts_.empty() ? 0.0 : starts_.back() + lastDuration;
    }

    int Count() const { return static_cast<int>(starts_.size()); }
    double Start(int i) const { return starts_[static_cast<std::size_t>(i)]; }
    double End() const { return end_; }

    // The frame shown at T (the first before it starts); -1 once the last frame has ended.
    int ShownAt(double t) const {
        if (starts_.empty()) return -1;
        if (t >= end_) return -1;
        int shown = 0;
        const auto first = std::upper_bound(starts_.begin(), starts_.end(), t + kMaxTolerance);
        for (int i = static_cast<int>(first - starts_.begin()) - 1; i >= 0; --i) {
            if (Start(i) - Tolerance(i) <= t) {
                shown = i;
                break;
            }
        }
        return shown;
    }

    // Whether FRAME is what a source may show at T: the frame shown there, or, for a time
    // within SLACK of where that changes (times given to a microsecond, sums rounded), the
    // frame on the other side.
    bool Allows(int frame, double t, double slack = 2e-6) const {
        return frame == ShownAt(t) || frame == ShownAt(t - slack) || frame == ShownAt(t + slack);
    }

    static constexpr double kFraction = 1.0 / 16.0;
    static constexpr double kMaxTolerance = 0.002;

private:
    double Tolerance(int i) const {
        const double next = i + 1 < Count() ? Start(i + 1) : end_;
        return std::min((next - Start(i)) * kFraction, kMaxTolerance);
    }

    std::vector<double> starts_;
    double end_ = 0.0;
};

}  // namespace zmtest
