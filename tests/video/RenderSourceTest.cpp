// The render source against a scripted media reader: stream masks, delegation, trims, the
// audio queue and its conversions, frames read forward, passes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "tests/video/FakeMedia.h"
#include "video/MediaRenderSource.h"

using com::ComPtr;
using zmtest::FakeMediaObject;
using zmtest::FakeMediaReader;
using zmtest::ScriptedSample;

namespace {

// The creator installed in SetUp takes nothing but an out pointer, so the fixture's reader reaches
// it through this global. It borrows the pointer and owns nothing: SetUp points it at the fixture
// member and TearDown clears it, after which the creator fails with REGDB_E_CLASSNOTREG.
FakeMediaReader* g_reader = nullptr;
// Counts successful creator calls since SetUp, which is how a test can tell that a source which
// passes calls on to its media object does not ask for a reader again.
int g_readersMade = 0;

HRESULT CreateFakeReader(IMediaReader** out) noexcept {
    if (!g_reader) return REGDB_E_CLASSNOTREG;
    ++g_readersMade;
    // The out pointer carries a reference of its own, as COM expects, so the receiver's Release
    // balances this AddRef. The same reader object is handed out every time, so its script and
    // counters carry over when one test attaches several sources.
    g_reader->AddRef();
    *out = g_reader;
    return S_OK;
}

class RenderSource : public ::testing::Test {
protected:
    void SetUp() override {
        g_reader = &reader;
        g_readersMade = 0;
        zm::SetMediaReaderCreator(&CreateFakeReader);
    }
    void TearDown() override {
        // The source goes first, while the creator and g_reader are still in place, so nothing it
        // does on release can meet a half-dismantled set-up.
        source = nullptr;
        zm::SetMediaReaderCreator(nullptr);
        g_reader = nullptr;
    }

    // Builds a fresh render source through the catalogue, binds it to the fixture's media object
    // and keeps both of its interfaces: renderSource for set-up and duration, source for
    // rendering. A later call replaces both, which is how the table-driven tests get a new source
    // per row while the reader keeps its state. Rows must therefore rewrite the reader fields they
    // depend on.
    ComPtr<IMediaSampleSource> Attach(LONG singleGrab = 0, double grabTime = 0.0) {
        ComPtr<IMediaRenderSource> rs;
        EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &rs));
        EXPECT_EQ(S_OK, rs->CreateRenderSource(static_cast<IMediaObject*>(&object), singleGrab,
                                               grabTime));
        renderSource = rs;
        EXPECT_EQ(S_OK, rs.As(&source));
        return source;
    }

    // One request; the atoms' bytes are copied out and the references released.
    struct Samples {
        HRESULT hr = S_OK;
        // Kept apart from the byte vectors because an atom that holds no bytes and a missing atom
        // would both leave an empty vector.
        bool gotImage = false, gotAudio = false;
        std::vector<unsigned char> image, audio;
        // Stay at -1 when no image came back, so a missing image cannot pass for one of size zero.
        int width = -1, height = -1;
    };
    Samples Get(double t0, double t1) {
        Samples s;
        // Both pointers start as null, so a stream the source leaves untouched shows up as
        // gotImage or gotAudio being false.
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        s.hr = source->GetSamples(&image, &audio, t0, t1);
        s.gotImage = image != nullptr;
        s.gotAudio = audio != nullptr;
        // The bytes are copied while the reference is still held, because the pointer from GetBits
        // belongs to the atom and may not outlive the Release below.
        if (image) s.image = BitsOf(image, &s.width, &s.height);
        if (audio) s.audio = BitsOf(audio, nullptr, nullptr);
        if (image) image->Release();
        if (audio) audio->Release();
        return s;
    }
    static std::vector<unsigned char> BitsOf(IUnknown* atom, int* w, int* h) {
        ComPtr<IMediaAtom> a;
        EXPECT_EQ(S_OK, com::QueryTo(atom, &a));
        void* p = nullptr;
        LONG size = 0;
        double len = 0;
        EXPECT_EQ(S_OK, a->GetBits(&p, &size, &len));
        // Audio callers pass null for the size, which skips the query for the image interface.
        // When w is given, h must be given too.
        if (w) {
            ComPtr<IMediaAtomImage> img;
            EXPECT_EQ(S_OK, com::QueryTo(atom, &img));
            int d = 0;
            img->GetImageInfo(w, h, &d);
        }
        auto* b = static_cast<unsigned char*>(p);
        // A null data pointer yields an empty vector, so the range constructor is not run on null.
        return b ? std::vector<unsigned char>(b, b + size) : std::vector<unsigned char>();
    }

    // Bytes rise by 7 modulo 256. As 7 is odd, the pattern takes 256 bytes to repeat, so lost,
    // doubled or shifted audio shows up in a comparison unless the shift is a multiple of 256.
    // Different seeds (modulo 256) make neighbouring chunks distinguishable.
    static std::vector<unsigned char> Ramp(std::size_t n, unsigned seed) {
        std::vector<unsigned char> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + seed);
        return v;
    }
    // A 4 x 2 frame of one colour.
    static std::vector<unsigned char> Frame(unsigned char value) {
        // Three bytes per pixel make 24 bytes. Since the bytes are equal, scaling the frame to
        // another size should still give that one value, and tests can compare whole images with a
        // constant.
        return std::vector<unsigned char>(4 * 2 * 3, value);
    }

    // Members are destroyed in reverse order, so source and renderSource drop their references
    // before object and reader go away. Those two live inside the fixture, so keep them declared
    // first.
    FakeMediaReader reader;
    FakeMediaObject object;
    ComPtr<IMediaRenderSource> renderSource;
    ComPtr<IMediaSampleSource> source;
};

}  // namespace

