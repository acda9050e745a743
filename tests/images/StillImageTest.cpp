// The still image: where the picture lands in the frame, the atoms it hands out, names from
// paths, the open-file dialog, icons, events, its record and what it keeps of a large JPEG.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cmath>
#include <cstring>

#include "core/ResultCodes.h"
#include "images/StillImage.h"
#include "platform/draw/Gdi.h"
#include "platform/picture/Picture.h"
#include "platform/ui/Window.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/support/ScriptedUi.h"

using namespace imgtest;
using com::ComPtr;

namespace {

// Literal control ids for the scripts, so a renumbered control in the dialog makes these tests
// fail.
constexpr int kDurationEdit = 204;
constexpr int kAspectCheck = 205;

Image Solid(int w, int h, Rgb c) { return Image(w, h, c); }

// Leaves room for small deviations from scaling, so it suits drawn pixels but does not prove an
// exact colour.
bool IsRed(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
// Channels up to 8 still count as black. Where the border must be exactly black, compare with
// kBlack instead.
bool NotBlack(Rgb c) { return c.r > 8 || c.g > 8 || c.b > 8; }

class StillImageTest : public ::testing::Test {
protected:
    ComPtr<IStillImage> NewStill() { return Create<IStillImage>(CLSID_StillImage); }

    // A still showing the picture file written from image.
    ComPtr<IStillImage> StillOf(const Image& image, const std::string& name = "picture.bmp") {
        ComPtr<IStillImage> still = NewStill();
        const std::string path = dir_.Write(name, EncodeBmp(image));
        // Loading happens here, but nothing is drawn before the first GetSamples, so a test can
        // still set formats on the result.
        EXPECT_EQ(S_OK, As<IMediaObject>(still)->SetMediaFilename(Wide(path)));
        return still;
    }

    static Image Frame(IStillImage* still, double t0 = 0.0, double t1 = 1.0) {
        ComPtr<IMediaSampleSource> source;
        EXPECT_EQ(S_OK, com::QueryTo(still, &source));
        Samples s = GetSamples(source.get(), t0, t1);
        EXPECT_EQ(S_OK, s.hr);
        // An empty frame comes back on failure, so the caller fails on its size and FrameOf is not
        // given a null atom.
        if (s.hr != S_OK || !s.image) return {};
        return FrameOf(s.image.get());
    }

    // Runs DoProperties with one scripted dialog.
    static void Properties(IStillImage* still, platform::DialogScript script) {
        platform::ScriptedUiProvider ui;
        // The scripted provider is in place only during this call; a test that has installed its
        // own has it replaced meanwhile.
        platform::ScopedUiProvider installed(ui);
        ui.AnswerDialog(std::move(script));
        ComPtr<IEditObject> edit;
        // An ASSERT here leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_EQ(S_OK, com::QueryTo(still, &edit));
        EXPECT_EQ(S_OK, edit->DoProperties());
        ASSERT_EQ(1u, ui.dialogs.size());
        // Catches a script that never closes the dialog, for instance one whose OK was refused.
        EXPECT_TRUE(ui.dialogs[0].closed);
    }

    // Made anew with the fixture for each test, so file names may repeat between tests.
    TempDir dir_;
};

// ---- where the picture lands --------------------------------------------------------------------

TEST_F(StillImageTest, PicturesAreFittedIntoTheReferenceBoxOrStretchedOverTheFrame) {
    struct Row {
        const char* name;
        int pictureWidth, pictureHeight, frameWidth, frameHeight;
        bool keepAspect;
        // Already clipped to the frame. A portrait of 480 x 640 becomes 480 * 240 / 640 = 180 wide
        // and starts at (320 - 180) / 2 = 70. A 640 x 480 picture in a 322 x 100 frame is drawn
        // 320 x 240 at (1, -70), of which 100 rows show.
        Box drawn;  // the visible part of the picture in the frame
    } rows[] = {
        {"landscape640x480fills320x240", 640, 480, 320, 240, true, {0, 0, 320, 240}},
        {"portrait480x640", 480, 640, 320, 240, true, {70, 0, 180, 240}},
        {"square300x300", 300, 300, 320, 240, true, {40, 0, 240, 240}},
        {"wide1000x800LosesRowsTopAndBottom", 1000, 800, 320, 240, true, {0, 0, 320, 240}},
        {"boxStays320x240InA640x480Frame", 640, 480, 640, 480, true, {160, 120, 320, 240}},
        {"stretchPortrait", 480, 640, 320, 240, false, {0, 0, 320, 240}},
        {"stretchSquareIntoLargeFrame", 300, 300, 640, 480, false, {0, 0, 640, 480}},
        // 322 x 3 bytes per row is not a multiple of 4: the atom's rows are packed.
        {"paddedRowsFrame322x100", 640, 480, 322, 100, true, {1, 0, 320, 100}},
        {"paddedRowsStretched", 300, 300, 101, 33, false, {0, 0, 101, 33}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IStillImage> still = StillOf(Solid(row.pictureWidth, row.pictureHeight, kRed));
        ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(still);
        // Must come before the first render, because a frame once drawn is kept and a later format
        // would not show.
        ASSERT_EQ(S_OK, source->SetImageFormat(row.frameWidth, row.frameHeight));
        // The aspect setting is changed through the dialog: the script unticks the box and presses
        // OK.
        if (!row.keepAspect)
            Properties(still.get(), platform::DialogScript().SetCheck(kAspectCheck, 0).Press(1));
        const Image frame = Frame(still.get());
        // Stops here on a wrong size, since the box and pixel checks below would then only repeat
        // the failure.
        ASSERT_EQ(row.frameWidth, frame.width);
        ASSERT_EQ(row.frameHeight, frame.height);
        SaveFrame(frame, std::string("_") + row.name);
        EXPECT_EQ(row.drawn, BoundingBox(frame, NotBlack));
        // Inside the box the picture, outside it the black border.
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                // Half-open ranges: a box from 70 with width 180 covers columns 70 to 249.
                const bool inside = x >= row.drawn.x && x < row.drawn.x + row.drawn.width &&
                                    y >= row.drawn.y && y < row.drawn.y + row.drawn.height;
                // Inside, a near red is enough after scaling; outside, the border has to be
                // exactly black.
                if (inside ? !IsRed(frame.at(x, y)) : frame.at(x, y) != kBlack) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << frame.at(x, y);
                    // Ends the outer loop too, so a misplaced picture reports one pixel rather
                    // than thousands.
                    y = frame.height;
                    break;
                }
            }
    }
}

TEST_F(StillImageTest, AWidePictureLosesEightRowsAtTheTopAndTheBottom) {
    // 1000 x 800 drawn 320 x 256 at y -8: a band of 25 picture rows is 8 frame rows.
    Image picture = Solid(1000, 800, kRed);
    // Green marks the first 25 rows and blue the last 25. At 320 / 1000 each band shrinks to 8
    // rows, just what falls outside the frame at either end, so neither colour may show.
    for (int x = 0; x < 1000; ++x)
        for (int y = 0; y < 25; ++y) picture.at(x, y) = kGreen, picture.at(x, 799 - y) = kBlue;
    const Image frame = Frame(StillOf(picture).get());
    SaveFrame(frame);
    // Every seventh column is enough, because the bands run across the whole width.
    for (int x = 0; x < frame.width; x += 7) {
        EXPECT_TRUE(IsRed(frame.at(x, 0))) << frame.at(x, 0);
        EXPECT_TRUE(IsRed(frame.at(x, 239))) << frame.at(x, 239);
    }
}

TEST_F(StillImageTest, FrameRowsComeBottomRowFirstInBlueGreenRedOrder) {
    // The same size as the reference box and the default frame, so the picture is drawn without
    // scaling and the bytes can be compared exactly.
    Image picture = Solid(320, 240, kRed);
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 120; ++y) picture.at(x, y) = kBlue;  // top half blue
    // The still's own pointer is a temporary; source holds the reference that keeps the object
    // alive.
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(StillOf(picture));
    Samples s = GetSamples(source.get(), 0, 1);
    ASSERT_EQ(S_OK, s.hr);
    void* bits = nullptr;
    ASSERT_EQ(S_OK, As<IMediaAtom>(s.image)->GetBits(&bits, nullptr, nullptr));
    const auto* b = static_cast<const std::uint8_t*>(bits);
    // The first bytes are the bottom row: red, stored blue-green-red.
    EXPECT_EQ(0, b[0]);
    EXPECT_EQ(0, b[1]);
    EXPECT_EQ(255, b[2]);
    // Skips 239 full rows of 320 pixels, 229440 bytes, with no padding between rows.
    const std::uint8_t* last = b + (239 * 320) * 3;  // the top row
    // Blue is the first byte of a pixel, so 255 here and 0 at index 2 mean the blue top half.
    EXPECT_EQ(255, last[0]);
    EXPECT_EQ(0, last[2]);
}

