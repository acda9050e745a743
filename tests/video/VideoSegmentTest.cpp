// The video segment: edit points, what it passes on to its video file, its events, and its
// render passes through a render source on itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "tests/support/MediaEventLog.h"
#include "tests/support/MediaStrings.h"
#include "tests/support/TempDir.h"
#include "tests/video/FakeMedia.h"
#include "video/MediaRenderSource.h"

using com::ComPtr;
using zmtest::TakeString;

namespace {

// The reader creator is a plain function pointer and cannot carry a context, so the fake reader of
// the running test reaches it through this global. SetUp sets it and TearDown clears it.
zmtest::FakeMediaReader* g_reader = nullptr;

// Stands in for the real reader creator. The caller gets a reference of its own and releases it as
// usual, although the object belongs to the fixture. With no test running it fails and leaves the
// out pointer alone.
HRESULT CreateFakeReader(IMediaReader** out) noexcept {
    if (!g_reader) return REGDB_E_CLASSNOTREG;
    g_reader->AddRef();
    *out = g_reader;
    return S_OK;
}

// Holds one segment through three of its interfaces, with a fake reader behind its render passes.
// The clip paths in these tests need not exist, because opening and reading end in the fake.
class VideoSegment : public ::testing::Test {
protected:
    void SetUp() override {
        g_reader = &reader;
        // Installed before the segment is created, so there is no moment at which the segment
        // could ask for the real reader.
        zm::SetMediaReaderCreator(&CreateFakeReader);
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_VideoSegment, &segment));
        ASSERT_EQ(S_OK, segment.As(&media));
        ASSERT_EQ(S_OK, segment.As(&source));
    }
    void TearDown() override {
        // All references to the segment go before the creator and the global are cleared, so a
        // segment that still holds the reader can release it while everything is in place. A test
        // that has already detached the segment leaves null here, which does no harm.
        source = nullptr;
        media = nullptr;
        segment = nullptr;
        zm::SetMediaReaderCreator(nullptr);
        g_reader = nullptr;
    }
    // The assertion leaves only this helper, so after a failure the calling test runs on.
    void FromFile(const std::u16string& path) {
        ASSERT_EQ(S_OK, segment->CreateFromFile(const_cast<BSTR>(path.c_str())));
    }
    std::pair<double, double> EditPoints() {
        // Edit points lie between 0 and 1, so -1 shows at once when a value was not written.
        double in = -1, out = -1;
        EXPECT_EQ(S_OK, segment->GetEditPoints(&in, &out));
        return {in, out};
    }

    // Declared first and so destroyed last: the interface pointers below can never outlive the
    // reader they may lead to.
    zmtest::FakeMediaReader reader;
    ComPtr<IVideoSegment> segment;
    ComPtr<IMediaObject> media;
    ComPtr<IMediaSampleSource> source;
};

}  // namespace

TEST_F(VideoSegment, CreateFromFileCoversTheWholeFileAndTakesTheFilesName) {
    FromFile(u"/clips/holiday.avi");
    // Edit points are fractions of the file and not seconds, so 0 to 1 is the whole file whatever
    // its length.
    EXPECT_EQ(std::make_pair(0.0, 1.0), EditPoints());
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, media->GetMediaName(&name));
    EXPECT_EQ("holiday", TakeString(name));
    BSTR filename = nullptr;
    ASSERT_EQ(S_OK, media->GetMediaFilename(&filename));
    EXPECT_EQ("/clips/holiday.avi", TakeString(filename));
}

// Flag 1 sets the in point, 2 the out point, 3 both and 0 neither. The values of unset flags are
// ignored: SetEditPoints(1, 0.25, 0.9) on a new segment gives 0.25 and 1.0.
TEST_F(VideoSegment, EditPointsChangeOnlyWhereTheirFlagIsSet) {
    ASSERT_EQ(S_OK, segment->SetEditPoints(1, 0.25, 0.9));
    EXPECT_EQ(std::make_pair(0.25, 1.0), EditPoints());
    ComPtr<ITrimMedia> trim;
    ASSERT_EQ(S_OK, segment.As(&trim));
    double in = -1, out = -1;
    // The trim interface reads the same two values; there is no second pair that could drift away.
    ASSERT_EQ(S_OK, trim->GetTrimPoints(&in, &out));
    EXPECT_EQ(0.25, in);
    EXPECT_EQ(1.0, out);
    ASSERT_EQ(S_OK, segment->SetEditPoints(2, 0.1, 0.5));
    EXPECT_EQ(std::make_pair(0.25, 0.5), EditPoints());
    ASSERT_EQ(S_OK, segment->SetEditPoints(0, 0.7, 0.8));
    EXPECT_EQ(std::make_pair(0.25, 0.5), EditPoints());
    // Either value may be left out by passing null, and the other is still filled.
    EXPECT_EQ(S_OK, segment->GetEditPoints(nullptr, &out));
    EXPECT_EQ(0.5, out);
}

