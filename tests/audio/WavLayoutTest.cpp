// Every PCM layout a WAV file can describe plays through the WAV segment as the ffmpeg CLI
// decodes it, in both byte orders and with its data cut short; what cannot be converted is
// refused with its code when rendering begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/ResultCodes.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/WaveLayouts.h"

namespace {

using zmtest::kLayoutSeconds;
using zmtest::Layout;
using zmtest::WaveBytes;
using zmtest::WriteBytes;

// What the segment delivers for [0, seconds) at the file's own rate and channel count in
// 16 bits, in contiguous 0.1 s spans.
std::vector<std::int16_t> SegmentPcm(const std::string& path, int channels, int rate,
                                     double seconds, HRESULT* hr) {
    zmtest::SegmentOf seg(CLSID_AudioSegment, path);
    EXPECT_EQ(S_OK, seg.source->SetAudioFormat(channels, rate, 16));
    std::vector<std::int16_t> pcm;
    *hr = seg.source->BeginRender();
    if (*hr != S_OK) return pcm;
    for (int k = 0; k * 0.1 < seconds - 1e-9; ++k) {
        const zmtest::AudioBlock b =
            zmtest::Samples(seg.source.get(), k * 0.1, std::min(seconds, (k + 1) * 0.1));
        if (b.hr != S_OK) {
            *hr = b.hr;
            return pcm;
        }
        const std::size_t at = pcm.size();
        pcm.resize(at + b.bytes.size() / 2);
        std::memcpy(pcm.data() + at, b.bytes.data(), b.bytes.size() / 2 * 2);
    }
    seg.source->EndRender();
    return pcm;
}

// Compares the segment's samples with the CLI's decode: within 1 LSB over what the file
// holds, silence after it.
void ExpectMatches(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got) {
    ASSERT_FALSE(ref.empty());
    ASSERT_GE(got.size(), ref.size());
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const int d = std::abs(int(ref[i]) - int(got[i]));
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, 1) << "at sample " << worstAt << ": " << ref[worstAt] << " vs "
                        << got[worstAt];
    for (std::size_t i = ref.size(); i < got.size(); ++i)
        if (got[i] != 0) {
            ADD_FAILURE() << "sample " << i << " after the file's data is " << got[i];
            break;
        }
}

}  // namespace

// The same file with its format record rewritten as an extensible one whose sub-format is the
// record's own tag (no channel mask, all bits valid). The CLI writes float and wide or
// many-channel PCM as extensible by itself; these rows take the plain records it writes.
std::vector<std::uint8_t> AsExtensible(const std::string& path) {
    const zmtest::WavContents w = zmtest::ReadWav(path);
    std::vector<std::uint8_t> fmt(w.format.begin(), w.format.begin() + 16);
    const std::uint16_t tag = std::uint16_t(fmt[0] | fmt[1] << 8);
    EXPECT_NE(0xFFFE, tag);
    fmt[0] = 0xFE;
    fmt[1] = 0xFF;
    for (auto [v, n] : {std::pair<std::uint64_t, int>{22, 2},
                        {std::uint64_t(fmt[14] | fmt[15] << 8), 2},
                        {0, 4},
                        {tag, 4}})
        zmtest::PutNumber(fmt, v, n, false);
    const std::uint8_t tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    fmt.insert(fmt.end(), std::begin(tail), std::end(tail));
    return zmtest::WaveFileBytes(fmt, w.data, false);
}