TEST(StillPlacement, FitQuotientsTruncateAndHalvesShift) {
    // Height is the fitted side for a portrait: 480 * 240 / 640 = 180, and (320 - 180) >> 1 = 70.
    EXPECT_EQ((zm::StillPlacement{70, 0, 180, 240}), zm::PlaceStill(480, 640, 320, 240, true));
    // 333 x 1000: 333 * 240 / 1000 = 79.92, truncated to 79; 79 >> 1 = 39.
    EXPECT_EQ((zm::StillPlacement{121, 0, 79, 240}), zm::PlaceStill(333, 1000, 320, 240, true));
    // A needle-thin picture does not overflow the fitted side.
    const zm::StillPlacement needle = zm::PlaceStill(1, 100000000, 320, 240, true);
    EXPECT_EQ(240, needle.height);
    // 1 * 240 / 100000000 truncates to 0, so a picture this thin is placed with no width at all.
    EXPECT_EQ(0, needle.width);
    // Without the aspect the frame size is taken as it is, so the extreme width plays no part.
    EXPECT_EQ(240, zm::PlaceStill(100000000, 1, 320, 240, false).height);
    // A picture without a size gives an empty placement instead of a division by zero.
    EXPECT_EQ(0, zm::PlaceStill(0, 0, 320, 240, true).width);
}