TEST_F(VideoSegment, CreateVideoSegmentSetsBothEditPoints) {
    ComPtr<IMediaObject> file;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
    ASSERT_EQ(S_OK, segment->CreateVideoSegment(file.get(), 0.25f, 0.75f));
    // The arguments are floats and the stored values doubles. A quarter and three quarters are
    // exact in both, so comparing for equality is sound here; 0.1f would not compare equal to 0.1.
    EXPECT_EQ(std::make_pair(0.25, 0.75), EditPoints());
}

// A plain media object lacks the video file interface. The query fails before anything is stored,
// so the segment still has no source afterwards.
TEST_F(VideoSegment, AnObjectThatIsNoVideoFileIsRefused) {
    ComPtr<IMediaObject> plain;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaObject, &plain));
    EXPECT_EQ(E_NOINTERFACE, segment->CreateVideoSegment(plain.get(), 0.0f, 1.0f));
    BSTR filename = nullptr;
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetMediaFilename(&filename));
}

TEST_F(VideoSegment, WithoutAVideoFileForwardedCallsFailWithNoSource) {
    IUnknown* icon = nullptr;
    BSTR text = nullptr;
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetMediaIcon(&icon));
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetSmallMediaIcon(&icon));
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetMediaFilename(&text));
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->SetMediaFilename(const_cast<BSTR>(u"x")));
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetMediaInfo(&icon));
    ComPtr<IEditObject> edit;
    ASSERT_EQ(S_OK, segment.As(&edit));
    EXPECT_EQ(MEDIA_E_NOSOURCE, edit->GetEditIcon(&icon));
    // The capture device is the exception: success, nothing written.
    BSTR device = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(S_OK, segment->GetCaptureDevice(&device));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x1), device);
    EXPECT_EQ(nullptr, icon);
}

// The segment has no device of its own. It asks the file it was made from, so the name set on the
// file comes back through the segment.
TEST_F(VideoSegment, CaptureDeviceComesFromTheVideoFile) {
    ComPtr<IVideoFile> file;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
    ASSERT_EQ(S_OK, file->SetCaptureDevice(const_cast<BSTR>(u"DV camera")));
    ASSERT_EQ(S_OK, segment->CreateVideoSegment(file.get(), 0.0f, 1.0f));
    BSTR device = nullptr;
    ASSERT_EQ(S_OK, segment->GetCaptureDevice(&device));
    EXPECT_EQ("DV camera", TakeString(device));
}

// The segment calls itself a video segment as media, but a plain media object when dragged or
// edited. Code that handles drops or edits must therefore not expect the narrower type.
TEST_F(VideoSegment, KindsTypesAndContracts) {
    GUID type{};
    ASSERT_EQ(S_OK, media->GetMediaType(&type));
    EXPECT_EQ(IID_IVideoSegment, type);
    EXPECT_EQ(E_NOTIMPL, media->SetMediaType(IID_IMediaObject));
    ComPtr<IZorvanDragObject> drag;
    ComPtr<IEditObject> edit;
    ASSERT_EQ(S_OK, segment.As(&drag));
    ASSERT_EQ(S_OK, segment.As(&edit));
    ASSERT_EQ(S_OK, drag->GetDragObjectType(&type));
    EXPECT_EQ(IID_IMediaObject, type);
    ASSERT_EQ(S_OK, edit->GetEditObjectType(&type));
    EXPECT_EQ(IID_IMediaObject, type);
    // Two different marks that must survive: the calls succeed without writing, so callers have to
    // start with sensible values.
    LONG caps = 77, placement = 78;
    EXPECT_EQ(S_OK, drag->GetObjectCaps(&caps));
    EXPECT_EQ(S_OK, drag->GetPlacementPermission(&placement));
    EXPECT_EQ(77, caps);
    EXPECT_EQ(78, placement);
    EXPECT_EQ(S_OK, edit->DoProperties());
    int streams = 0;
    EXPECT_EQ(S_OK, source->GetStreamsAvail(&streams));
    EXPECT_EQ(3, streams);
}

// The events identifier is answered with the segment's own main interface and not with a separate
// object. Only because the addresses are equal can the void pointer be used as an IUnknown and
// released.
TEST_F(VideoSegment, EventInterfaceQueryAnswersWithTheSegmentInterface) {
    void* events = nullptr;
    ASSERT_EQ(S_OK, segment->QueryInterface(IID__IMediaObjectEvents, &events));
    EXPECT_EQ(static_cast<void*>(segment.get()), events);
    static_cast<IUnknown*>(events)->Release();
}

