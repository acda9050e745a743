// What sources share: default formats, their atoms, and audio spans that join exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "runtime/ComPtr.h"
#include "samples/SampleSource.h"

using com::ComPtr;

namespace {

// Tests the shared helpers that create image and audio atoms, hand them out, and fill an audio
// atom for a span of time. The audio tests pass a span in seconds to FillAudioSpan and read the
// result back through BlockOf, which copies bytes and duration into a Block. The central check
// cuts a long stretch into spans and requires their frames to add up to the rounded length of the
// whole. The rest cover default formats, reference counts, silence and refused input.
struct Block {
    std::vector<std::uint8_t> bytes;
    double timeLength = 0.0;
};

// Takes the bytes as a copy, so the result stays valid when the same atom is filled again. A null
// pointer from GetBits leaves the vector empty.
Block BlockOf(const ComPtr<IMediaAtomAudio>& audio) {
    ComPtr<IMediaAtom> atom;
    EXPECT_EQ(S_OK, audio.As(&atom));
    void* p = nullptr;
    LONG size = 0;
    Block b;
    EXPECT_EQ(S_OK, atom->GetBits(&p, &size, &b.timeLength));
    if (p) b.bytes.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size);
    return b;
}

}  // namespace

TEST(SampleSource, DefaultFormatsAre320By240AndStereo44100Sixteen) {
    const zm::SampleImageFormat image;
    EXPECT_EQ(320, image.width);
    EXPECT_EQ(240, image.height);
    const zm::PcmFormat audio;
    EXPECT_EQ(2, audio.channels);
    EXPECT_EQ(44100, audio.sampleRate);
    EXPECT_EQ(16, audio.bitsPerSample);
}

TEST(SampleSource, CreatedAtomsAreHandedOutWithANewReference) {
    ComPtr<IMediaAtomImage> image;
    ASSERT_EQ(S_OK, zm::CreateImageAtom(&image));
    ComPtr<IMediaAtomAudio> audio;
    ASSERT_EQ(S_OK, zm::CreateAudioAtom(&audio));
    IUnknown* out = nullptr;
    zm::HandOutAtom(image, &out);
    ASSERT_EQ(static_cast<IUnknown*>(image.get()), out);
    // The caller's reference is its own: releasing it leaves the source's.
    EXPECT_EQ(1u, out->Release());
    zm::HandOutAtom(audio, nullptr);
}

TEST(SampleSource, SpansOfEveryStepJoinToTheFramesOfTheirUnion) {
    struct Row {
        const char* name;
        double step;
        int spans;
        zm::PcmFormat format;
    };
    const Row rows[] = {
        {"0.1 s, default format", 0.1, 600, {}},
        {"1/30 s, default format", 1.0 / 30, 900, {}},
        {"1001/30000 s, default format", 1001.0 / 30000, 900, {}},
        {"1001/30000 s, mono 22050 8-bit", 1001.0 / 30000, 900, {1, 22050, 8}},
        {"1001/30000 s, 6 channels 48000 24-bit", 1001.0 / 30000, 300, {6, 48000, 24}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IMediaAtomAudio> audio;
        ASSERT_EQ(S_OK, zm::CreateAudioAtom(&audio));
        const int frameBytes = row.format.channels * row.format.bitsPerSample / 8;
        std::int64_t bytes = 0;
        for (int k = 0; k < row.spans; ++k) {
            // Both ends come from the index, not a running sum, so the end of span k is exactly
            // the start of span k + 1.
            const double start = k * row.step, end = (k + 1) * row.step;
            std::int64_t expected = 0;
            ASSERT_EQ(S_OK, zm::AudioSpanBytes(row.format, start, end, nullptr, &expected));
            // Each frame carries its index, so a lost or doubled byte shows.
            std::vector<std::uint8_t> data(static_cast<std::size_t>(expected));
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(i / frameBytes + 1);
            ASSERT_EQ(S_OK, zm::FillAudioSpan(audio.get(), row.format, start, end, data.data()));
            const Block b = BlockOf(audio);
            ASSERT_EQ(data, b.bytes) << "span " << k;
            // Rounding each end to a frame may move the length by up to one frame.
            EXPECT_NEAR(end - start, b.timeLength, 1.0 / row.format.sampleRate);
            bytes += static_cast<std::int64_t>(b.bytes.size());
        }
        // At 44100 Hz a step of 1001/30000 s is 1471.47 frames. Rounding each span's length alone
        // would give 900 * 1471 = 1323900 frames, while the whole needs 1324323.
        const double total = row.format.sampleRate * (row.spans * row.step);
        EXPECT_EQ(std::llround(total) * frameBytes, bytes);
    }
}

TEST(SampleSource, SpanWithoutDataIsSilence) {
    ComPtr<IMediaAtomAudio> audio;
    ASSERT_EQ(S_OK, zm::CreateAudioAtom(&audio));
    ASSERT_EQ(S_OK, zm::FillAudioSpan(audio.get(), {}, 0.6, 0.7, nullptr));
    // 0.1 s is 4410 frames of 4 bytes, so 17640 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(17640, 0), BlockOf(audio).bytes);
    int channels = 0, rate = 0, bits = 0;
    ASSERT_EQ(S_OK, audio->GetFormat(&channels, &rate, &bits));
    EXPECT_EQ(44100, rate);
}

TEST(SampleSource, UnusableSpansAreRefused) {
    ComPtr<IMediaAtomAudio> audio;
    ASSERT_EQ(S_OK, zm::CreateAudioAtom(&audio));
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::FillAudioSpan(audio.get(), {}, 0.0, 1e30, nullptr));
    // 20000 s at 176400 bytes per second is 3528000000 bytes, more than a signed 32-bit size can
    // hold.
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::FillAudioSpan(audio.get(), {}, 0.0, 20000.0, nullptr));
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::FillAudioSpan(audio.get(), {}, NAN, 1.0, nullptr));
    // A span that ends before it starts holds no frame.
    ASSERT_EQ(S_OK, zm::FillAudioSpan(audio.get(), {}, 0.5, 0.4, nullptr));
    EXPECT_TRUE(BlockOf(audio).bytes.empty());
    EXPECT_EQ(E_POINTER, zm::FillAudioSpan(nullptr, {}, 0.0, 0.1, nullptr));
}