TEST_F(RenderSource, StreamMaskFollowsTheReaderStreams) {
    struct Row {
        const char* name;
        bool video, audio;
        int mask;
    };
    // Bit 1 stands for video and bit 2 for audio, so a file with both gives 1 + 2 = 3.
    const Row rows[] = {{"video only", true, false, 1},
                        {"audio only", false, true, 2},
                        {"both", true, true, 3},
                        {"neither", false, false, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reader.hasVideo = row.video;
        reader.hasAudio = row.audio;
        Attach();
        // Starting from -1 makes a call that returns S_OK without writing the mask fail, even in
        // the row that expects 0.
        int mask = -1;
        EXPECT_EQ(S_OK, source->GetStreamsAvail(&mask));
        EXPECT_EQ(row.mask, mask);
        int same = -1;
        EXPECT_EQ(S_OK, renderSource->GetMediaStreamsAvail(&same));
        EXPECT_EQ(row.mask, same);
    }
}

TEST_F(RenderSource, VideoOnlyFileLeavesTheAudioPointerUntouched) {
    reader.hasAudio = false;
    reader.video = {{Frame(9), 0.0, 0.1}};
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples s = Get(0.0, 0.1);
    EXPECT_EQ(S_OK, s.hr);
    EXPECT_TRUE(s.gotImage);
    EXPECT_FALSE(s.gotAudio);
    EXPECT_EQ(0, reader.audioReads);
}

TEST_F(RenderSource, StillPictureAsMediaObjectIsPassedOnWithMaskThreeAndFiveSeconds) {
    // The reader cannot open the file, but the object can deliver samples itself. The source then
    // forwards BeginRender, GetSamples and EndRender to it, and the object's counters below
    // confirm one call of each kind.
    reader.openResult = MakeHr(0x80070002);
    object.samples = true;
    Attach();
    int mask = 0;
    EXPECT_EQ(S_OK, source->GetStreamsAvail(&mask));
    EXPECT_EQ(3, mask);
    double duration = 0;
    EXPECT_EQ(S_OK, renderSource->GetMediaDuration(&duration));
    EXPECT_DOUBLE_EQ(5.0, duration);
    EXPECT_EQ(S_OK, source->BeginRender());
    Get(0.0, 0.1);
    EXPECT_EQ(S_OK, source->EndRender());
    EXPECT_EQ(1, object.beginCalls);
    EXPECT_EQ(1, object.sampleCalls);
    EXPECT_EQ(1, object.endCalls);
    // Delegation lasts: the reader is not asked again.
    EXPECT_EQ(1, g_readersMade);
}

TEST_F(RenderSource, UnopenableFileOfAVideoSegmentFailsWithTheReadersCodeAndNeverDelegates) {
    const HRESULT code = MakeHr(0x80070002);
    reader.openResult = code;
    // The type is the one difference in set-up from the still picture above. A video segment has
    // to be read through the reader, so the open failure is final even though the object offers
    // samples.
    object.type = IID_IVideoSegment;
    object.samples = true;
    Attach();
    EXPECT_EQ(code, source->BeginRender());
    int mask = -1;
    // The same code comes back on a later query and the mask keeps its starting value, so a caller
    // cannot mistake the failure for a file without streams.
    EXPECT_EQ(code, source->GetStreamsAvail(&mask));
    EXPECT_EQ(-1, mask);
    EXPECT_EQ(0, object.beginCalls);
    EXPECT_EQ(MEDIA_E_NOSOURCE, Get(0.0, 0.1).hr);
}

TEST_F(RenderSource, WithoutAMediaObjectEverythingFailsWithNoSource) {
    ComPtr<IMediaRenderSource> rs;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &rs));
    // CreateRenderSource is deliberately not called here. The fixture's own member is used so that
    // TearDown releases this source as it does the others.
    ASSERT_EQ(S_OK, rs.As(&source));
    double d = 0;
    int mask = 0;
    EXPECT_EQ(MEDIA_E_NOSOURCE, source->BeginRender());
    EXPECT_EQ(MEDIA_E_NOSOURCE, rs->GetMediaDuration(&d));
    EXPECT_EQ(MEDIA_E_NOSOURCE, source->GetStreamsAvail(&mask));
}