// Delete on a segment sends 3001 on the first event interface and 4001 on the second, each with
// the same object identity. It also drops the video file, so forwarded calls fail from then on.
TEST_F(VideoSegment, DeleteLetsGoOfTheFileAndAsksOnceOnEachEventInterface) {
    FromFile(u"/clips/a.avi");
    zmtest::MediaEventLog events;
    ASSERT_NO_FATAL_FAILURE(events.Connect(segment.get()));
    auto& log = events.log;
    IUnknown* const identity = events.identity;

    ASSERT_EQ(S_OK, media->Delete());
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(1, log[0].first);
    EXPECT_EQ(3001, log[0].second.dispid);
    EXPECT_EQ(identity, log[0].second.object);
    EXPECT_EQ(2, log[1].first);
    EXPECT_EQ(4001, log[1].second.dispid);
    EXPECT_EQ(identity, log[1].second.object);
    BSTR filename = nullptr;
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetMediaFilename(&filename));

    log.clear();
    // The segment outlives its Delete: it goes on sending selection events, although its file is
    // gone.
    ASSERT_EQ(S_OK, media->SetSelected(7));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(3002, log[0].second.dispid);
    EXPECT_EQ(7, log[0].second.value);
    EXPECT_EQ(4002, log[1].second.dispid);
    EXPECT_EQ(7, log[1].second.value);
    EXPECT_EQ(identity, log[1].second.object);
}

// Samples exist only between BeginRender and EndRender. Formats may be set at any time, and
// EndRender may be called without a pass or twice, so callers can clean up without keeping track.
TEST_F(VideoSegment, OutsideAPassSamplesFailAndEndRenderSucceeds) {
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    EXPECT_EQ(MEDIA_E_NOSOURCE, source->GetSamples(&image, &audio, 0.0, 0.1));
    EXPECT_EQ(S_OK, source->SetImageFormat(8, 4));
    EXPECT_EQ(S_OK, source->SetAudioFormat(1, 22050, 16));
    EXPECT_EQ(S_OK, source->EndRender());
    EXPECT_EQ(S_OK, source->EndRender());
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(nullptr, audio);
}

// The fake file lasts ten seconds. The cut covers 0.75 - 0.25 = 0.5 of it, which makes 5 seconds.
TEST_F(VideoSegment, DurationOfACutIsItsShareOfTheFile) {
    FromFile(u"/clips/ten-seconds.avi");
    ASSERT_EQ(S_OK, segment->SetEditPoints(3, 0.25, 0.75));
    double duration = 0;
    ASSERT_EQ(S_OK, media->GetMediaDuration(&duration));
    EXPECT_DOUBLE_EQ(5.0, duration);
}

TEST_F(VideoSegment, UnopenableFileFailsTheRenderWithTheReadersCode) {
    FromFile(u"/clips/missing.avi");
    // Set after the segment already has its file, so the failure can only show when the reader is
    // opened. Both the pass and the duration open it, and both return the reader's code unchanged.
    reader.openResult = MakeHr(0x80070002);
    EXPECT_EQ(MakeHr(0x80070002), source->BeginRender());
    double duration = -1;
    EXPECT_EQ(MakeHr(0x80070002), media->GetMediaDuration(&duration));
    EXPECT_EQ(-1, duration);
    EXPECT_EQ(S_OK, source->EndRender());
}

TEST_F(VideoSegment, FormatsSetBeforeThePassReachItsRenderSource) {
    FromFile(u"/clips/a.avi");
    reader.channels = 1;
    reader.rate = 22050;
    // The fake frame has 4 x 2 x 3 = 24 bytes, while the format asked for is 8 x 4. The size read
    // back below can therefore only come from SetImageFormat.
    reader.video = {{std::vector<unsigned char>(4 * 2 * 3, 5), 0.0, 1.0}};
    // 4410 samples of two bytes at 22050 per second are 0.2 seconds, twice what the pass asks for.
    reader.audio = {{std::vector<unsigned char>(4410 * 2, 9), 0.0, 0.2}};
    // Both formats come before BeginRender, so the segment must keep them and hand them on when
    // the pass starts.
    ASSERT_EQ(S_OK, source->SetImageFormat(8, 4));
    ASSERT_EQ(S_OK, source->SetAudioFormat(1, 22050, 16));
    ASSERT_EQ(S_OK, source->BeginRender());
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    ASSERT_EQ(S_OK, source->GetSamples(&image, &audio, 0.0, 0.1));
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, audio);
    ComPtr<IMediaAtomImage> img;
    ASSERT_EQ(S_OK, com::QueryTo(image, &img));
    int w = 0, h = 0, d = 0;
    img->GetImageInfo(&w, &h, &d);
    EXPECT_EQ(8, w);
    EXPECT_EQ(4, h);
    ComPtr<IMediaAtomAudio> snd;
    ASSERT_EQ(S_OK, com::QueryTo(audio, &snd));
    int ch = 0, rate = 0, bits = 0;
    snd->GetFormat(&ch, &rate, &bits);
    EXPECT_EQ(1, ch);
    EXPECT_EQ(22050, rate);
    ComPtr<IMediaAtom> atom;
    ASSERT_EQ(S_OK, com::QueryTo(audio, &atom));
    LONG size = 0;
    atom->GetSampleSize(&size);
    // One tenth of a second at 22050 samples per second is 2205 samples, with two bytes each: 4410
    // bytes.
    EXPECT_EQ(2205 * 2, size);
    image->Release();
    audio->Release();
    EXPECT_EQ(S_OK, source->EndRender());
    // EndRender closes the reader, and no other step of the pass may have closed it before.
    EXPECT_EQ(1, reader.closes);
}