// ---- atoms --------------------------------------------------------------------------------------

TEST_F(StillImageTest, TwoSpansGetTheSameAtomsHoldingSilenceOfTheFirstSpan) {
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(StillOf(Solid(64, 48, kRed)));
    Samples first = GetSamples(source.get(), 2.0, 3.0);
    // A different start and a longer span, yet no new render: the atoms made for the first span
    // are handed out again.
    Samples second = GetSamples(source.get(), 10.0, 12.5);
    ASSERT_EQ(S_OK, first.hr);
    ASSERT_EQ(S_OK, second.hr);
    EXPECT_EQ(first.image.get(), second.image.get());
    EXPECT_EQ(first.audio.get(), second.audio.get());
    void* bits = nullptr;
    LONG size = 0;
    double length = 0;
    ASSERT_EQ(S_OK, As<IMediaAtom>(second.audio)->GetBits(&bits, &size, &length));
    EXPECT_EQ(176400, size);  // one second of 2 x 16-bit at 44100 Hz
    // The block keeps the one second of the first span although 2.5 were asked for, so a caller
    // must read the length from the atom.
    EXPECT_DOUBLE_EQ(1.0, length);
    const auto* b = static_cast<const std::uint8_t*>(bits);
    EXPECT_TRUE(std::all_of(b, b + size, [](std::uint8_t v) { return v == 0; }));
    int channels = 0, rate = 0, sampleBits = 0;
    ASSERT_EQ(S_OK, As<IMediaAtomAudio>(second.audio)->GetFormat(&channels, &rate, &sampleBits));
    EXPECT_EQ(2, channels);
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(16, sampleBits);
}

TEST_F(StillImageTest, AudioFormatSetBeforeTheFirstRenderShapesTheSilentBlock) {
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(StillOf(Solid(64, 48, kRed)));
    // Like the image format, this has to precede the first render, which fixes the audio block as
    // well.
    ASSERT_EQ(S_OK, source->SetAudioFormat(1, 8000, 8));
    Samples s = GetSamples(source.get(), 0.0, 0.5);
    ASSERT_EQ(S_OK, s.hr);
    void* bits = nullptr;
    LONG size = 0;
    As<IMediaAtom>(s.audio)->GetBits(&bits, &size, nullptr);
    // Half a second of one channel with one byte per sample: 8000 * 0.5 = 4000.
    EXPECT_EQ(4000, size);
    // Unsigned 8-bit silence is the mid value, not zero bytes.
    const auto* b = static_cast<const std::uint8_t*>(bits);
    EXPECT_TRUE(std::all_of(b, b + size, [](std::uint8_t v) { return v == 0x80; }));
}

TEST_F(StillImageTest, FormatsAreIgnoredUntilThePropertiesDialogHasRun) {
    ComPtr<IStillImage> still = StillOf(Solid(64, 48, kRed));
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(still);
    Samples first = GetSamples(source.get(), 0, 1);
    ASSERT_EQ(S_OK, first.hr);
    ASSERT_EQ(S_OK, source->SetImageFormat(160, 120));
    // SetImageFormat succeeded and stored 160 x 120, but the kept frame is still 320 wide.
    EXPECT_EQ(320, FrameOf(GetSamples(source.get(), 1, 2).image.get()).width);
    // A new picture does not redraw either.
    ASSERT_EQ(S_OK, As<IMediaObject>(still)->SetMediaFilename(
                        Wide(dir_.Write("other.bmp", EncodeBmp(Solid(8, 8, kBlue))))));
    // The centre of the old frame is still red although the blue picture has been loaded.
    EXPECT_TRUE(IsRed(FrameOf(GetSamples(source.get(), 1, 2).image.get()).at(160, 120)));

    // Cancel clears the drawn frame all the same.
    Properties(still.get(), platform::DialogScript().Press(2));
    Samples after = GetSamples(source.get(), 2, 3);
    ASSERT_EQ(S_OK, after.hr);
    // The atom object is reused and refilled. Whoever still holds the image from an earlier call
    // therefore sees the new frame after a redraw.
    EXPECT_EQ(first.image.get(), after.image.get());
    const Image frame = FrameOf(after.image.get());
    EXPECT_EQ(160, frame.width);
    EXPECT_EQ(120, frame.height);
    // Size and picture set earlier both take effect at once. The 8 x 8 square is fitted to 240 x
    // 240 and centred, so it covers the whole 160 x 120 frame.
    EXPECT_EQ(kBlue, frame.at(80, 60));
}

TEST_F(StillImageTest, WithoutAPictureGetSamplesFailsAndHandsOutNothing) {
    ComPtr<IStillImage> still = NewStill();
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(still);
    Samples s = GetSamples(source.get(), 0, 1);
    // A new still has no picture; the render fails before either atom is handed out.
    EXPECT_EQ(MEDIA_E_PICTURE, s.hr);
    EXPECT_FALSE(s.image);
    EXPECT_FALSE(s.audio);
    // Once a picture is there the next request draws.
    ASSERT_EQ(S_OK, As<IMediaObject>(still)->SetMediaFilename(
                        Wide(dir_.Write("p.bmp", EncodeBmp(Solid(16, 16, kRed))))));
    // The failure is not remembered, and no dialog is needed in between, because nothing had been
    // drawn that could be kept.
    EXPECT_EQ(S_OK, GetSamples(source.get(), 0, 1).hr);
}

