// The render source driving the real media reader module through the registry: the frames
// and the audio a host receives come from the file, at the times it asks for.
#include <gtest/gtest.h>

#include <cmath>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestMedia.h"

using com::ComPtr;
using namespace zmtest;

namespace {

TEST(RenderSourceWithReader, DeliversTheFilesFramesAndAudioSpanBySpan) {
    TempRegistry registry;
    auto* module = ReaderModule::Get().handle;
    ASSERT_NE(nullptr, module);
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    ASSERT_EQ(S_OK, reg());

    MediaSpec spec;
    spec.container = "avi";
    spec.video = AV_CODEC_ID_RAWVIDEO;
    spec.audio = AV_CODEC_ID_PCM_S16LE;
    const std::string path = SuiteDir("render") + "/clip.avi";
    std::string why;
    ASSERT_TRUE(WriteTestMedia(path, spec, &why)) << why;

    ComPtr<IMediaObject> item;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaObject, &item));
    std::u16string wide = com::Utf8ToUtf16(path);
    ASSERT_EQ(S_OK, item->SetMediaFilename(wide.data()));
    ComPtr<IMediaRenderSource> render;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &render));
    ASSERT_EQ(S_OK, render->CreateRenderSource(item.get(), 0, 0.0));
    double duration = 0;
    EXPECT_EQ(S_OK, render->GetMediaDuration(&duration));
    EXPECT_NEAR(2.0, duration, 0.05);
    ComPtr<IMediaSampleSource> source;
    ASSERT_EQ(S_OK, render.As(&source));
    int streams = 0;
    EXPECT_EQ(S_OK, source->GetStreamsAvail(&streams));
    EXPECT_EQ(3, streams);
    ASSERT_EQ(S_OK, source->SetImageFormat(spec.width, spec.height));
    ASSERT_EQ(S_OK, source->BeginRender());

    // Audio runs from the first span's start on, one continuous stream.
    std::int64_t sampleIndex = std::llround(0.01 * spec.sampleRate);
    for (int k = 0; k < 19; ++k) {
        SCOPED_TRACE(k);
        // Spans start inside a frame, away from the boundaries where two frames meet.
        const double t = k * 0.1 + 0.01;
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        ASSERT_EQ(S_OK, source->GetSamples(&image, &audio, t, t + 0.1));
        ComPtr<IMediaAtom> imageAtom, audioAtom;
        ComPtr<IUnknown>::Adopt(image).As(&imageAtom);
        ComPtr<IUnknown>::Adopt(audio).As(&audioAtom);
        ASSERT_TRUE(imageAtom && audioAtom);
        void* bits = nullptr;
        LONG size = 0;
        ASSERT_EQ(S_OK, imageAtom->GetBits(&bits, &size, nullptr));
        ASSERT_EQ(spec.width * spec.height * 3, size);
        // The frame covering the span's start.
        EXPECT_EQ(static_cast<int>(std::floor(t * spec.fps + 1e-9)),
                  PatternNumber(static_cast<const std::uint8_t*>(bits), spec.width, spec.height));
        ASSERT_EQ(S_OK, audioAtom->GetBits(&bits, &size, nullptr));
        ASSERT_EQ(17640, size);  // 0.1 s of 44.1 kHz stereo 16-bit
        const auto* pcm = static_cast<const std::int16_t*>(bits);
        for (int i = 0; i < size / 4; ++i, ++sampleIndex) {
            ASSERT_EQ(PcmSample(sampleIndex, 0), pcm[2 * i]) << "sample " << sampleIndex;
            ASSERT_EQ(PcmSample(sampleIndex, 1), pcm[2 * i + 1]);
        }
    }
    EXPECT_EQ(S_OK, source->EndRender());
}

}  // namespace