TEST_F(VideoSegment, AFileWithoutAudioStillReportsBothStreamsButGivesNoAudio) {
    FromFile(u"/clips/silent.avi");
    reader.hasAudio = false;
    reader.video = {{std::vector<unsigned char>(4 * 2 * 3, 5), 0.0, 1.0}};
    int streams = 0;
    ASSERT_EQ(S_OK, source->GetStreamsAvail(&streams));
    // The answer does not depend on the file, which has not even been opened here. A caller learns
    // that there is no audio only from the null pointer after GetSamples.
    EXPECT_EQ(3, streams);
    ASSERT_EQ(S_OK, source->BeginRender());
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    ASSERT_EQ(S_OK, source->GetSamples(&image, &audio, 0.0, 0.1));
    EXPECT_NE(nullptr, image);
    EXPECT_EQ(nullptr, audio);
    // EXPECT_NE does not end the test, so the pointer can still be null here.
    if (image) image->Release();
    EXPECT_EQ(S_OK, source->EndRender());
}

// The in point becomes a time in the file: 0.4 of ten seconds is 4.0. Flag 1 means that the out
// value of 0.0 is ignored; taken over, it would put the end before the start.
TEST_F(VideoSegment, APassSeeksToTheEditInPointOfTheFile) {
    FromFile(u"/clips/a.avi");
    ASSERT_EQ(S_OK, segment->SetEditPoints(1, 0.4, 0.0));
    ASSERT_EQ(S_OK, source->BeginRender());
    ASSERT_EQ(1u, reader.seeks.size());
    EXPECT_DOUBLE_EQ(4.0, reader.seeks[0]);
    EXPECT_EQ(S_OK, source->EndRender());
}

TEST_F(VideoSegment, WithoutAVideoFileAPassFailsWhenTheFileNameIsAskedFor) {
    EXPECT_EQ(MEDIA_E_NOSOURCE, source->BeginRender());
    double duration = -1;
    EXPECT_EQ(MEDIA_E_NOSOURCE, media->GetMediaDuration(&duration));
    EXPECT_EQ(-1, duration);
    // The pass fails on the missing file name before it asks the reader to open anything.
    EXPECT_TRUE(reader.opened.empty());
    EXPECT_EQ(S_OK, source->EndRender());
}

// A pass renders through a source on the segment itself, so anything left over from a failed start
// would be a circle of references. The segment would then never be freed.
TEST_F(VideoSegment, AFailedPassHoldsNothingThatKeepsTheSegmentAlive) {
    FromFile(u"/clips/missing.avi");
    reader.openResult = MakeHr(0x80070002);
    ASSERT_EQ(MakeHr(0x80070002), source->BeginRender());
    // Only the test's own references remain: the segment goes with the last of them.
    source = nullptr;
    media = nullptr;
    // Detaching gives up the pointer without releasing it, so the test can do the last release
    // itself and read the count. Zero means that the object is gone.
    EXPECT_EQ(0u, segment.detach()->Release());
}

// EndRender is never called here. The running pass must not keep the segment alive, and the
// segment's end must also let go of the reader.
TEST_F(VideoSegment, ASegmentReleasedDuringAPassGoesAndLetsGoOfTheReader) {
    FromFile(u"/clips/a.avi");
    ASSERT_EQ(S_OK, source->BeginRender());
    EXPECT_GT(reader.refs.load(), 1u) << "the pass holds the reader";
    source = nullptr;
    media = nullptr;
    EXPECT_EQ(0u, segment.detach()->Release());
    // The one reference left is the fixture's own.
    EXPECT_EQ(1u, reader.refs.load());
}