TEST_F(StillImageTest, GetSamplesRefusesAMissingOutPointerAndAnImpossibleFrame) {
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(StillOf(Solid(16, 16, kRed)));
    IUnknown* image = nullptr;
    // Both out pointers are required. With one missing the call fails and leaves the other one
    // null.
    EXPECT_EQ(E_POINTER, source->GetSamples(&image, nullptr, 0, 1));
    EXPECT_EQ(nullptr, image);
    struct Row {
        const char* name;
        // The last row needs 40000 * 40000 * 3 = 4.8 billion bytes, more than 32 bits can count.
        int width, height;
    } rows[] = {{"zero", 0, 240}, {"negative", 320, -240}, {"beyond32bitBytes", 40000, 40000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The setter accepts impossible sizes; they are refused only when a frame is to be made.
        ASSERT_EQ(S_OK, source->SetImageFormat(row.width, row.height));
        Samples s = GetSamples(source.get(), 0, 1);
        EXPECT_EQ(E_OUTOFMEMORY, s.hr);
        EXPECT_FALSE(s.image);
    }
    // A failed render leaves no frame behind, so the new size works without running the properties
    // dialog.
    ASSERT_EQ(S_OK, source->SetImageFormat(32, 24));
    EXPECT_EQ(S_OK, GetSamples(source.get(), 0, 1).hr);
}

TEST_F(StillImageTest, ASpanWithoutALengthOfAudioFailsAndTheNextGoodSpanRenders) {
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(StillOf(Solid(16, 16, kRed)));
    struct Row {
        const char* name;
        // The audio length comes from t1 - t0, which is negative, not a number, infinite or far
        // too large in these rows.
        double t0, t1;
    } rows[] = {{"backwards", 5.0, 1.0},
                {"notANumber", 0.0, std::nan("")},
                {"endless", 0.0, HUGE_VAL},
                {"beyondTheBlockLimit", 0.0, 1e9}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Samples s = GetSamples(source.get(), row.t0, row.t1);
        // Differs from the code for an impossible frame, E_OUTOFMEMORY. The image is withheld too,
        // although only the audio length is bad.
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY, s.hr);
        EXPECT_FALSE(s.image);
        EXPECT_FALSE(s.audio);
    }
    Samples good = GetSamples(source.get(), 1.0, 1.5);
    ASSERT_EQ(S_OK, good.hr);
    LONG size = 0;
    // GetBits takes null for the results that are not wanted.
    As<IMediaAtom>(good.audio)->GetBits(nullptr, &size, nullptr);
    // Half a second at 176400 bytes per second.
    EXPECT_EQ(88200, size);
}

// ---- names, files and the dialog ----------------------------------------------------------------

