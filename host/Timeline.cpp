// Placing the items, pulling their samples and mixing them.
#include "host/Timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ResultCodes.h"
#include "host/Explain.h"
#include "host/HostSupport.h"
#include "platform/io/ByteOrder.h"

namespace zmhost {

// Project items are laid on a time axis and turned into frames and mixed samples, one span after
// another. The constructor makes one of these records per item, loaded or not, and sets its times.
// RenderSpan then begins an item when a span first touches it, pulls its picture and sound, and
// ends it once it has played out; Finish ends whatever is left. Ended items do not start again, so
// spans must be asked for in rising order. An item that fails is marked and skipped while the
// others play on, and its reason is kept for LeftOut.
struct Timeline::Placed {
    std::size_t number = 0;  // the item's 1-based place in the project file
    std::string label;       // "item 2 (still 'photo', /media/photo.jpg)"
    ItemKind kind = ItemKind::Still;
    std::string path;  // its file, if any
    double start = 0.0, end = 0.0;
    double sourceOffset = 0.0;  // the item's own time at `start`
    bool onVideoTrack = false;
    // Stills and titles deliver silence as their audio, so mixing it would only cost time: it
    // is left out of the mix.
    bool mixAudio = true;
    com::ComPtr<IMediaSampleSource> source;
    // begun: Begin has been tried, successfully or not. running: BeginRender succeeded, so an
    // EndRender is owed. done: the item is over for good. failed: nothing more is pulled from it,
    // though it keeps its time.
    bool begun = false, running = false, done = false, failed = false;
    bool empty = false;   // it lasts 0 s: nothing of it is missing
    std::string leftOut;  // why it did not play in full, for the closing report
    // What a failure means for the output: the video track's items leave a black gap too.
    const char* Gap() const { return onVideoTrack ? "black and silent" : "silent"; }
};

namespace {

// Both ends of a span are rounded by this one function, so neighbouring spans meet without a gap
// or an overlap. At 48000 Hz and 1001/30000 s a span, the cuts fall at 0, 1602 and 3203, so the
// counts are 1602 and 1601.
std::int64_t SampleAt(double t, int rate) { return std::llround(t * double(rate)); }

// One sample of an atom's block as a value at `bits` bits.
std::int64_t ReadSample(const std::uint8_t* p, int bits) {
    switch (bits) {
        case 8: return std::int64_t(p[0]) - 128;
        case 16: return std::int16_t(platform::Le16(p));
        case 24: {
            std::int32_t v =
                std::int32_t(p[0]) | std::int32_t(p[1]) << 8 | std::int32_t(p[2]) << 16;
            // Bit 23 is the sign: FE FF FF reads as 16777214, and taking off 2 to the 24th leaves
            // -2.
            if (v & 0x800000) v -= 0x1000000;
            return v;
        }
        case 32: return std::int32_t(platform::Le32(p));
        default: return 0;
    }
}

// Copies an image atom's frame into the output frame, stretching (nearest pixel) when the
// atom's size differs from the output's.
void PlaceFrame(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, std::size_t(dw) * std::size_t(dh) * 3);
        return;
    }
    for (int y = 0; y < dh; ++y) {
        // The 64-bit product cannot overflow, and rounding down keeps the result below sh: from
        // 240 rows to 480, row 479 reads row 239. Both frames have the same row order, so nothing
        // is flipped.
        const int sy = int(std::int64_t(y) * sh / dh);
        const std::uint8_t* srow = src + std::size_t(sy) * std::size_t(sw) * 3;
        std::uint8_t* drow = dst + std::size_t(y) * std::size_t(dw) * 3;
        for (int x = 0; x < dw; ++x) {
            const int sx = int(std::int64_t(x) * sw / dw);
            std::memcpy(drow + std::size_t(x) * 3, srow + std::size_t(sx) * 3, 3);
        }
    }
}

// Makes a render source for the file just to ask its duration; it is released on return. Any
// result other than S_OK counts as a failure, success codes included.
HRESULT FileDuration(IMediaObject* file, double* seconds) {
    com::ComPtr<IMediaRenderSource> source;
    HRESULT hr = CoCreateInstance(CLSID_MediaRenderSource, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMediaRenderSource, source.put_void());
    if (hr != S_OK) return hr;
    if ((hr = source->CreateRenderSource(file, 0, 0.0)) != S_OK) return hr;
    return source->GetMediaDuration(seconds);
}

}  // namespace