TEST_F(RenderSource, GetSamplesBeforeBeginRenderFailsWithNoSource) {
    Attach();
    EXPECT_EQ(MEDIA_E_NOSOURCE, Get(0.0, 0.1).hr);
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(S_OK, source->EndRender());
    // EndRender puts the source back into the state it had before BeginRender, with the same code
    // for a request outside a pass.
    EXPECT_EQ(MEDIA_E_NOSOURCE, Get(0.0, 0.1).hr);
}

TEST_F(RenderSource, TrimmedDurationAndTheSeekToTheTrimInPoint) {
    object.trims = true;
    // Trim points are fractions of the file, not seconds. With a 10 s file, 0.25 to 0.75 lasts
    // (0.75 - 0.25) * 10 = 5 s and starts with a seek to 0.25 * 10 = 2.5 s.
    object.trimIn = 0.25;
    object.trimOut = 0.75;
    Attach();
    double duration = 0;
    EXPECT_EQ(S_OK, renderSource->GetMediaDuration(&duration));
    EXPECT_DOUBLE_EQ(5.0, duration);
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(1u, reader.seeks.size());
    EXPECT_DOUBLE_EQ(2.5, reader.seeks[0]);
}

TEST_F(RenderSource, SingleGrabSeeksToTheGrabFractionOfTheFile) {
    // The grab time is a fraction as well: 0.5 of the 10 s file is a seek to 5 s.
    Attach(1, 0.5);
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(1u, reader.seeks.size());
    EXPECT_DOUBLE_EQ(5.0, reader.seeks[0]);
}

TEST_F(RenderSource, FirstRequestBeforeTheFirstChunkIsSilenceThenTheChunkFollows) {
    reader.hasVideo = false;
    // 0.1 s at 44100 Hz is 4410 frames, and at 4 bytes for a 16-bit stereo frame that makes 17640
    // bytes. The chunk fills the second request exactly, so silence of the wrong length in the
    // first would shift it and break the comparison.
    const auto chunk = Ramp(17640, 3);
    reader.audio = {{chunk, 0.1, 0.2}};
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples first = Get(0.0, 0.1);
    ASSERT_EQ(S_OK, first.hr);
    ASSERT_EQ(17640u, first.audio.size());
    EXPECT_EQ(std::vector<unsigned char>(17640, 0), first.audio);
    Samples second = Get(0.1, 0.2);
    ASSERT_EQ(S_OK, second.hr);
    EXPECT_EQ(chunk, second.audio);
}