TEST_F(StillImageTest, NamesComeFromThePathAfterASuccessfulLoad) {
    // One small valid picture serves all rows: the contents load whatever the extension says, even
    // without one.
    const std::vector<std::uint8_t> bmp = EncodeBmp(Solid(4, 4, kRed));
    struct Row {
        const char* name;
        std::string file;  // under the test's folder; a backslash is part of the file name
        std::string expected;
    } rows[] = {
        {"lastDotCuts", "holiday.2001.jpg", "holiday.2001"},
        {"noExtension", "README", "README"},
        {"backslashSeparates", "pics\\sunset.bmp", "sunset"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IStillImage> still = NewStill();
        ComPtr<IMediaObject> media = As<IMediaObject>(still);
        // The file has to exist, since the name is set only when the load succeeds.
        const std::string path = dir_.Write(row.file, bmp);
        ASSERT_EQ(S_OK, media->SetMediaFilename(Wide(path)));
        BSTR name = nullptr, file = nullptr;
        ASSERT_EQ(S_OK, media->GetMediaName(&name));
        ASSERT_EQ(S_OK, media->GetMediaFilename(&file));
        // The name runs from the last separator to the last dot, so holiday.2001.jpg keeps its
        // first dot. A backslash separates as well, although here it is part of the file's name on
        // disk.
        EXPECT_EQ(row.expected, TakeString(name));
        // The stored path stays complete, with folder and extension.
        EXPECT_EQ(path, TakeString(file));
    }
}

TEST_F(StillImageTest, AFailedLoadKeepsThePathDropsThePictureAndLeavesTheName) {
    const std::string good = dir_.Write("good.bmp", EncodeBmp(Solid(4, 4, kRed)));
    struct Row {
        const char* name;
        std::string path;
        HRESULT expected;
    } rows[] = {
        {"missing", dir_.Path("missing.bmp"), MEDIA_E_FILENOTFOUND},
        {"notAPicture", dir_.Write("text.bmp", {'h', 'e', 'l', 'l', 'o'}), MEDIA_E_PICTURE},
        {"empty", dir_.Write("empty.jpg", {}), MEDIA_E_PICTURE},
        {"truncatedBmp",
         dir_.Write("cut.bmp",
                    [] {
                        auto b = EncodeBmp(Solid(40, 40, kRed));
                        // 80 bytes leave the 54 of the headers and 26 of pixels, where a 40 x 40
                        // picture needs 4800.
                        b.resize(80);
                        return b;
                    }()),
         MEDIA_E_PICTURE},
        {"directory", dir_.Path(""), MEDIA_E_FILENOTFOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IStillImage> still = NewStill();
        ComPtr<IMediaObject> media = As<IMediaObject>(still);
        // Each row starts with a loaded picture and a name set by hand, so whatever the failed
        // load changes becomes visible.
        ASSERT_EQ(S_OK, media->SetMediaFilename(Wide(good)));
        ASSERT_EQ(S_OK, media->SetMediaName(Wide("Kept")));
        EXPECT_EQ(row.expected, media->SetMediaFilename(Wide(row.path)));
        BSTR name = nullptr, file = nullptr;
        media->GetMediaName(&name);
        media->GetMediaFilename(&file);
        EXPECT_EQ("Kept", TakeString(name));
        // The new path is stored even though its load failed; the old path is lost.
        EXPECT_EQ(row.path, TakeString(file));
        // A junk value that is never dereferenced: finding null afterwards proves that the call
        // cleared it.
        IUnknown* icon = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(MEDIA_E_NOICON, media->GetMediaIcon(&icon));
        EXPECT_EQ(nullptr, icon);
    }
}

TEST_F(StillImageTest, CreateFromDialogAsksForAStillAndLoadsTheChoice) {
    const platform::HWND main = platform::CreateWindow();
    // The open dialog takes the main window as its owner, so one has to exist before
    // CreateFromDialog runs.
    platform::SetMainWindow(main);
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    const std::string path = dir_.Write("beach.day.gif.bmp", EncodeBmp(Solid(4, 4, kRed)));
    ui.AnswerOpenFile(path);
    ComPtr<IStillImage> still = NewStill();
    EXPECT_EQ(S_OK, still->CreateFromDialog());
    // Reset before the window is destroyed, so no later test finds a dead handle. Both steps come
    // before the first ASSERT, which could leave the test early.
    platform::SetMainWindow(0);
    platform::DestroyWindow(main);

    ASSERT_EQ(1u, ui.fileRequests.size());
    const platform::OpenFileName& request = ui.fileRequests[0];
    EXPECT_EQ(main, request.owner);
    EXPECT_EQ("Load Still Image File", request.title);
    EXPECT_EQ(260u, request.maxFile);
    EXPECT_EQ("", request.file);
    EXPECT_EQ("", request.initialDir);
    EXPECT_EQ(platform::OFN_PATHMUSTEXIST | platform::OFN_HIDEREADONLY, request.flags);
    // Filter indexes count from 1, so the combined entry is preselected.
    EXPECT_EQ(1u, request.filterIndex);
    // Compared character by character. The first pattern ends in a semicolon, unlike the others,
    // and that is part of what is expected.
    const std::pair<const char*, const char*> filters[] = {
        {"Still Image Files (*.bmp;*.gif;*.jpg;*.ico)", "*.bmp;*.gif;*.jpg;*.ico;"},
        {"Bitmaps (*.bmp)", "*.bmp"},
        {"GIF Files (*.gif)", "*.gif"},
        {"JPEG Files (*.jpg)", "*.jpg"},
        {"Icons (*.ico)", "*.ico"},
    };
    // Must stop on a mismatch, because the loop indexes five entries.
    ASSERT_EQ(5u, request.filters.size());
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(filters[i].first, request.filters[i].text);
        EXPECT_EQ(filters[i].second, request.filters[i].pattern);
    }
    BSTR name = nullptr;
    As<IMediaObject>(still)->GetMediaName(&name);
    // Only the last extension is cut, as with a path set directly.
    EXPECT_EQ("beach.day.gif", TakeString(name));
}

TEST_F(StillImageTest, CreateFromDialogCancelledChangesNothingAndAMissingChoiceFails) {
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    ComPtr<IStillImage> still = StillOf(Solid(4, 4, kRed), "first.bmp");
    ComPtr<IMediaObject> media = As<IMediaObject>(still);
    ui.CancelOpenFile();
    EXPECT_EQ(MEDIA_E_CANCELLED, still->CreateFromDialog());
    // Without a provider answer (or with the headless one) the dialog cannot be shown.
    EXPECT_EQ(MEDIA_E_CANCELLED, still->CreateFromDialog());
    BSTR name = nullptr;
    media->GetMediaName(&name);
    EXPECT_EQ("first", TakeString(name));
    IUnknown* icon = nullptr;
    // The icon still being there shows that cancelling kept the picture and not just the name.
    EXPECT_EQ(S_OK, media->GetMediaIcon(&icon));
    // The temporary takes over the reference and releases it at the end of the statement.
    ComPtr<IUnknown>::Adopt(icon);

    // A typed name of a file that does not exist, in a folder that does.
    ui.AnswerOpenFile(dir_.Path("typed.bmp"));
    EXPECT_EQ(MEDIA_E_FILENOTFOUND, still->CreateFromDialog());
}

// ---- icons, kinds, events -----------------------------------------------------------------------

TEST_F(StillImageTest, DragAndEditIconsAreTheMediaIcon) {
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded" : "empty");
        ComPtr<IStillImage> still = loaded ? StillOf(Solid(8, 8, kRed)) : NewStill();
        // Junk start values again, so the empty case proves that each call writes null and does
        // not merely leave the pointer alone.
        IUnknown* media = reinterpret_cast<IUnknown*>(1);
        IUnknown* drag = reinterpret_cast<IUnknown*>(1);
        IUnknown* edit = reinterpret_cast<IUnknown*>(1);
        const HRESULT expected = loaded ? S_OK : MEDIA_E_NOICON;
        EXPECT_EQ(expected, As<IMediaObject>(still)->GetMediaIcon(&media));
        EXPECT_EQ(expected, As<IZorvanDragObject>(still)->GetDragIcon(&drag));
        EXPECT_EQ(expected, As<IEditObject>(still)->GetEditIcon(&edit));
        // One and the same object is expected from all three interfaces, not equal copies.
        EXPECT_EQ(media, drag);
        EXPECT_EQ(media, edit);
        EXPECT_EQ(loaded, media != nullptr);
        IUnknown* small = reinterpret_cast<IUnknown*>(1);
        // There is no small icon even when a picture is loaded.
        EXPECT_EQ(MEDIA_E_NOICON, As<IMediaObject>(still)->GetSmallMediaIcon(&small));
        EXPECT_EQ(nullptr, small);
        // Every successful call added a reference of its own, so the same pointer is released
        // three times.
        for (IUnknown* p : {media, drag, edit})
            if (p) p->Release();
    }
}

