// Sizing of audio blocks from spans: contiguous spans add up exactly, and a block sized from
// its frame count fills an atom with exactly those frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "samples/AudioBlock.h"

using com::ComPtr;

// Checks the arithmetic that turns a PCM format and a time span into frames and bytes.
// DerivePcmBlockFormat supplies the byte rate and frame size, AudioSpanFrames counts the frames
// between two absolute times, and AudioBlockTimeLength turns such a count back into a duration for
// an audio atom. The contiguous-span test runs that whole chain and compares the totals with one
// long span. The remaining tests pin the limits of SizeAudioBlock and the format whose frame size
// is zero.
TEST(AudioBlock, DerivedFormatDividesBeforeTheChannelProduct) {
    const zm::PcmBlockFormat f = zm::DerivePcmBlockFormat(2, 11025, 12);
    // 12 x 11025 / 8 is 16537 after truncation, and twice that is 33074. Multiplying by the
    // channels before dividing would give 33075.
    EXPECT_EQ(33074u, f.avgBytesPerSec);
    EXPECT_EQ(3, f.blockAlign);
    const zm::PcmBlockFormat mono = zm::DerivePcmBlockFormat(1, 22050, 8);
    EXPECT_EQ(22050u, mono.avgBytesPerSec);
    EXPECT_EQ(1, mono.blockAlign);
    // Products past 32 bits wrap as unsigned values instead of overflowing.
    const zm::PcmBlockFormat wide = zm::DerivePcmBlockFormat(65535, 4000000000u, 65535);
    // 65535 x 65535 is 4294836225, which fits 32 unsigned bits but not a signed int. Divided by 8
    // it is 536854528, of which the low 16 bits, 49152, are kept.
    EXPECT_EQ(static_cast<std::uint16_t>((65535u * 65535u) / 8), wide.blockAlign);
}

TEST(AudioBlock, SpanFramesComeFromTheAbsoluteEnds) {
    std::int64_t frames = -1;
    // The ends fall on frames 26460 and 30870, which differ by 4410. The plain difference 0.7 -
    // 0.6 is slightly below 0.1 as a double, so truncating it would lose a frame.
    ASSERT_EQ(S_OK, zm::AudioSpanFrames(44100, 0.6, 0.7, &frames));
    EXPECT_EQ(4410, frames);
    ASSERT_EQ(S_OK, zm::AudioSpanFrames(44100, 0.0, 1001.0 / 30000, &frames));
    EXPECT_EQ(1471, frames);  // 1471.47 frames
    // A span whose end lies before its start counts as empty, not as an error.
    ASSERT_EQ(S_OK, zm::AudioSpanFrames(44100, 0.5, 0.2, &frames));
    EXPECT_EQ(0, frames);
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::AudioSpanFrames(44100, 0.0, NAN, &frames));
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::AudioSpanFrames(44100, 0.0, 1e300, &frames));
}

TEST(AudioBlock, ContiguousSpansAddUpExactly) {
    struct Row {
        const char* name;
        double step;
        int spans;
        std::uint32_t rate;
    };
    const Row rows[] = {
        {"0.1 s at 44100", 0.1, 3000, 44100},
        {"1/30 s at 44100", 1.0 / 30, 9000, 44100},
        {"1001/30000 s at 44100", 1001.0 / 30000, 9000, 44100},
        {"1001/30000 s at 48000", 1001.0 / 30000, 9000, 48000},
        {"1001/30000 s at 22050", 1001.0 / 30000, 9000, 22050},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IMediaAtomAudio> audio;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtomAudio, &audio));
        ComPtr<IMediaAtom> atom;
        ASSERT_EQ(S_OK, audio.As(&atom));
        ASSERT_EQ(S_OK, audio->SetFormat(2, static_cast<int>(row.rate), 16));
        const zm::PcmBlockFormat format = zm::DerivePcmBlockFormat(2, row.rate, 16);

        std::int64_t frameSum = 0;
        std::int64_t byteSum = 0;
        std::int64_t smallest = INT64_MAX, largest = 0;
        for (int k = 0; k < row.spans; ++k) {
            std::int64_t frames = 0;
            // The end of one span and the start of the next are the same product, hence the same
            // double. Their rounding cancels in the sum, leaving only the last end.
            ASSERT_EQ(S_OK,
                      zm::AudioSpanFrames(row.rate, k * row.step, (k + 1) * row.step, &frames));
            frameSum += frames;
            smallest = std::min(smallest, frames);
            largest = std::max(largest, frames);
            // The atom holds exactly the block's frames, every byte from the source's data.
            std::vector<std::uint8_t> data(static_cast<std::size_t>(frames) * format.blockAlign,
                                           0xC3);
            ASSERT_EQ(S_OK, audio->CreateNewAudioSample(zm::AudioBlockTimeLength(format, frames),
                                                        data.data()));
            void* p = nullptr;
            LONG size = 0;
            ASSERT_EQ(S_OK, atom->GetBits(&p, &size, nullptr));
            ASSERT_EQ(static_cast<LONG>(data.size()), size);
            // A non-zero last byte shows that the copy reached the end of the buffer and left no
            // zero padding.
            ASSERT_EQ(0xC3, static_cast<std::uint8_t*>(p)[size - 1]);
            byteSum += size;
        }
        // The span count times the step is the whole duration: 3000 x 0.1 s is 300 s, or 13230000
        // frames at 44100.
        const auto total =
            static_cast<std::int64_t>(std::llround(row.rate * (row.spans * row.step)));
        EXPECT_EQ(total, frameSum);
        EXPECT_EQ(total * format.blockAlign, byteSum);
        // No span is off by more than the one frame that rounding moves between neighbours.
        EXPECT_LE(largest - smallest, 1);
    }
}

TEST(AudioBlock, SizingRefusesWhatDoesNotFit) {
    const zm::PcmBlockFormat f = zm::DerivePcmBlockFormat(2, 44100, 16);
    zm::AudioBlockSize size{};
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::SizeAudioBlock(f, -1.0, &size));
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zm::SizeAudioBlock(f, 1e10, &size));
    // The largest whole-frame block below the limit is accepted.
    const double limitSeconds = static_cast<double>(zm::kMaxAudioBlockBytes / 4 * 4) / 176400;
    // The duration comes from the byte limit cut down to a multiple of the 4-byte frame, divided
    // by 44100 x 4 = 176400 bytes per second.
    ASSERT_EQ(S_OK, zm::SizeAudioBlock(f, limitSeconds, &size));
    EXPECT_LE(size.bufferBytes, zm::kMaxAudioBlockBytes);
    EXPECT_EQ(0, size.bufferBytes % 4);
}

TEST(AudioBlock, FormatWithoutWholeFramesKeepsThePlainRule) {
    // 4-bit mono has a block alignment of 0: bytes are avgBytesPerSec x time, truncated.
    const zm::PcmBlockFormat f = zm::DerivePcmBlockFormat(1, 8000, 4);
    // 1 x 4 / 8 truncates to 0, so there is no frame size to round to, and buffer and copy sizes
    // are equal.
    ASSERT_EQ(0, f.blockAlign);
    zm::AudioBlockSize size{};
    ASSERT_EQ(S_OK, zm::SizeAudioBlock(f, 0.0333, &size));
    EXPECT_EQ(133, size.bufferBytes);  // 4000 x 0.0333 = 133.2
    EXPECT_EQ(133, size.copyBytes);
}