// A host that starts playing far into a file, from a reader whose audio starts at the
// beginning whatever the seek, reads up to the request a second at a time: the queue never
// holds the whole stretch before the request.
TEST_F(RenderSource, FirstRequestFarIntoTheStreamHoldsOnlyAboutASecondOfAudio) {
    reader.hasVideo = false;
    int made = 0;
    // uordblks is the number of bytes malloc has handed out and not got back. Taking it before
    // Attach leaves just the growth caused by rendering, and this ties the test to glibc.
    const std::size_t baseline = mallinfo2().uordblks;
    std::size_t peak = baseline;
    // Chunks are generated on demand, because a script of them prepared in advance would itself
    // count as memory in use and hide what the queue holds.
    reader.moreAudio = [&](ScriptedSample& s) {
        // The stream ends at 610 s, well past the request, so running out of audio cannot be what
        // keeps the queue short.
        if (made == 6100) return false;
        // Sampled whenever the reader is asked for more, which catches the queue while it is being
        // filled and not just after the request has trimmed it.
        peak = std::max(peak, std::size_t(mallinfo2().uordblks));
        s.bytes = Ramp(17640, unsigned(made));
        s.start = made / 10.0;
        s.end = (made + 1) / 10.0;
        ++made;
        return true;
    };
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples s = Get(600.0, 600.1);
    ASSERT_EQ(S_OK, s.hr);
    // Chunk 6000 starts at 6000 / 10 = 600 s, so the request must return exactly that one.
    // Reaching it takes chunks 0 to 6000, hence the 6001 below.
    EXPECT_EQ(Ramp(17640, 6000), s.audio);
    EXPECT_GE(made, 6001);
    // Six thousand chunks before the request are 106 MB; a few seconds are about 2 MB.
    EXPECT_LT(peak - baseline, std::size_t(16) << 20);
}

TEST_F(RenderSource, AudioIsOneContinuousStreamAcrossChunks) {
    reader.hasVideo = false;
    // Chunks of uneven sizes, all whole frames.
    std::vector<unsigned char> all;
    double t = 0.0;
    // These add up to 24500 frames, or 98000 bytes. Six requests of 4410 frames ask for 26460, so
    // the last 1960 frames have to be silence. The sizes make chunk ends fall inside requests and
    // some chunks span several of them.
    for (std::size_t frames : {1000u, 3000u, 7000u, 500u, 9000u, 4000u}) {
        auto bytes = Ramp(frames * 4, unsigned(all.size()));
        all.insert(all.end(), bytes.begin(), bytes.end());
        const double len = double(frames) / 44100.0;
        reader.audio.push_back({bytes, t, t + len});
        // Start times are accumulated from the frame counts, so the chunks meet without a gap that
        // the source would have to fill.
        t += len;
    }
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    std::vector<unsigned char> got;
    for (int i = 0; i < 6; ++i) {
        Samples s = Get(0.1 * i, 0.1 * (i + 1));
        ASSERT_EQ(S_OK, s.hr);
        ASSERT_EQ(17640u, s.audio.size());
        got.insert(got.end(), s.audio.begin(), s.audio.end());
    }
    ASSERT_LE(all.size(), got.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), got.begin()));
    // After the stream ran out, the rest is silence.
    EXPECT_TRUE(
        std::all_of(got.begin() + all.size(), got.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(RenderSource, MonoAtTheOutputRateIsWidenedByCopying) {
    reader.hasVideo = false;
    reader.channels = 1;
    reader.rate = 44100;
    // Two 16-bit samples, (1, 2) and (3, 4). Both bytes of a sample are repeated as a pair for the
    // second channel. The chunk claims to last 0.1 s but holds only two frames, so the rest of the
    // request must be silence and not a stretched signal.
    reader.audio = {{{1, 2, 3, 4}, 0.0, 0.1}};
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples s = Get(0.0, 0.1);
    ASSERT_EQ(S_OK, s.hr);
    ASSERT_EQ(17640u, s.audio.size());
    const std::vector<unsigned char> expectedStart = {1, 2, 1, 2, 3, 4, 3, 4};
    EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), s.audio.begin()));
    EXPECT_TRUE(std::all_of(s.audio.begin() + expectedStart.size(), s.audio.end(),
                            [](unsigned char b) { return b == 0; }));
}