Timeline::Timeline(Project& project, const RenderSettings& settings,
                   const std::vector<LoadFailure>& failedToLoad)
    : s_(settings) {
    double videoAt = 0.0;
    std::size_t next = 0;  // the next loaded item
    auto failure = failedToLoad.begin();
    // Merges two lists back into project order: number is the place in the file, and failures
    // carry that place while loaded items have closed up. With item 2 of 3 failed, 1 takes At(0),
    // 2 takes the failure and 3 takes At(1). The failures must be sorted by index.
    for (std::size_t number = 1; next < project.Size() || failure != failedToLoad.end(); ++number) {
        // An item that failed to load keeps its place and plays black and silent.
        if (failure != failedToLoad.end() && failure->index == number) {
            const LoadFailure& f = *failure++;
            // Items that are neither on the video track nor audio take no time here, but their
            // number is used up, so later labels still match the file.
            if (!OnVideoTrack(f.kind) && !IsAudioItem(f.kind)) continue;
            auto* p = new Placed;
            p->number = number;
            p->label = f.Label();
            p->kind = f.kind;
            p->path = f.path;
            p->onVideoTrack = OnVideoTrack(f.kind);
            // Video track items follow one another without gaps, each starting where the last one
            // ended; audio items carry their own start.
            p->start = p->onVideoTrack ? videoAt : f.start;
            p->end = p->start + f.length;
            if (p->onVideoTrack) videoAt = p->end;
            p->failed = true;
            p->leftOut =
                f.hr == S_OK ? "failed to load" : "failed to load (" + CodeShort(f.hr) + ")";
            placed_.push_back(p);
            duration_ = std::max(duration_, p->end);
            continue;
        }
        // No loaded item is left and the next failure has another number, so there is nothing to
        // place and At must not be called.
        if (next >= project.Size()) break;
        const std::size_t i = next++;
        const Item& item = project.At(i);
        if (!OnVideoTrack(item.kind) && !IsAudioItem(item.kind)) continue;
        auto* p = new Placed;
        p->number = number;
        p->label = ItemLabel(item, number);
        p->kind = item.kind;
        p->path = item.kind == ItemKind::Title ? std::string() : ItemFilename(item);
        p->onVideoTrack = OnVideoTrack(item.kind);
        p->mixAudio = item.kind != ItemKind::Still && item.kind != ItemKind::Title;
        double length = item.length;
        HRESULT durationHr = S_OK;
        // Written as a negation so that NaN, too, leads to asking the item itself.
        if (!(length > 0.0)) {
            double d = 0.0;
            durationHr = ItemDuration(item, &d);
            // A zero, negative or NaN duration, or one of 1e7 s and more, becomes length 0, so it
            // cannot spoil the times of the items that follow.
            length = durationHr == S_OK && d > 0.0 && d < 1e7 ? d : 0.0;
            p->empty = durationHr == S_OK && !(length > 0.0);
        }
        p->start = p->onVideoTrack ? videoAt : item.start;
        p->end = p->start + length;
        if (p->onVideoTrack) videoAt = p->end;
        if (item.kind == ItemKind::VideoSegment) {
            double full = 0.0;
            // editIn is a share of the whole file: 0.25 of a 40 s file starts 10 s in. When the
            // duration cannot be had, the offset stays 0.
            if (item.file && FileDuration(item.file.get(), &full) == S_OK && std::isfinite(full))
                p->sourceOffset = item.editIn * full;
        }
        const HRESULT hr =
            item.object->QueryInterface(IID_IMediaSampleSource, p->source.put_void());
        // Stored before the checks, so an item with a problem is also in the list, owned and
        // reported. Only the first problem that applies is recorded below.
        placed_.push_back(p);
        if (durationHr != S_OK) {
            p->failed = true;
            p->leftOut = "no duration (" + CodeShort(durationHr) + ")";
            placingProblems_.push_back(p->label + ": its duration cannot be read: " +
                                       ExplainItemFailure(durationHr, p->kind, p->path) +
                                       "; it is left out");
        } else if (p->empty) {
            // leftOut stays blank for an item of 0 s, so LeftOut does not list it, and EmptyReason
            // takes the blank to mean this case.
            p->failed = true;
            placingProblems_.push_back(p->label + " lasts 0 s: it has nothing to play");
        } else if (hr != S_OK) {
            p->failed = true;
            p->leftOut = "no sample source (" + CodeShort(hr) + ")";
            placingProblems_.push_back(p->label + " has no sample source: " + CodeExplained(hr) +
                                       "; it plays " + p->Gap());
        }
        duration_ = std::max(duration_, p->end);
    }
}