// Files the CLI writes in each PCM encoding it has for WAV, at several channel counts and rates,
// in the RF64 form, and rewritten with an extensible record of each usual sub-format.
TEST(WavLayout, EveryCliPcmEncodingPlaysAsTheCliDecodesIt) {
    struct Row {
        const char* codec;
        int channels, rate;
        bool rf64 = false;
        bool extensible = false;
    } rows[] = {
        {"pcm_u8", 1, 8000},
        {"pcm_s16le", 2, 44100},
        {"pcm_s16le", 1, 11025},
        {"pcm_s24le", 6, 48000},
        {"pcm_s32le", 2, 96000},
        {"pcm_s64le", 1, 22050},
        {"pcm_f32le", 2, 44100},
        {"pcm_f64le", 3, 32000},
        {"pcm_mulaw", 1, 8000},
        {"pcm_alaw", 2, 8000},
        {"pcm_s24le", 8, 192000},
        {"pcm_s16le", 2, 7350},
        {"pcm_s16le", 2, 44100, true},
        {"pcm_f32le", 1, 48000, true},
        {"pcm_mulaw", 1, 8000, false, true},
        {"pcm_alaw", 2, 8000, false, true},
        {"pcm_u8", 2, 11025, false, true},
        {"pcm_s24le", 1, 2822400},
        {"pcm_s16le", 1, 16000, false, true},
    };
    zmtest::TempDir dir;
    for (const Row& row : rows) {
        const std::string name = std::string(row.codec) + " " + std::to_string(row.channels) +
                                 " ch " + std::to_string(row.rate) + (row.rf64 ? " RF64" : "") +
                                 (row.extensible ? " extensible" : "");
        SCOPED_TRACE(name);
        std::string expr;
        for (int c = 0; c < row.channels; ++c)
            expr += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(330 * (c + 1)) +
                    "*t)+0.2*sin(2*PI*2750*t+" + std::to_string(c) + ")";
        const std::string path = dir.Path("cli.wav");
        std::string why;
        ASSERT_TRUE(zmtest::cli::Ffmpeg(
            {"-f", "lavfi", "-i",
             "aevalsrc=" + expr + ":s=" + std::to_string(row.rate) +
                 ":d=" + std::to_string(kLayoutSeconds),
             "-c:a", row.codec, "-rf64", row.rf64 ? "always" : "never", "-f", "wav", path},
            &why))
            << why;
        if (row.extensible) {
            ASSERT_TRUE(WriteBytes(path, AsExtensible(path)));
        }
        const auto ref = zmtest::cli::DecodePcm(path);
        HRESULT hr = E_FAIL;
        const auto got = SegmentPcm(path, row.channels, row.rate, kLayoutSeconds, &hr);
        ASSERT_EQ(S_OK, hr);
        ExpectMatches(ref, got);
    }
}

