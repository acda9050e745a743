// The timeline zmhost renders: one video track (its items one after another, each for its
// playing length) and audio items at their start offsets, pulled span by span from the items'
// sample sources and mixed with clipping.
//
// Each span [t0, t1) of the timeline gives one frame and the audio samples from round(rate x t0)
// to round(rate x t1), so contiguous spans add up to exactly the samples of their union. An
// item is asked for its own time line: a video segment's local time is shifted by its in-point
// (the in edit point times its file's duration), since it plays from its file's time line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/Project.h"

namespace zmhost {

struct RenderSettings {
    int width = 320;
    int height = 240;
    int sampleRate = 44100;
    int channels = 2;
    int bits = 16;
    double span = 0.04;  // seconds per frame
    double from = 0.0;
    double to = -1.0;  // < 0: the end of the timeline
    // A movie's coding (.mp4 only): a key frame every keyInterval frames from the first, at a
    // constant quantiser (0: the encoder's choice); one stream only, as the parts of a split
    // render are; a comment stored in the file.
    int keyInterval = 0;
    bool videoOnly = false;
    bool audioOnly = false;
    std::string comment;
};

// The index n of the span-grid time n x span that t lies on (within a millionth of a span);
// false when t lies between grid times. A range that starts or ends on the grid is rendered
// with the grid's own times, so a render of part of the timeline pulls every span at exactly
// the times a render of the whole timeline pulls it at.
bool SpanGridIndex(double t, double span, std::int64_t* index);

class Timeline {
public:
    // The items that failed to load keep their places: a video-track item's span plays black
    // and silent, so the items after it play where they did.
    Timeline(Project& project, const RenderSettings& settings,
             const std::vector<LoadFailure>& failedToLoad = {});
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // The end of the last item on the timeline, in seconds.
    double Duration() const { return duration_; }
    // Spans in the rendered range, and the range itself.
    std::int64_t SpanCount() const;
    double RangeStart() const;
    double RangeEnd() const;
    // The playing position of each item (its 1-based place in the project file, start, end),
    // for reports.
    struct Placement {
        std::size_t index;
        double start, end;
    };
    std::vector<Placement> Placements() const;

    // What was found while placing the items (an item without a duration, one that lasts 0 s,
    // one without a sample source): one line each, naming the item.
    const std::vector<std::string>& PlacingProblems() const { return placingProblems_; }
    // Why the timeline is empty, when SpanCount() is 0: the items that last 0 s, or that the
    // project has no items on the timeline.
    std::string EmptyReason() const;
    // The items that did not play in full (failed to load, could not begin, stopped
    // delivering, no duration): "item 3 (WAV segment 'x', /media/x.wav): cannot begin rendering".
    std::vector<std::string> LeftOut() const;

    // Renders span k (0-based within the range): the frame as rows of 24-bit pixels, bottom
    // row first, and the interleaved samples, clipped to the output sample width. An item that
    // fails is reported through onWarning once and plays black and silent from then on.
    void RenderSpan(std::int64_t k, std::vector<std::uint8_t>* frame,
                    std::vector<std::int32_t>* samples);
    // Ends every pass still open.
    void Finish();

    std::function<void(const std::string&)> onWarning;

private:
    struct Placed;
    void Warn(Placed& p, const std::string& what, HRESULT hr, double from);
    bool Begin(Placed& p);
    void End(Placed& p);
    HRESULT Pull(Placed& p, double a, double b, bool wantImage, std::vector<std::uint8_t>* frame,
                 std::vector<std::int64_t>* mix, std::int64_t spanFirst, bool* placed);

    RenderSettings s_;
    std::vector<Placed*> placed_;
    std::vector<std::string> placingProblems_;
    double duration_ = 0.0;
};

}  // namespace zmhost