TEST_F(StillImageTest, KindsStreamsAndUntouchedOutParameters) {
    ComPtr<IStillImage> still = NewStill();
    GUID type{};
    As<IMediaObject>(still)->GetMediaType(&type);
    // The media type is the still's own interface, while drag and edit report the general media
    // object.
    EXPECT_EQ(IID_IStillImage, type);
    As<IZorvanDragObject>(still)->GetDragObjectType(&type);
    EXPECT_EQ(IID_IMediaObject, type);
    As<IEditObject>(still)->GetEditObjectType(&type);
    EXPECT_EQ(IID_IMediaObject, type);
    // The type is fixed by the class and cannot be set.
    EXPECT_EQ(E_NOTIMPL, As<IMediaObject>(still)->SetMediaType(IID_IMediaObject));
    int streams = 0;
    EXPECT_EQ(S_OK, As<IMediaSampleSource>(still)->GetStreamsAvail(&streams));
    EXPECT_EQ(3, streams);
    // Arbitrary start values. These methods succeed without writing, so a caller has to initialise
    // the variables before relying on them.
    LONG placement = 77, caps = 88;
    EXPECT_EQ(S_OK, As<IZorvanDragObject>(still)->GetPlacementPermission(&placement));
    EXPECT_EQ(S_OK, As<IZorvanDragObject>(still)->GetObjectCaps(&caps));
    // Only compared, never used as an object. Unlike the icon calls, GetMediaInfo does not clear
    // its result.
    IUnknown* info = reinterpret_cast<IUnknown*>(0x1234);
    EXPECT_EQ(S_OK, As<IMediaObject>(still)->GetMediaInfo(&info));
    EXPECT_EQ(77, placement);
    EXPECT_EQ(88, caps);
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1234), info);
    double duration = 0;
    EXPECT_EQ(S_OK, As<IMediaObject>(still)->GetMediaDuration(&duration));
    EXPECT_EQ(5.0, duration);
    EXPECT_EQ(S_OK, As<IMediaObject>(still)->SetSelected(1));
}

TEST_F(StillImageTest, DestructionWritesItsDebugLineAndRenderingLeavesNoDrawingObjects) {
    // Compared as a difference, because other tests in the same process may have objects alive.
    const std::size_t before = platform::GdiLiveObjectCount();
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    {
        // The inner scope ends the still's life while the scripted provider is installed;
        // otherwise its debug line would go elsewhere.
        ComPtr<IStillImage> still = StillOf(Solid(4, 4, kRed));
        ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(still);
        ASSERT_EQ(S_OK, GetSamples(source.get(), 0, 1).hr);
        source->SetImageFormat(-1, 5);
        // OK drops the drawn frame, so the next request really renders with the bad size instead
        // of returning the kept one.
        Properties(still.get(), platform::DialogScript().Press(1));
        EXPECT_EQ(E_OUTOFMEMORY, GetSamples(source.get(), 0, 1).hr);  // a failed render too
        // Checked while the still is alive: drawing objects must be gone after each render, not
        // only on destruction.
        EXPECT_EQ(before, platform::GdiLiveObjectCount());
        EXPECT_EQ("", ui.debugOutput);
    }
    // The exact text, once. It also shows that no reference to the still was left over by the
    // calls above.
    EXPECT_EQ("**** Deleting CStillImage!\n", ui.debugOutput);
}