// 22050 Hz audio is resampled like any other rate: a tone near the top of its band comes out
// as that tone, where repeating each frame would add its image at 22050 Hz minus the tone.
TEST_F(RenderSource, HalfRateAudioIsResampledNotRepeated) {
    constexpr double kTone = 7000.0, kAmplitude = 12000.0;
    constexpr double kPi = 3.14159265358979323846;
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        reader.hasVideo = false;
        reader.channels = channels;
        reader.rate = 22050;
        // The second round reuses the same reader, so leftover stereo blocks must not be read as
        // mono.
        reader.audio.clear();
        for (int chunk = 0; chunk < 10; ++chunk) {  // 1 s in blocks of 0.1 s
            std::vector<unsigned char> bytes;
            for (int i = 0; i < 2205; ++i) {
                // Time comes from the index over the whole second, not within the block, so the
                // sine runs on smoothly. A phase jump at a block edge would count as noise below.
                const double t = (chunk * 2205 + i) / 22050.0;
                const auto v =
                    std::int16_t(std::lround(kAmplitude * std::sin(2 * kPi * kTone * t)));
                for (int c = 0; c < channels; ++c) {
                    // Low byte first, the little-endian order of 16-bit PCM.
                    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
                    bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
                }
            }
            reader.audio.push_back({bytes, chunk * 0.1, (chunk + 1) * 0.1});
        }
        Attach();
        ASSERT_EQ(S_OK, source->BeginRender());
        std::vector<std::int16_t> out;
        for (int k = 0; k < 10; ++k) {
            Samples s = Get(k * 0.1, (k + 1) * 0.1);
            ASSERT_EQ(S_OK, s.hr);
            ASSERT_EQ(17640u, s.audio.size());
            const std::size_t at = out.size();
            out.resize(at + s.audio.size() / 2);
            std::memcpy(out.data() + at, s.audio.data(), s.audio.size());
        }
        ASSERT_EQ(S_OK, source->EndRender());
        // Away from both ends, each channel against the tone itself.
        double signal = 0.0, noise = 0.0;
        // Leaves out 2205 output frames, 0.05 s, at either end, where a resampling filter has no
        // neighbouring samples on one side and cannot match an endless sine.
        for (std::size_t n = 2205; n < 44100 - 2205; ++n) {
            const double want = kAmplitude * std::sin(2 * kPi * kTone * double(n) / 44100.0);
            for (int c = 0; c < 2; ++c) {
                const double d = out[2 * n + std::size_t(c)] - want;
                signal += want * want;
                noise += d * d;
            }
        }
        // 60 dB means the error carries less than a millionth of the tone's energy. A
        // repeated-frame image at 22050 - 7000 = 15050 Hz would fail that clearly. The floor on
        // noise avoids a division by zero on a perfect match.
        EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1e-9)), 60.0);
    }
}

TEST_F(RenderSource, FramesAreReadForwardAndBlackAfterTheVideoEnds) {
    reader.hasAudio = false;
    reader.video = {{Frame(10), 0.0, 0.1}, {Frame(20), 0.1, 0.2}, {Frame(30), 0.2, 0.3}};
    Attach();
    // Twice the size of the scripted frames, so the request also goes through scaling.
    ASSERT_EQ(S_OK, source->SetImageFormat(8, 4));
    ASSERT_EQ(S_OK, source->BeginRender());
    const unsigned char expected[] = {10, 10, 20, 30};
    const double starts[] = {0.0, 0.05, 0.15, 0.25};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Samples s = Get(starts[i], starts[i] + 0.1);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_EQ(8, s.width);
        EXPECT_EQ(4, s.height);
        EXPECT_EQ(std::vector<unsigned char>(8 * 4 * 3, expected[i]), s.image);
    }
    // The last frame ends at 0.3 s. Requests after that still succeed and give black, not an error
    // or a held frame.
    for (double t : {0.35, 0.5, 3.0}) {
        Samples s = Get(t, t + 0.1);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_EQ(std::vector<unsigned char>(8 * 4 * 3, 0), s.image);
    }
}