// Meant for when SpanCount gives 0. A timeline with some length means the range is to blame;
// otherwise the reason of each item is given.
std::string Timeline::EmptyReason() const {
    if (placed_.empty()) return "the project has no items on the timeline";
    if (duration_ > 0.0) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "the range asked for holds no part of the timeline, which ends at %.3f s",
                      duration_);
        return text;
    }
    auto why = [](const Placed* p) {
        return p->label + (p->leftOut.empty() ? std::string(" lasts 0 s") : ": " + p->leftOut);
    };
    if (placed_.size() == 1) return why(placed_[0]) + ", and it is the only item on the timeline";
    std::string all;
    for (const Placed* p : placed_) all += (all.empty() ? "" : "; ") + why(p);
    return "no item on the timeline lasts longer than 0 s: " + all;
}

std::vector<std::string> Timeline::LeftOut() const {
    std::vector<std::string> out;
    for (const Placed* p : placed_)
        if (!p->leftOut.empty()) out.push_back(p->label + ": " + p->leftOut);
    return out;
}

// Items still running must be ended while their sources exist. That can still call onWarning, so
// whatever the callback uses must outlive the timeline.
Timeline::~Timeline() {
    Finish();
    for (Placed* p : placed_) delete p;
}

bool SpanGridIndex(double t, double span, std::int64_t* index) {
    // The negated comparisons also refuse NaN, and the bound of 1e15 keeps the later conversion to
    // a 64-bit integer in range.
    if (!(span > 0) || !std::isfinite(t) || !(std::fabs(t / span) < 1e15)) return false;
    const double n = std::round(t / span);
    // The tolerance is a millionth of a span, for times typed in decimals. At 1/30 s, 0.33333333
    // gives 9.9999999 and counts as 10, while 0.333333 gives 9.99999 and is refused.
    if (std::fabs(t / span - n) > 1e-6) return false;
    *index = std::int64_t(n);
    return true;
}

namespace {

// A time close to a multiple becomes exactly that multiple; any other passes unchanged, so ranges
// off the grid still work.
double OnGrid(double t, double span) {
    std::int64_t n = 0;
    return SpanGridIndex(t, span, &n) ? double(n) * span : t;
}

}  // namespace

double Timeline::RangeStart() const { return std::clamp(OnGrid(s_.from, s_.span), 0.0, duration_); }
double Timeline::RangeEnd() const {
    // An end at or past the timeline's end is the timeline's end, exactly, on the grid or not.
    const double end =
        s_.to < 0 || s_.to >= duration_ ? duration_ : std::min(OnGrid(s_.to, s_.span), duration_);
    // A range that ends before it starts becomes empty instead of negative.
    return std::max(end, RangeStart());
}

std::int64_t Timeline::SpanCount() const {
    const double length = RangeEnd() - RangeStart();
    if (!(length > 0) || !(s_.span > 0)) return 0;
    // Rounded up, so a shorter last span counts: 1.01 s at 0.04 s gives 26. The small subtraction
    // keeps a quotient just above 25 through rounding error from becoming 26.
    return std::int64_t(std::ceil(length / s_.span - 1e-9));
}

std::vector<Timeline::Placement> Timeline::Placements() const {
    std::vector<Placement> out;
    for (const Placed* p : placed_) out.push_back({p->number, p->start, p->end});
    return out;
}

// Marks the item failed, so RenderSpan does not pull from it again and the warning is not repeated
// for each span. The reason is kept for LeftOut even when no callback is set. The time is added
// only when the item had already played for a while.
void Timeline::Warn(Placed& p, const std::string& what, HRESULT hr, double from) {
    p.failed = true;
    char at[48] = "";
    if (from > p.start) std::snprintf(at, sizeof at, " from %.3f s", from);
    p.leftOut = what + " (" + CodeShort(hr) + ")" + at;
    if (!onWarning) return;
    onWarning(p.label + " " + what + ": " + ExplainItemFailure(hr, p.kind, p.path) + "; it plays " +
              p.Gap() + (from > p.start ? std::string(at) + " on" : std::string()));
}