// ---- the record ---------------------------------------------------------------------------------

TEST_F(StillImageTest, RecordIsHeaderAndPathAndNameFields) {
    ComPtr<IMediaObject> media = As<IMediaObject>(NewStill());
    // The file need not exist: a failed load still stores the path, which is what the record has
    // to contain.
    EXPECT_EQ(MEDIA_E_FILENOTFOUND, media->SetMediaFilename(Wide("C:\\p\\a.jpg")));
    ASSERT_EQ(S_OK, media->SetMediaName(Wide("Sunset")));
    const std::string file = dir_.Path("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, media->SaveToDisk(fd.get()));
    }
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    // A header of 280 bytes, then 260 for the path and 80 for the name.
    ASSERT_EQ(280u + 340u, bytes.size());
    std::uint8_t clsid[16];
    // Copied field by field as they lie in memory, so the expected bytes follow the byte order of
    // the machine.
    std::memcpy(clsid, &CLSID_StillImage.Data1, 4);
    std::memcpy(clsid + 4, &CLSID_StillImage.Data2, 2);
    std::memcpy(clsid + 6, &CLSID_StillImage.Data3, 2);
    std::memcpy(clsid + 8, CLSID_StillImage.Data4, 8);
    EXPECT_EQ(0, std::memcmp(clsid, bytes.data(), 16));
    EXPECT_EQ(1, bytes[16]);
    // The rest of the header has to be zero, so leftover memory must not reach the file.
    EXPECT_TRUE(std::all_of(bytes.begin() + 17, bytes.begin() + 280,
                            [](std::uint8_t b) { return b == 0; }));
    std::vector<std::uint8_t> payload(340, 0);
    std::memcpy(payload.data(), "C:\\p\\a.jpg", 10);
    std::memcpy(payload.data() + 260, "Sunset", 6);
    // Comparing the whole payload also checks the zero fill behind both strings.
    EXPECT_EQ(payload, std::vector<std::uint8_t>(bytes.begin() + 280, bytes.end()));
}

TEST_F(StillImageTest, ALoadedStillHasItsSavedNameFiveSecondsAndFitting) {
    ComPtr<IStillImage> saved = StillOf(Solid(480, 640, kRed), "portrait.bmp");
    ASSERT_EQ(S_OK, As<IMediaObject>(saved)->SetMediaName(Wide("Tall one")));
    // Changes the two settings that the record does not hold, so the loaded still can be told
    // apart from the saved one.
    Properties(
        saved.get(),
        platform::DialogScript().SetText(kDurationEdit, "12").SetCheck(kAspectCheck, 0).Press(1));
    double duration = 0;
    As<IMediaObject>(saved)->GetMediaDuration(&duration);
    // Without this check the 5 seconds expected below would also pass if the dialog had changed
    // nothing.
    ASSERT_EQ(12.0, duration);
    const std::string file = dir_.Path("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, As<IMediaObject>(saved)->SaveToDisk(fd.get()));
    }
    ComPtr<IStillImage> loaded = NewStill();
    {
        Fd fd(file, O_RDONLY);
        // LoadFromDisk reads only the payload, so the caller has to place the descriptor behind
        // the header.
        ASSERT_EQ(280, ::lseek(fd.get(), 280, SEEK_SET));
        ASSERT_EQ(S_OK, As<IMediaObject>(loaded)->LoadFromDisk(fd.get()));
    }
    BSTR name = nullptr;
    As<IMediaObject>(loaded)->GetMediaName(&name);
    EXPECT_EQ("Tall one", TakeString(name));
    As<IMediaObject>(loaded)->GetMediaDuration(&duration);
    // The 12 seconds were not saved; a loaded still has the default duration.
    EXPECT_EQ(5.0, duration);
    // The aspect box counts as ticked again: 180 wide at 70, not stretched over 320. The frame
    // also shows that loading read the picture from its path.
    EXPECT_EQ((Box{70, 0, 180, 240}), BoundingBox(Frame(loaded.get()), NotBlack));
}

TEST_F(StillImageTest, LoadingFailsOnAMissingFileOrAShortRecordAndChangesNothing) {
    ComPtr<IMediaObject> writer = As<IMediaObject>(StillOf(Solid(4, 4, kRed), "gone.bmp"));
    const std::string file = dir_.Path("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, writer->SaveToDisk(fd.get()));
    }
    // Removed after saving, so the record itself is complete and only the picture it names is
    // missing.
    std::filesystem::remove(dir_.Path("gone.bmp"));
    ComPtr<IMediaObject> reader = As<IMediaObject>(NewStill());
    {
        Fd fd(file, O_RDONLY);
        ::lseek(fd.get(), 280, SEEK_SET);
        EXPECT_EQ(MEDIA_E_FILENOTFOUND, reader->LoadFromDisk(fd.get()));
    }
    {
        Fd fd(file, O_RDONLY);
        ::lseek(fd.get(), 300, SEEK_SET);  // 20 bytes short
        // From 300 only 320 of the 340 payload bytes remain, so the read comes up short.
        EXPECT_EQ(MEDIA_E_FILEIO, reader->LoadFromDisk(fd.get()));
    }
    BSTR name = nullptr, path = nullptr;
    reader->GetMediaName(&name);
    reader->GetMediaFilename(&path);
    EXPECT_EQ("", TakeString(name));
    // Unlike SetMediaFilename, a failed LoadFromDisk does not keep the path, even though the first
    // attempt had read a whole record.
    EXPECT_EQ("", TakeString(path));
    Fd bad(dir_.Path("project"), O_RDONLY);
    EXPECT_EQ(MEDIA_E_FILEIO, writer->SaveToDisk(bad.get()));  // read-only descriptor
}