// Layouts only our own writer makes: valid bits below the container (plain and extensible,
// with zero or noisy padding), widths ffmpeg has no decoder for, the big-endian form, and
// a data chunk cut short. Each plays as the CLI decodes the same samples.
TEST(WavLayout, EveryPcmLayoutPlaysAsTheCliDecodesItsSamples) {
    const Layout rows[] = {
        {.name = "12 valid bits in 16", .containerBytes = 2, .validBits = 12},
        {.name = "20 valid bits in 24", .containerBytes = 3, .validBits = 20},
        {.name = "5 valid bits in 8",
         .containerBytes = 1,
         .validBits = 5,
         .channels = 1,
         .rate = 22050},
        {.name = "4 valid bits in 8, stereo", .containerBytes = 1, .validBits = 4},
        {.name = "extensible 20 in 24", .extensible = true, .containerBytes = 3, .validBits = 20},
        {.name = "extensible 12 in 16, 4 ch",
         .extensible = true,
         .containerBytes = 2,
         .validBits = 12,
         .channels = 4},
        {.name = "extensible 24 in 32", .extensible = true, .containerBytes = 4, .validBits = 24},
        {.name = "extensible 18 in 24, noisy padding",
         .extensible = true,
         .containerBytes = 3,
         .validBits = 18,
         .noisyPadding = true},
        {.name = "12 in 16, noisy padding",
         .containerBytes = 2,
         .validBits = 12,
         .noisyPadding = true},
        {.name = "extensible 48 in 64", .extensible = true, .containerBytes = 8, .validBits = 48},
        {.name = "64-bit", .containerBytes = 8, .validBits = 64, .channels = 1},
        {.name = "40-bit", .containerBytes = 5, .validBits = 40},
        {.name = "48-bit, 3 ch", .containerBytes = 6, .validBits = 48, .channels = 3},
        {.name = "RIFX 16-bit", .containerBytes = 2, .validBits = 16, .bigEndian = true},
        {.name = "RIFX 24-bit mono",
         .containerBytes = 3,
         .validBits = 24,
         .bigEndian = true,
         .channels = 1},
        {.name = "RIFX 32-bit", .containerBytes = 4, .validBits = 32, .bigEndian = true},
        {.name = "RIFX 8-bit",
         .containerBytes = 1,
         .validBits = 8,
         .bigEndian = true,
         .rate = 11025},
        {.name = "RIFX float", .isFloat = true, .containerBytes = 4, .bigEndian = true},
        {.name = "RIFX double",
         .isFloat = true,
         .containerBytes = 8,
         .bigEndian = true,
         .channels = 1},
        {.name = "RIFX extensible 20 in 24",
         .extensible = true,
         .containerBytes = 3,
         .validBits = 20,
         .bigEndian = true},
        {.name = "cut short", .containerBytes = 2, .validBits = 16, .claimedExtra = 3000000},
        {.name = "RIFX cut short",
         .containerBytes = 2,
         .validBits = 16,
         .bigEndian = true,
         .claimedExtra = 176400},
    };
    zmtest::TempDir dir;
    for (const Layout& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path("own.wav"), plain = dir.Path("plain.wav");
        ASSERT_TRUE(WriteBytes(path, WaveBytes(row, false)));
        ASSERT_TRUE(WriteBytes(plain, WaveBytes(row, true)));
        // The CLI reads the file itself where it can: little-endian, zero padding, a width it
        // has, and valid bits in the fewest bytes that hold them (it takes 24 valid bits in 32
        // for packed 24-bit samples); otherwise the same samples written plainly.
        const bool cliReadsIt = !row.bigEndian && !row.noisyPadding &&
                                (row.isFloat || (row.validBits + 7) / 8 == row.containerBytes) &&
                                row.containerBytes != 5 && row.containerBytes != 6 &&
                                row.containerBytes != 7;
        const auto ref = zmtest::cli::DecodePcm(cliReadsIt ? path : plain);
        ASSERT_EQ(static_cast<std::size_t>(kLayoutSeconds * row.rate) * row.channels, ref.size());
        // A cut-short file is asked for what its data chunk names: what follows the held
        // data is silence.
        const double asked = kLayoutSeconds + (row.claimedExtra ? 0.2 : 0.0);
        HRESULT hr = E_FAIL;
        const auto got = SegmentPcm(path, row.channels, row.rate, asked, &hr);
        ASSERT_EQ(S_OK, hr);
        ExpectMatches(ref, got);
    }
}