bool Timeline::Begin(Placed& p) {
    // Later spans come through here and get the outcome of the first attempt; BeginRender is not
    // called twice.
    if (p.begun) return !p.failed;
    p.begun = true;
    if (p.failed || !p.source) return false;
    IMediaSampleSource* src = p.source.get();
    // The formats go to every class before BeginRender, and again after it for the video
    // segment, whose render source exists only from BeginRender on; the others accept both.
    src->SetImageFormat(s_.width, s_.height);
    src->SetAudioFormat(s_.channels, s_.sampleRate, s_.bits);
    HRESULT hr = src->BeginRender();
    if (hr != S_OK) {
        Warn(p, "cannot begin rendering", hr, p.start);
        return false;
    }
    if ((hr = src->SetImageFormat(s_.width, s_.height)) == S_OK)
        hr = src->SetAudioFormat(s_.channels, s_.sampleRate, s_.bits);
    if (hr != S_OK) {
        // BeginRender did succeed, so the item counts as running although it failed, and End will
        // still call EndRender.
        p.running = true;
        Warn(p, "refuses the output format", hr, p.start);
        return false;
    }
    p.running = true;
    return true;
}

// May be called more than once, and on items that never began: done stops a second EndRender, and
// running limits it to those that owe one.
void Timeline::End(Placed& p) {
    if (p.running && !p.done) {
        const HRESULT hr = p.source->EndRender();
        if (hr != S_OK && onWarning) onWarning(p.label + " EndRender failed: " + CodeExplained(hr));
    }
    p.done = true;
}

void Timeline::Finish() {
    for (Placed* p : placed_) End(*p);
}

// Fetches the item's share of a span, the times a to b, copies its picture if wanted and adds its
// sound to the mix. Only a failing GetSamples is returned as an error; a picture or sound in a
// form that does not fit is left out, and *placed then stays as it was.
HRESULT Timeline::Pull(Placed& p, double a, double b, bool wantImage,
                       std::vector<std::uint8_t>* frame, std::vector<std::int64_t>* mix,
                       std::int64_t spanFirst, bool* placed) {
    // The item's own times, on its sample grid: a source that counts samples from the times
    // it is given then starts each span on the sample that follows the last one delivered.
    const std::int64_t origin = SampleAt(p.start, s_.sampleRate);
    // With a start of 2 s, an offset of 10 s and a = 3 s at 48000 Hz, this is 10 + (144000 -
    // 96000) / 48000 = 11 s.
    const double localA =
        p.sourceOffset + double(SampleAt(a, s_.sampleRate) - origin) / s_.sampleRate;
    const double localB =
        p.sourceOffset + double(SampleAt(b, s_.sampleRate) - origin) / s_.sampleRate;
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    HRESULT hr = p.source->GetSamples(&image, &audio, localA, localB);
    // Both pointers are taken over before the result is tested, so whatever was handed out is
    // released on the failing path too.
    com::ComPtr<IUnknown> imageRef = com::ComPtr<IUnknown>::Adopt(image);
    com::ComPtr<IUnknown> audioRef = com::ComPtr<IUnknown>::Adopt(audio);
    if (hr != S_OK) return hr;
    if (wantImage && image) {
        com::ComPtr<IMediaAtomImage> atomImage;
        com::ComPtr<IMediaAtom> atom;
        int w = 0, h = 0, d = 0;
        void* bits = nullptr;
        LONG size = 0;
        // PlaceFrame trusts the sizes it is given, so the depth must be 24 bits and the buffer
        // must hold w * h * 3 bytes, multiplied in 64 bits to avoid overflow.
        if (image->QueryInterface(IID_IMediaAtomImage, atomImage.put_void()) == S_OK &&
            image->QueryInterface(IID_IMediaAtom, atom.put_void()) == S_OK &&
            atomImage->GetImageInfo(&w, &h, &d) == S_OK &&
            atom->GetBits(&bits, &size, nullptr) == S_OK && bits && d == 24 && w > 0 && h > 0 &&
            std::int64_t(size) >= std::int64_t(w) * std::int64_t(h) * 3) {
            PlaceFrame(static_cast<const std::uint8_t*>(bits), w, h, frame->data(), s_.width,
                       s_.height);
            *placed = true;
        }
    }
    if (audio && p.mixAudio) {
        com::ComPtr<IMediaAtomAudio> atomAudio;
        com::ComPtr<IMediaAtom> atom;
        int ch = 0, rate = 0, bits = 0;
        void* data = nullptr;
        LONG size = 0;
        // The sample rate must match, since nothing here resamples. Other channel counts and bit
        // depths are converted below.
        if (audio->QueryInterface(IID_IMediaAtomAudio, atomAudio.put_void()) == S_OK &&
            audio->QueryInterface(IID_IMediaAtom, atom.put_void()) == S_OK &&
            atomAudio->GetFormat(&ch, &rate, &bits) == S_OK &&
            atom->GetBits(&data, &size, nullptr) == S_OK && data && size > 0 && ch > 0 &&
            rate == s_.sampleRate && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
            // Where the item's sound begins in this span's mix: above 0 when the item starts
            // partway through the span.
            const std::int64_t first = SampleAt(a, s_.sampleRate) - spanFirst;
            const std::int64_t count = SampleAt(b, s_.sampleRate) - SampleAt(a, s_.sampleRate);
            const std::int64_t frameBytes = std::int64_t(ch) * (bits / 8);
            const std::int64_t have = std::int64_t(size) / frameBytes;
            const std::int64_t spanFrames = std::int64_t(mix->size()) / s_.channels;
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            const int shift = s_.bits - bits;
            // Samples beyond the item's share are dropped, and when too few arrive the rest of the
            // mix is simply not added to.
            for (std::int64_t f = 0; f < std::min(count, have); ++f) {
                const std::int64_t at = first + f;
                if (at < 0 || at >= spanFrames) continue;
                for (int c = 0; c < s_.channels; ++c) {
                    // Output channels wrap around the item's own: mono goes to both sides of a
                    // stereo output, while a mono output takes just the first channel.
                    std::int64_t v =
                        ReadSample(bytes + f * frameBytes + (c % ch) * (bits / 8), bits);
                    // Brings the sample to the output depth: from 16 to 24 bits it is multiplied
                    // by 256, from 24 to 16 divided by 256. Multiplying and dividing avoid
                    // shifting a negative value.
                    v = shift >= 0 ? v * (std::int64_t(1) << shift)
                                   : v / (std::int64_t(1) << -shift);
                    (*mix)[std::size_t(at * s_.channels + c)] += v;
                }
            }
        }
    }
    return S_OK;
}