// ---- the properties dialog on a still -----------------------------------------------------------

TEST_F(StillImageTest, CancelLeavesDurationThroughSinglePrecisionAndRedraws) {
    ComPtr<IStillImage> still = StillOf(Solid(640, 480, kRed));
    // The typed number passes through the dialog's float, so the object holds 0.1f widened to
    // double.
    Properties(still.get(), platform::DialogScript().SetText(kDurationEdit, "0.1").Press(1));
    ComPtr<IMediaSampleSource> source = As<IMediaSampleSource>(still);
    // Draws a frame first, so there is one for Cancel to clear.
    ASSERT_EQ(S_OK, GetSamples(source.get(), 0, 1).hr);
    source->SetImageFormat(640, 480);
    Properties(still.get(), platform::DialogScript().SetCheck(kAspectCheck, 0).Press(2));
    double duration = 0;
    As<IMediaObject>(still)->GetMediaDuration(&duration);
    // Cancel must not change the value, though it differs from the double 0.1 by about 1.5e-9.
    EXPECT_EQ(static_cast<double>(0.1f), duration);
    EXPECT_NEAR(0.100000001490116, duration, 1e-15);
    // Redrawn at the new size, and still fitted: Cancel did not take the unticked box.
    EXPECT_EQ((Box{160, 120, 320, 240}), BoundingBox(Frame(still.get()), NotBlack));
}

TEST_F(StillImageTest, PropertiesOpenWithTheDurationAndTheBoxTicked) {
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    ui.AnswerDialog(platform::DialogScript().Press(1));
    ComPtr<IStillImage> still = NewStill();
    EXPECT_EQ(S_OK, As<IEditObject>(still)->DoProperties());
    ASSERT_EQ(1u, ui.dialogs.size());
    EXPECT_EQ("Still Image/Title Properties", ui.dialogs[0].caption);
    // Shown without decimals, the text for a whole number of seconds.
    EXPECT_EQ("5", ui.dialogs[0].textsAtOpen[kDurationEdit]);
    EXPECT_EQ(1, ui.dialogs[0].checksAtOpen[kAspectCheck]);
    // A dialog that cannot be shown changes nothing and still succeeds.
    ui.RefuseDialog();
    EXPECT_EQ(S_OK, As<IEditObject>(still)->DoProperties());
    double duration = 0;
    As<IMediaObject>(still)->GetMediaDuration(&duration);
    EXPECT_EQ(5.0, duration);
}

// ---- a large JPEG -------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeJpeg(int width, int height) {
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            // Red grows to the right and green downwards, while blue stays at 128, so no pixel can
            // be mistaken for the black border.
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = 128;
        }
    tjhandle tj = tjInitCompress();
    // Left null so that the library allocates the output, which then has to go back through
    // tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    std::vector<std::uint8_t> bytes;
    // Copied before the library's buffer is freed. After a failed compression the result stays
    // empty.
    if (rc == 0) bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    // Checked last, so the buffer and the handle are released in either case.
    EXPECT_EQ(0, rc);
    return bytes;
}

TEST_F(StillImageTest, ALargeJpegDrawnSmallIsNeverKeptDecodedAtFullSize) {
    constexpr int kWidth = 4000, kHeight = 3000;
    const std::string path = dir_.Write("large.jpg", EncodeJpeg(kWidth, kHeight));
    ComPtr<IStillImage> still = NewStill();
    ASSERT_EQ(S_OK, As<IMediaObject>(still)->SetMediaFilename(Wide(path)));
    // The drawing has to come first, since the test is about what is still held after a render.
    const Image frame = Frame(still.get());
    SaveFrame(frame);
    // The JPEG has the proportions of the frame: 3000 * 320 / 4000 = 240, so no border is left.
    EXPECT_EQ((Box{0, 0, 320, 240}), BoundingBox(frame, NotBlack));
    IUnknown* icon = nullptr;
    ASSERT_EQ(S_OK, As<IMediaObject>(still)->GetMediaIcon(&icon));
    ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, com::QueryTo(icon, &picture));
    // The query gave picture a reference of its own, so the icon's can go.
    icon->Release();
    // At 4 bytes per pixel a full decode takes 48,000,000 bytes; the still must keep less than
    // 6,000,000.
    const std::size_t fullDecode = std::size_t(kWidth) * kHeight * 4;
    EXPECT_LT(platform::PictureKeptBytes(picture.get()), fullDecode / 8)
        << "kept " << platform::PictureKeptBytes(picture.get()) << " bytes";
}

}  // namespace