// Layouts that cannot be converted are refused when rendering begins with the conversion
// code, or the format code when the record cannot be read, and never play as noise.
TEST(WavLayout, UnconvertibleLayoutsAreRefusedWhenRenderingBegins) {
    const std::vector<std::uint8_t> data(4000, 0x11);
    // A format record of the given fields; an extensible one with its valid bits and
    // sub-format, and no channel mask.
    auto record = [](std::uint16_t tag, std::uint16_t channels, std::uint16_t align,
                     std::uint16_t bits, std::uint16_t valid = 0, std::uint16_t sub = 0) {
        std::vector<std::uint8_t> f;
        f.reserve(40);
        for (auto [v, n] : {std::pair<std::uint64_t, int>{tag, 2},
                            {channels, 2},
                            {44100, 4},
                            {44100u * align, 4},
                            {align, 2},
                            {bits, 2}})
            zmtest::PutNumber(f, v, n, false);
        if (tag != 0xFFFE) return f;
        for (auto [v, n] : {std::pair<std::uint64_t, int>{22, 2}, {valid, 2}, {0, 4}, {sub, 4}})
            zmtest::PutNumber(f, v, n, false);
        const std::uint8_t tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        f.insert(f.end(), std::begin(tail), std::end(tail));
        return f;
    };
    struct Row {
        const char* name;
        std::vector<std::uint8_t> fmt;
        HRESULT expected;
    } rows[] = {
        {"72-bit samples", record(1, 1, 9, 72), MEDIA_E_AUDIOCONVERT},
        {"12 bits in 3-byte frames", record(1, 1, 3, 12), MEDIA_E_AUDIOCONVERT},
        {"0-bit samples", record(1, 2, 4, 0), MEDIA_E_AUDIOCONVERT},
        {"16-bit float", record(3, 2, 4, 16), MEDIA_E_AUDIOCONVERT},
        {"extensible container unlike its frames", record(0xFFFE, 2, 6, 16, 16, 1),
         MEDIA_E_AUDIOCONVERT},
        {"extensible of an unknown sub-format", record(0xFFFE, 2, 4, 16, 16, 0x7777),
         MEDIA_E_AUDIOCONVERT},
        {"frames not a whole number of channels", record(1, 3, 4, 8), MEDIA_E_AUDIOCONVERT},
    };
    zmtest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path("bad.wav");
        ASSERT_TRUE(WriteBytes(path, zmtest::WaveFileBytes(row.fmt, data, false)));
        zmtest::SegmentOf seg(CLSID_AudioSegment, path);
        EXPECT_EQ(row.expected, seg.source->BeginRender());
        EXPECT_EQ(row.expected, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
    }
    // The big-endian form: encoded blocks have no byte order to read them in, a record too
    // short to hold its fields is a format fault, and RIFX of another form is not a WAVE file.
    Layout riffx{.name = "RIFX", .bigEndian = true};
    std::vector<std::uint8_t> ima = WaveBytes(riffx, false);
    ima[21] = 0x11;  // the format tag, big-endian
    struct BigRow {
        const char* name;
        std::vector<std::uint8_t> bytes;
        HRESULT expected;
    } bigRows[] = {
        {"RIFX IMA ADPCM", ima, MEDIA_E_AUDIOCONVERT},
        {"RIFX of another form",
         [&] {
             auto b = WaveBytes(riffx, false);
             b[8] = 'A';
             return b;
         }(),
         MEDIA_E_WAVEFORMAT},
        {"RIFX format chunk of 14 bytes",
         [&] {
             auto b = WaveBytes(riffx, false);
             b[19] = 14;
             return b;
         }(),
         MEDIA_E_WAVEFORMAT},
    };
    for (const BigRow& row : bigRows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path("big.wav");
        ASSERT_TRUE(WriteBytes(path, row.bytes));
        zmtest::SegmentOf seg(CLSID_AudioSegment, path);
        EXPECT_EQ(row.expected, seg.source->BeginRender());
    }
}

// Files of more channels than the resampler takes play their first channels, each to the
// output channel of its number, as the CLI decodes them (it converts no more than 64
// channels, so the files are 16-bit).
TEST(WavLayout, ManyChannelFilesPlayTheirFirstChannels) {
    const Layout rows[] = {
        {.name = "70 ch 16-bit",
         .containerBytes = 2,
         .validBits = 16,
         .channels = 70,
         .rate = 8000},
        {.name = "100 ch", .containerBytes = 2, .validBits = 16, .channels = 100, .rate = 11025},
    };
    zmtest::TempDir dir;
    for (const Layout& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path("many.wav");
        ASSERT_TRUE(WriteBytes(path, WaveBytes(row, false)));
        const auto all = zmtest::cli::DecodePcm(path);
        ASSERT_EQ(static_cast<std::size_t>(kLayoutSeconds * row.rate) * row.channels, all.size());
        std::vector<std::int16_t> ref;
        for (std::size_t at = 0; at < all.size(); at += std::size_t(row.channels))
            ref.insert(ref.end(), {all[at], all[at + 1]});
        HRESULT hr = E_FAIL;
        const auto got = SegmentPcm(path, 2, row.rate, kLayoutSeconds, &hr);
        ASSERT_EQ(S_OK, hr);
        ExpectMatches(ref, got);
    }
}
