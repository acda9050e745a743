// Replays the fuzz seed and crash files of the two audio segments as their fuzz targets read
// them (one byte choosing the output format, one the span, then the file; spans in order and
// one jump back): every request ends
// in a code of this system or in whole frames of audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ResultCodes.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/AudioFixtures.h"

namespace {

void Replay(REFCLSID clsid, const std::filesystem::path& file, const zmtest::TempDir& dir) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < 2) return;
    const std::string path = dir.Path("replay");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data() + 2),
                  std::streamsize(bytes.size() - 2));
    }
    static const int kFormats[][3] = {{2, 44100, 16}, {1, 48000, 16}, {6, 22050, 8}, {2, 8000, 32}};
    const auto& format = kFormats[bytes[0] % 4];
    const double span = 0.01 + (bytes[1] % 16) * 0.05;
    auto item = zmtest::NewObject<IMediaObject>(clsid);
    zmtest::SetFilename(item.get(), path);
    com::ComPtr<IMediaSampleSource> source;
    ASSERT_EQ(S_OK, item.As(&source));
    source->SetAudioFormat(format[0], format[1], format[2]);
    const HRESULT begun = source->BeginRender();
    const int frameBytes = format[0] * format[2] / 8;
    // Six spans in order, then a jump back to the second.
    for (int i = 0; i < 7 && begun == S_OK; ++i) {
        const double t = (i < 6 ? i : 1) * span;
        const zmtest::AudioBlock b = zmtest::Samples(source.get(), t, t + span);
        if (b.hr == S_OK) {
            EXPECT_EQ(0u, b.bytes.size() % std::size_t(frameBytes));
        } else {
            EXPECT_TRUE(b.hr == MEDIA_E_WAVEREAD || b.hr == MEDIA_E_AUDIOCONVERT)
                << std::hex << b.hr;
        }
    }
    EXPECT_EQ(S_OK, source->EndRender());
}

}  // namespace

TEST(AudioFuzzReplay, SeedAndCrashFilesEndInACodeOrWholeFrames) {
    const std::filesystem::path corpus = std::filesystem::path(ZM_SOURCE_DIR) / "fuzz/corpus";
    const struct {
        const char* folder;
        const CLSID* clsid;
    } targets[] = {{"fuzz_wav_segment", &CLSID_AudioSegment},
                   {"fuzz_mp3_segment", &CLSID_MPEG3AudioSegment}};
    zmtest::TempDir dir;
    int replayed = 0;
    for (const auto& target : targets) {
        if (!std::filesystem::is_directory(corpus / target.folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(corpus / target.folder)) {
            SCOPED_TRACE(entry.path().string());
            Replay(*target.clsid, entry.path(), dir);
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}