// Each request gets the last frame that starts at or before its time, decided by the next
// frame's own start (so gaps and overlaps in the reader's end times do not matter), with a
// time a little before a start (a sixteenth of that frame, at most 2 ms) counting as on it;
// the last frame shows until its end.
TEST_F(RenderSource, TheFrameShownIsTheLastOneStartedAtTheRequestTime) {
    reader.hasAudio = false;
    // Frames of 40, 40, 80 (its end given short: a gap), 10 ms, 1 s (its end given long: an
    // overlap) and 1 s; the last ends at 2.17 s.
    const std::vector<ScriptedSample> script = {{Frame(1), 0.00, 0.04}, {Frame(2), 0.04, 0.08},
                                                {Frame(3), 0.08, 0.12}, {Frame(4), 0.16, 0.17},
                                                {Frame(5), 0.17, 1.5},  {Frame(6), 1.17, 2.17}};
    struct Row {
        double t;
        unsigned char expected;  // 0: black
    };
    // The pairs straddle the switching points. Before 0.04, a sixteenth of a 40 ms frame would be
    // 2.5 ms, so the 2 ms cap applies and the switch falls at 0.038. Before 0.16, the frame lasts
    // 10 ms, a sixteenth is 0.625 ms, and the switch falls at 0.159375, between 0.1593 and 0.1595.
    const Row rows[] = {
        {0.0, 1},    {0.0379, 1}, {0.0381, 2},  // 2 ms before 0.04 counts as on it
        {0.0779, 2}, {0.0781, 3}, {0.12, 3},
        {0.15, 3},                              // inside the gap: the frame before still shows
        {0.1593, 3}, {0.1595, 4},               // a 10 ms frame: 0.625 ms before its start
        {0.1679, 4}, {0.1681, 5}, {1.0, 5},     // the overlap does not hold frame 5 longer
        {1.1679, 5}, {1.1681, 6}, {2.1699, 6},  // 2 ms at most, even for long frames
        {2.17, 0},   {3.0, 0},                  // from the last frame's end on: black
    };
    Attach();
    ASSERT_EQ(S_OK, source->SetImageFormat(4, 2));
    ASSERT_EQ(S_OK, source->BeginRender());
    // The script is filled in after BeginRender, so this relies on the pass not reading frames
    // before the first request.
    reader.video.assign(script.begin(), script.end());
    // The times must rise from row to row, since frames are read forward and an earlier one cannot
    // be fetched again within the pass.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        const Samples s = Get(row.t, row.t + 0.01);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_EQ(std::vector<unsigned char>(4 * 2 * 3, row.expected), s.image);
    }
    // Read one ahead of the frame shown, never more.
    EXPECT_EQ(7, reader.videoReads);

    // A pass that starts later (a trim or a seek) starts with the reader's first frame, whatever
    // its time, and goes on by the same rule.
    ASSERT_EQ(S_OK, source->EndRender());
    ASSERT_EQ(S_OK, source->BeginRender());
    // 0.49 lies 10 ms before frame 7, far beyond the tolerance, yet gets it because nothing comes
    // before it. The next switch is at 0.54 - 0.002 = 0.538.
    reader.video = {{Frame(7), 0.5, 0.54}, {Frame(8), 0.54, 0.58}};
    for (const Row& row : {Row{0.49, 7}, Row{0.5379, 7}, Row{0.5381, 8}}) {
        SCOPED_TRACE(row.t);
        EXPECT_EQ(std::vector<unsigned char>(4 * 2 * 3, row.expected),
                  Get(row.t, row.t + 0.01).image);
    }
}

TEST_F(RenderSource, FrameShorterThanTheReaderFormatGivesABlackFrame) {
    reader.hasAudio = false;
    // Five bytes cannot fill the frame the reader's format describes. The request still succeeds,
    // with black at 320 x 240, the size used when SetImageFormat was not called.
    reader.video = {{std::vector<unsigned char>(5, 0x77), 0.0, 0.1}};
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples s = Get(0.0, 0.1);
    ASSERT_EQ(S_OK, s.hr);
    EXPECT_EQ(std::vector<unsigned char>(320 * 240 * 3, 0), s.image);
}