// K counts from 0 at the start of the range to SpanCount() - 1. Both vectors are resized and
// wholly overwritten, so they can be reused from call to call.
void Timeline::RenderSpan(std::int64_t k, std::vector<std::uint8_t>* frame,
                          std::vector<std::int32_t>* samples) {
    const double base = RangeStart();
    std::int64_t grid = 0;
    const bool onGrid = SpanGridIndex(base, s_.span, &grid);
    auto spanStart = [&](std::int64_t j) {
        // On the grid, times are multiples counted from 0, not from the range's start. A part that
        // starts at frame 100 thus gets the very same times, and sample cuts, as frame 100 of the
        // whole render.
        return onGrid ? double(grid + j) * s_.span : base + double(j) * s_.span;
    };
    const double t0 = spanStart(k);
    // The last span stops at the end of the range and can be shorter, so it can have fewer
    // samples.
    const double t1 = std::min(spanStart(k + 1), RangeEnd());
    // The frame is cleared only when no picture covers it: a placed picture fills it whole.
    frame->resize(std::size_t(s_.width) * std::size_t(s_.height) * 3);
    bool placed = false;
    const std::int64_t first = SampleAt(t0, s_.sampleRate);
    const std::int64_t frames = std::max<std::int64_t>(SampleAt(t1, s_.sampleRate) - first, 0);
    std::vector<std::int64_t> mix(std::size_t(frames) * std::size_t(s_.channels), 0);

    for (Placed* p : placed_) {
        if (p->done) continue;
        if (p->end <= t0) {  // played out: its pass ends
            End(*p);
            continue;
        }
        // This comes after the test for played-out items, so an item that failed while running is
        // still ended once its time is over.
        if (p->start >= t1 || p->failed) continue;
        if (!Begin(*p)) continue;
        const double a = std::max(t0, p->start), b = std::min(t1, p->end);
        // A frame shows what is on the track at the span's first moment. An item that starts
        // inside the span gives only sound here, and its picture comes with the next span.
        const bool wantImage = p->onVideoTrack && p->start <= t0;
        const HRESULT hr = Pull(*p, a, b, wantImage, frame, &mix, first, &placed);
        if (hr != S_OK) Warn(*p, "cannot deliver samples", hr, a);
    }
    if (!placed) std::fill(frame->begin(), frame->end(), std::uint8_t(0));

    // The sum is kept in 64 bits and clipped only once all items are in, so loud items that cancel
    // each other do not distort. At 16 bits the limits are -32768 and 32767.
    const std::int64_t hi = (std::int64_t(1) << (s_.bits - 1)) - 1, lo = -hi - 1;
    samples->resize(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        (*samples)[i] = std::int32_t(std::clamp(mix[i], lo, hi));
}

}  // namespace zmhost
