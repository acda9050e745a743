// Video segments rendered through the real media reader module on generated files: sound and
// picture stay together from the edit-in point on, and broken files give codes, black frames
// and silence, never a crash or a hang.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestMedia.h"
#include "tests/video/ReaderRegistered.h"

using com::ComPtr;
using zmtest::Atoms;
using zmtest::Pull;
using zmtest::ReaderRegistered;

namespace {

// The sample number n (of the test signal's left channel) that sample value v comes from,
// taken as the one nearest to the expected number: the signal repeats every 30000 samples.
std::int64_t SampleNumberNear(std::int16_t v, std::int64_t expected) {
    // v = (7n mod 30000) - 15000, and 7 x 17143 = 120001 = 1 (mod 30000).
    const std::int64_t residue = (std::int64_t(v) + 15000) % 30000;
    // 17143 undoes the multiplication by 7 modulo 30000, so multiplying the residue by it gives n
    // itself modulo 30000. For v = -14993 the residue is 7, and 7 x 17143 = 120001 leaves 1, which
    // is the sample that holds 7 - 15000.
    const std::int64_t inverse = 17143;
    const std::int64_t n0 = (residue * inverse) % 30000;
    std::int64_t best = n0;
    // Each k tries the same position in another period around the expected one. With n0 = 20250
    // and expected = 110250, expected / 30000 is 3 and k = 0 gives 110250 exactly. The nearest
    // match lies at k = -1, 0 or 1, so the wider range changes nothing, and n >= 0 keeps out
    // numbers before the start of the signal.
    for (std::int64_t k = -40; k <= 40; ++k) {
        const std::int64_t n = n0 + 30000 * ((expected / 30000) + k);
        if (n >= 0 && std::llabs(n - expected) < std::llabs(best - expected)) best = n;
    }
    return best;
}

}  // namespace