// Frame formats of any size the reader reports are measured without overflow: one that no
// frame can fill gives a black frame.
TEST_F(RenderSource, ReaderFrameFormatsBeyondAnyFrameGiveABlackFrame) {
    // The first row's product is close to 2 to the 93rd, beyond 64 bits; the second, near 2 to the
    // 62nd, overflows only 32-bit arithmetic. In the third, the 24 bytes would suit 4 x 2 at 24
    // bits, but a negative size would pass a plain check that the buffer is large enough.
    struct Row {
        const char* name;
        int width, height, depth;
    } rows[] = {{"largest of each", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
                {"wide and deep", 0x7FFFFFFF, 1, 0x7FFFFFF8},
                {"negative depth", 4, 2, -24}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reader.hasAudio = false;
        reader.width = row.width;
        reader.height = row.height;
        reader.depth = row.depth;
        reader.video = {{std::vector<unsigned char>(4 * 2 * 3, 0x77), 0.0, 0.1}};
        Attach();
        ASSERT_EQ(S_OK, source->BeginRender());
        Samples s = Get(0.0, 0.1);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_EQ(std::vector<unsigned char>(320 * 240 * 3, 0), s.image);
        ASSERT_EQ(S_OK, source->EndRender());
    }
}

TEST_F(RenderSource, SecondPassRestartsAtTheTrimInPoint) {
    object.trims = true;
    object.trimIn = 0.5;
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(S_OK, source->EndRender());
    // EndRender both stops and closes the reader, so the next pass has to open the file again and
    // repeat the seek, as the sizes of opened and seeks show.
    EXPECT_EQ(1, reader.stops);
    EXPECT_EQ(1, reader.closes);
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(2u, reader.opened.size());
    ASSERT_EQ(2u, reader.seeks.size());
    EXPECT_DOUBLE_EQ(5.0, reader.seeks[1]);
    EXPECT_EQ(2, reader.starts);
    // A pass begun again without EndRender also goes back to the trim-in point.
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(3u, reader.seeks.size());
    EXPECT_DOUBLE_EQ(5.0, reader.seeks[2]);
}

TEST_F(RenderSource, NoSampleForNowGivesSilenceAndTheStreamIsTriedAgain) {
    reader.hasVideo = false;
    const auto chunk = Ramp(17640, 1);
    // READER_E_NOSAMPLE means nothing for the moment, not the end of the stream. Treating it as
    // the end would silence the second request too.
    reader.audio = {{{}, 0, 0, READER_E_NOSAMPLE}, {chunk, 0.1, 0.2}};
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples s = Get(0.0, 0.1);
    ASSERT_EQ(S_OK, s.hr);
    EXPECT_EQ(std::vector<unsigned char>(17640, 0), s.audio);
    s = Get(0.1, 0.2);
    ASSERT_EQ(S_OK, s.hr);
    EXPECT_EQ(chunk, s.audio);
}

TEST_F(RenderSource, UnexpectedReaderResultsArePassedOn) {
    const HRESULT broken = MakeHr(0x80004005);
    struct Row {
        const char* name;
        bool video;
    };
    // Only one stream exists per row, so the code returned by the request can only have come from
    // that stream's read.
    for (const Row row : {Row{"audio read", false}, Row{"frame read", true}}) {
        SCOPED_TRACE(row.name);
        reader.hasVideo = row.video;
        reader.hasAudio = !row.video;
        (row.video ? reader.video : reader.audio) = {{{}, 0, 0, broken}};
        Attach();
        ASSERT_EQ(S_OK, source->BeginRender());
        EXPECT_EQ(broken, Get(0.0, 0.1).hr);
        // A failed read does not spoil the pass: it can still be ended normally.
        ASSERT_EQ(S_OK, source->EndRender());
    }
}

TEST_F(RenderSource, EndRenderFailureIsReturnedAndTheNextEndRenderFinishes) {
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    // The first EndRender reports the failed stop. The second must still be accepted and finish
    // the pass, after which requests find no source.
    reader.stopResult = MakeHr(0x80004005);
    EXPECT_EQ(MakeHr(0x80004005), source->EndRender());
    reader.stopResult = S_OK;
    EXPECT_EQ(S_OK, source->EndRender());
    EXPECT_EQ(MEDIA_E_NOSOURCE, Get(0.0, 0.1).hr);
}

TEST_F(RenderSource, ContiguousSpansOfAnyLengthAddUpToTheWholeStream) {
    reader.hasVideo = false;
    const auto bytes = Ramp(44100 * 4 * 2, 5);  // two seconds
    reader.audio = {{bytes, 0.0, 2.0}};
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    std::vector<unsigned char> got;
    const int spans = 29;  // 1/29 s each: 1520.69 frames, never a whole number
    for (int i = 0; i < spans; ++i) {
        Samples s = Get(i / 29.0, (i + 1) / 29.0);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_EQ(0u, s.audio.size() % 4) << "span " << i << " ends inside a frame";
        got.insert(got.end(), s.audio.begin(), s.audio.end());
    }
    // The spans cover 29/29 = 1 s, exactly 44100 frames. Rounding span lengths one by one would
    // give 29 * 1521 = 44109 frames, and cutting them 29 * 1520 = 44080, so the source has to work
    // from positions in the stream or carry the remainder.
    ASSERT_EQ(std::size_t(44100 * 4), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
}

TEST_F(RenderSource, FrameTimesThatNeverAdvanceDoNotHangTheRequest) {
    reader.hasAudio = false;
    // Frames that all start and end at 0 never bring the reader closer to the requested 5 s.
    // Reading until the time is reached would use up all 5000, so the bound of 1000 reads below
    // shows that the source gives up earlier.
    for (int i = 0; i < 5000; ++i) reader.video.push_back({Frame(1), 0.0, 0.0});
    Attach();
    ASSERT_EQ(S_OK, source->BeginRender());
    Samples s = Get(5.0, 5.1);
    ASSERT_EQ(S_OK, s.hr);
    EXPECT_LT(reader.videoReads, 1000);
}

TEST_F(RenderSource, AbsurdOutputSizesFailWithoutTouchingMemory) {
    struct Row {
        const char* name;
        int width, height;
    };
    // The huge size needs 100000 * 100000 * 3 = 30 billion bytes, more than 32 bits can count. The
    // negative one has a negative product, and the zero one asks for no pixels at all.
    const Row rows[] = {{"huge", 100000, 100000}, {"negative", -320, 240}, {"zero", 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reader.hasAudio = false;
        reader.video = {{Frame(9), 0.0, 0.1}};
        Attach();
        // The setter accepts the sizes as they are, so it is left to the request to turn them
        // down.
        ASSERT_EQ(S_OK, source->SetImageFormat(row.width, row.height));
        ASSERT_EQ(S_OK, source->BeginRender());
        Samples s = Get(0.0, 0.1);
        // Two outcomes are allowed: success without image bytes, or a failure code.
        if (s.hr == S_OK) {
            EXPECT_LE(s.image.size(), std::size_t(0));
        } else {
            EXPECT_TRUE(FAILED(s.hr));
        }
        ASSERT_EQ(S_OK, source->EndRender());
    }
}

// Audio formats no atom takes, set before or during a pass, fail the pass or its requests with
// a code; nothing is sized from them.
TEST_F(RenderSource, AbsurdAudioFormatsFailWithACode) {
    // Four bytes per sample times the channels of the first row exceed 32 bits, and -2 channels
    // give a negative frame size. The last width is a multiple of 8, so it would pass a check for
    // whole bytes while meaning 268435455 bytes per sample.
    struct Row {
        const char* name;
        int channels, rate, bits;
    } rows[] = {{"most channels", 0x7FFFFFFF, 44100, 32},
                {"negative channels", -2, 44100, 16},
                {"highest rate", 2, 0x7FFFFFFF, 16},
                {"widest samples", 2, 44100, 0x7FFFFFF8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reader.hasVideo = false;
        reader.audio = {{Ramp(17640, 1), 0.0, 0.1}};
        Attach();
        EXPECT_EQ(S_OK, source->SetAudioFormat(row.channels, row.rate, row.bits));
        const HRESULT begun = source->BeginRender();
        // The format may be refused when the pass begins or at the first request. Both count, as
        // long as one of them reports a failure.
        if (begun == S_OK) {
            EXPECT_TRUE(FAILED(Get(0.0, 0.1).hr));
        } else {
            EXPECT_TRUE(FAILED(begun));
        }
        // The result is ignored because the pass may not have begun.
        source->EndRender();

        // Scripted again, since the first half may already have consumed the chunk.
        reader.audio = {{Ramp(17640, 1), 0.0, 0.1}};
        Attach();
        ASSERT_EQ(S_OK, source->BeginRender());
        const HRESULT set = source->SetAudioFormat(row.channels, row.rate, row.bits);
        const Samples s = Get(0.0, 0.1);
        EXPECT_TRUE(FAILED(set) || FAILED(s.hr));
        // Whichever call reports the failure, no audio bytes may come back, so even a format the
        // setter refuses must not be followed by sound in this request.
        EXPECT_TRUE(FAILED(s.hr) || s.audio.empty());
        source->EndRender();
    }
}