// Each file carries its own clock in both streams: a number readable from the picture and a sample
// value that can be traced back to its position. The test pulls spans of 0.1 s between the edit
// points and turns both back into seconds, so a seek that lands wrongly in only one stream shows
// up.
TEST_F(ReaderRegistered, SoundAndPictureStayWithinOneSpanFromTheEditInPointOn) {
    struct Row {
        const char* name;
        const char* file;
        zmtest::MediaSpec spec;
    };
    std::vector<Row> rows = {
        {"avi, mpeg-4 video, pcm",
         "sync.avi",
         {.container = "avi",
          .video = AV_CODEC_ID_MPEG4,
          .frames = 250,
          .fps = 25,
          .audio = AV_CODEC_ID_PCM_S16LE}},
    };
    // This row depends on an encoder that may not be present, so the AVI row is the one that runs
    // everywhere. B-frames are stored in another order than they are shown, so here a picture can
    // only match its time if the frames are put back into display order.
    if (zmtest::HasEncoder(AV_CODEC_ID_H264))
        rows.push_back({"mov, h.264 with b-frames, pcm",
                        "sync.mov",
                        {.container = "mov",
                         .video = AV_CODEC_ID_H264,
                         .frames = 300,
                         .fps = 30,
                         .bFrames = 2,
                         .audio = AV_CODEC_ID_PCM_S16LE}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Make(row.file, row.spec);
        ASSERT_FALSE(path.empty());
        auto segment = Segment(path);
        // The edit points are fractions of the file's length. Both rows last 10 s (250 / 25 and
        // 300 / 30), so rendering covers 2.5 s to 7.5 s, and the spans below are asked for in file
        // time, not counted from the edit-in point.
        ASSERT_EQ(S_OK, segment->SetEditPoints(3, 0.25, 0.75));
        ComPtr<IMediaSampleSource> source;
        ASSERT_EQ(S_OK, segment.As(&source));
        ASSERT_EQ(S_OK, source->BeginRender());
        const double duration = double(row.spec.frames) / row.spec.fps;
        const double start = 0.25 * duration, end = 0.75 * duration;
        int checked = 0;
        // Stopping half a span before the end keeps rounding in 0.1 * i from adding a span past
        // the edit-out point. From 2.5 s to 7.5 s the last i is 49, which starts at 7.4 s.
        for (int i = 0; start + 0.1 * i < end - 0.05; ++i) {
            const double t = start + 0.1 * i;
            SCOPED_TRACE(t);
            Atoms a = Pull(source.get(), t, t + 0.1);
            ASSERT_EQ(S_OK, a.hr);
            // 0.1 s at 44100 Hz is 4410 sample pairs, and a 16-bit stereo pair takes 4 bytes, so
            // each span must hold exactly 17640 bytes.
            ASSERT_EQ(4410u * 4, a.audio.size());
            const int frame = zmtest::PatternNumber(a.image.data(), a.width, a.height);
            ASSERT_GE(frame, 0) << "unreadable frame";
            const double videoTime = double(frame) / row.spec.fps;
            std::int16_t first;
            // The first two bytes are the left channel's sample at the start of the span. Copying
            // them out avoids reading a 16-bit value through a byte pointer.
            std::memcpy(&first, a.audio.data(), 2);
            const double audioTime =
                double(SampleNumberNear(first, std::llround(t * 44100))) / 44100.0;
            EXPECT_NEAR(t, videoTime, 0.1);
            EXPECT_NEAR(t, audioTime, 0.1);
            // The two checks against t alone would let the streams drift to opposite sides: a
            // picture 0.08 s early and sound 0.08 s late both pass, yet they are 0.16 s apart.
            EXPECT_NEAR(videoTime, audioTime, 0.1);
            ++checked;
        }
        // 50 spans are expected for a 10 s file, so this catches a loop that ended early and
        // compared next to nothing.
        EXPECT_GE(checked, 40);
        EXPECT_EQ(S_OK, source->EndRender());
    }
}

TEST_F(ReaderRegistered, BrokenFilesGiveCodesOrBlackAndSilenceButNeverCrash) {
    struct Source {
        const char* name;
        const char* file;
        zmtest::MediaSpec spec;
    };
    std::vector<Source> sources = {
        {"avi",
         "good.avi",
         {.container = "avi",
          .video = AV_CODEC_ID_MPEG4,
          .frames = 50,
          .audio = AV_CODEC_ID_PCM_S16LE}},
        {"mpeg",
         "good.mpg",
         {.container = "mpeg",
          .video = AV_CODEC_ID_MPEG1VIDEO,
          .frames = 50,
          .audio = AV_CODEC_ID_MP2}},
    };
    if (zmtest::HasEncoder(AV_CODEC_ID_H264))
        sources.push_back({"mp4",
                           "good.mp4",
                           {.container = "mp4",
                            .video = AV_CODEC_ID_H264,
                            .frames = 50,
                            .audio = AV_CODEC_ID_AAC}});
    // The fixed seed gives the same sequence of random numbers in each run, so a failing case can
    // be repeated. The generator is shared by all sources, so adding or removing one changes the
    // damage done to those after it.
    std::mt19937 random(7);
    for (const auto& src : sources) {
        const std::string good = Make(src.file, src.spec);
        ASSERT_FALSE(good.empty());
        std::ifstream in(good, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        struct Damage {
            const char* name;
            std::vector<char> bytes;
        };
        std::vector<Damage> damages;
        for (double keep : {0.02, 0.3, 0.7})
            damages.push_back(
                {"truncated", std::vector<char>(bytes.begin(),
                                                bytes.begin() + std::size_t(bytes.size() * keep))});
        // Up to n bytes change, as a position can be drawn twice or be given the value it already
        // had. The modulo needs a file that is not empty.
        for (int n : {20, 400}) {
            std::vector<char> b = bytes;
            for (int i = 0; i < n; ++i) b[random() % b.size()] = char(random());
            damages.push_back({"corrupted", b});
        }
        // The first 64 bytes stay genuine, so the file can still be recognised by its start, while
        // the rest up to 4096 bytes is one repeated value.
        std::vector<char> head(bytes.begin(),
                               bytes.begin() + std::min<std::size_t>(64, bytes.size()));
        head.resize(4096, '\x55');
        damages.push_back({"header then junk", head});
        for (std::size_t i = 0; i < damages.size(); ++i) {
            SCOPED_TRACE(std::string(src.name) + " " + damages[i].name + " " + std::to_string(i));
            const std::string path =
                dir.Path(std::string("broken-") + std::to_string(i) + "-" + src.file);
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before the segment opens it.
            std::ofstream(path, std::ios::binary)
                .write(damages[i].bytes.data(), damages[i].bytes.size());
            auto segment = Segment(path);
            ComPtr<IMediaSampleSource> source;
            ASSERT_EQ(S_OK, segment.As(&source));
            const HRESULT begun = source->BeginRender();
            // Refusing the file is a valid outcome, but only with a failure code: a success code
            // other than S_OK fails the test. EndRender must still return S_OK after a BeginRender
            // that failed.
            if (begun != S_OK) {
                EXPECT_TRUE(FAILED(begun));
                EXPECT_EQ(S_OK, source->EndRender());
                continue;
            }
            for (int k = 0; k < 30; ++k) {
                Atoms a = Pull(source.get(), 0.1 * k, 0.1 * (k + 1));
                if (a.hr != S_OK) {
                    EXPECT_TRUE(FAILED(a.hr));
                    break;
                }
                // A missing picture is accepted, but one that is delivered must be a whole 320 x
                // 240 frame of 3 bytes per pixel, 230400 bytes. The sound below follows the same
                // rule: nothing, or the full 17640 bytes.
                if (!a.image.empty()) {
                    EXPECT_EQ(std::size_t(320 * 240 * 3), a.image.size());
                }
                if (!a.audio.empty()) {
                    EXPECT_EQ(4410u * 4, a.audio.size());
                }
            }
            source->EndRender();
        }
    }
}

TEST_F(ReaderRegistered, StillsAndTitlesAreRenderedByTheirOwnSampleSource) {
    // A 2 x 2 24-bit BMP, although the reader could open it as a picture of one frame.
    std::vector<unsigned char> bmp = {'B',  'M',  70, 0, 0, 0, 0,  0, 0, 0, 54,   0,    0, 0,
                                      40,   0,    0,  0, 2, 0, 0,  0, 2, 0, 0,    0,    1, 0,
                                      24,   0,    0,  0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0,
                                      0x13, 0x0B, 0,  0, 0, 0, 0,  0, 0, 0, 0,    0};
    // Each row is 2 pixels of 3 bytes plus 2 bytes of padding to reach a multiple of 4. Two rows
    // make 16 bytes, which with the 54 header bytes gives the 70 stated as the file size.
    for (int i = 0; i < 2; ++i) {
        for (int p = 0; p < 2; ++p) bmp.insert(bmp.end(), {0x10, 0x80, 0xF0});
        bmp.insert(bmp.end(), {0, 0});
    }
    const std::string picture = dir.Write("still.bmp", bmp);
    ComPtr<IMediaObject> still;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_StillImage, &still));
    const std::u16string wide = com::Utf8ToUtf16(picture);
    ASSERT_EQ(S_OK, still->SetMediaFilename(const_cast<BSTR>(wide.c_str())));
    ComPtr<IMediaObject> title;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_TitleImage, &title));

    for (IMediaObject* object : {still.get(), title.get()}) {
        ComPtr<IMediaRenderSource> rs;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &rs));
        ASSERT_EQ(S_OK, rs->CreateRenderSource(object, 0, 0.0));
        ComPtr<IMediaSampleSource> source;
        ASSERT_EQ(S_OK, rs.As(&source));
        int mask = 0;
        ASSERT_EQ(S_OK, source->GetStreamsAvail(&mask));
        EXPECT_EQ(3, mask);
        double duration = 0;
        ASSERT_EQ(S_OK, rs->GetMediaDuration(&duration));
        EXPECT_DOUBLE_EQ(5.0, duration);
    }
    ComPtr<IMediaRenderSource> rs;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &rs));
    ASSERT_EQ(S_OK, rs->CreateRenderSource(still.get(), 0, 0.0));
    ComPtr<IMediaSampleSource> source;
    ASSERT_EQ(S_OK, rs.As(&source));
    ASSERT_EQ(S_OK, source->BeginRender());
    // The last span ends at 5.0 s, the duration checked above, so the picture has to hold right up
    // to the end.
    for (double t : {0.0, 2.0, 4.9}) {
        Atoms a = Pull(source.get(), t, t + 0.1);
        ASSERT_EQ(S_OK, a.hr);
        EXPECT_EQ(320, a.width);
        EXPECT_EQ(240, a.height);
        ASSERT_EQ(std::size_t(320 * 240 * 3), a.image.size());
        // The still's picture fills the frame: its colour, not black.
        const std::size_t middle = (std::size_t(120) * 320 + 160) * 3;
        // The offset is (120 x 320 + 160) x 3 = 115680. The bytes come in the order the BMP stores
        // them, blue, green, red, and all four source pixels are alike, so scaling cannot change
        // the colour.
        EXPECT_EQ(0x10, a.image[middle]);
        EXPECT_EQ(0x80, a.image[middle + 1]);
        EXPECT_EQ(0xF0, a.image[middle + 2]);
    }
    EXPECT_EQ(S_OK, source->EndRender());
}
