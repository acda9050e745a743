// The title image on its canvas: where its lines land with a font of known metrics, when it
// draws, the frames it delivers, its icon, events and record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ResultCodes.h"
#include "images/TitleImage.h"
#include "platform/draw/Font.h"
#include "platform/draw/LogFont.h"
#include "platform/ui/Window.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/support/ScriptedUi.h"

using namespace imgtest;
using com::ComPtr;

namespace {

// Draws titles through their component interfaces and compares the pixels with positions worked
// out by hand. The fixture registers a synthetic font and creates an owner window; Title joins the
// two into a drawable object, Frame fetches its picture, and TextIn and BoundingBox reduce that
// picture to boxes. A title needs a real window as owner before it can draw, and its first
// delivered frame is kept, so a test must set the frame size before rendering. The later tests
// cover icons, the properties dialog and the saved record, down to its byte offsets.
constexpr int kDurationEdit = 204;
constexpr int kAspectCheck = 205;
constexpr LONG kWhite = 0x00FFFFFF;
constexpr LONG kBlueBk = 0x00FF0000;  // blue in a colour reference
const Rgb kBlueRgb{0, 0, 255};
// Fonts of this face are synthetic: cells of 20 pixels, characters 10 wide (W: 400).
constexpr char kSyntheticFace[] = "Synthetic Test Face";

// The struct starts zeroed and the copy stops one byte short of the field, so the face name stays
// terminated however long it is. A negative height asks for a character height, not a cell height.
platform::LOGFONTA Face(const char* name, std::int32_t height = -16) {
    platform::LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = platform::FW_NORMAL;
    std::strncpy(lf.lfFaceName, name, sizeof lf.lfFaceName - 1);
    return lf;
}

// Near white is enough, so lightly shaded edges of real glyphs count too. The blue background
// fails on red and green.
bool IsWhite(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }

// The destructor body destroys the window before the members go, and font_, declared first, is
// unregistered last. Titles held in a test body are released before either.
class TitleImageTest : public ::testing::Test {
protected:
    // The 16 and 4 add up to the 20-pixel cell, 10 is the usual advance, and W gets its own
    // advance of 400.
    TitleImageTest()
        : font_(kSyntheticFace, platform::SyntheticFontSpec{10, 16, 4, {{U'W', 400}}}) {
        owner_ = platform::CreateWindow();
    }
    ~TitleImageTest() override { platform::DestroyWindow(owner_); }

    // A title with an owner: white synthetic text (cells of 20 pixels) on blue.
    ComPtr<ITitleImage> Title(const std::string& text, int alignment = 0) {
        ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
        // The owner comes before CreateTitle, so that the canvas can be drawn at once.
        EXPECT_EQ(S_OK, title->SetOwner(LONG(owner_)));
        EXPECT_EQ(S_OK, CreateTitle(title.get(), 31, text, alignment));
        return title;
    }
    HRESULT CreateTitle(ITitleImage* title, int flags, const std::string& text, int alignment = 0,
                        LONG colour = kWhite, LONG background = kBlueBk) {
        // The font description travels as an address in an integer, so it must stay valid during
        // the call; face_ is a member for that reason. The tests pass 31 to set font, colours,
        // alignment and text, and 16 to set the text alone.
        return title->CreateTitle(flags, reinterpret_cast<LONG_PTR>(&face_), colour, background,
                                  alignment, Wide(text));
    }

    static Samples Render(ITitleImage* title, double t0 = 0, double t1 = 1) {
        ComPtr<IMediaSampleSource> source;
        EXPECT_EQ(S_OK, com::QueryTo(title, &source));
        return GetSamples(source.get(), t0, t1);
    }
    static Image Frame(ITitleImage* title) {
        Samples s = Render(title);
        EXPECT_EQ(S_OK, s.hr);
        // A failed render gives an empty image instead of a null dereference; the EXPECT above has
        // already reported it.
        return s.image ? FrameOf(s.image.get()) : Image();
    }
    static ComPtr<IUnknown> Icon(ITitleImage* title, HRESULT expected = S_OK) {
        // The pointer starts as a non-null dummy, so a getter that fails without clearing its
        // output is noticed by callers that expect null.
        IUnknown* icon = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(expected, As<IMediaObject>(ComPtr<ITitleImage>(title))->GetMediaIcon(&icon));
        // Takes over the reference the getter returned without adding another, so the icon is not
        // leaked.
        return ComPtr<IUnknown>::Adopt(icon);
    }

    platform::ScopedSyntheticFont font_;
    platform::LOGFONTA face_ = Face(kSyntheticFace);
    platform::HWND owner_ = 0;
    TempDir dir_;
};

// The white glyph blocks of the rows [top, top + height).
Box TextIn(const Image& frame, int top, int height) {
    // The band is copied into its own image so that text in neighbouring cells cannot widen the
    // box. The caller must keep top + height within the frame.
    Image band(frame.width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < frame.width; ++x) band.at(x, y) = frame.at(x, top + y);
    Box b = BoundingBox(band, IsWhite);
    // Rows are moved back to frame coordinates only when something was found, so an empty band
    // still equals Box{}.
    if (b.width) b.y += top;
    return b;
}

// ---- layout on the canvas -----------------------------------------------------------------------

TEST_F(TitleImageTest, ThreeLinesOfTwentyPixelCellsLandAt90And110And130) {
    // A synthetic glyph is a block one pixel inside its 10-pixel advance, 16 rows high: a
    // line of five characters starting at x shows white from x + 1 to x + 48.
    struct Row {
        const char* name;
        int alignment;
        // Where the line's first advance starts. Five characters take 50 pixels, so on the
        // 320-pixel canvas centred is (320 - 50) / 2 = 135 and right is 320 - 50 = 270.
        int x;
    } rows[] = {
        {"centred", 0, 135}, {"left", 1, 0}, {"right", 2, 270}, {"unknownIsCentred", 7, 135}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Image frame = Frame(Title("AAAAA\r\nBBBBB\r\nCCCCC", row.alignment).get());
        SaveFrame(frame, std::string("_") + row.name);
        for (int line = 0; line < 3; ++line) {
            SCOPED_TRACE(line);
            // Three cells take 60 pixels, so the block starts at 120 - 60 / 2 = 90 and the lines
            // follow at 110 and 130.
            EXPECT_EQ((Box{row.x + 1, 90 + 20 * line, 48, 16}), TextIn(frame, 90 + 20 * line, 20));
        }
        // From the top of the first line to the bottom of the third: two cells of 20 and one glyph
        // of 16 make 56.
        EXPECT_EQ((Box{row.x + 1, 90, 48, 56}), BoundingBox(frame, IsWhite));
        // Background everywhere else, the cells included.
        EXPECT_EQ(kBlueRgb, frame.at(0, 0));
        // The column before the first glyph block, still inside its advance.
        EXPECT_EQ(kBlueRgb, frame.at(row.x, 90));
        // Row 17 of the cell lies below the 16 glyph rows.
        EXPECT_EQ(kBlueRgb, frame.at(row.x + 5, 90 + 17));
    }
}

TEST_F(TitleImageTest, FortyCharactersBreakIntoThirtyOneAndNine) {
    const Image frame = Frame(Title(std::string(40, 'x')).get());
    SaveFrame(frame);
    // Two lines: top = 120 - 40 / 2 = 100; 310 pixels at 5, 90 pixels at 115.
    EXPECT_EQ((Box{6, 100, 308, 16}), TextIn(frame, 100, 20));
    // 9 characters take 90 pixels, (320 - 90) / 2 = 115, and the block is one pixel in from each
    // end.
    EXPECT_EQ((Box{116, 120, 88, 16}), TextIn(frame, 120, 20));
}

TEST_F(TitleImageTest, EmptyEntriesKeepTheirCellAndBareFeedsLoseACharacter) {
    // One character alone starts at (320 - 10) / 2 = 155, so its block is at 156 and 8 wide. An
    // empty line between two breaks keeps its cell, while a break at the very end adds none. A
    // bare feed costs a character: the first line of the second row shows one block instead of
    // two. The UTF-8 row has seven bytes but five characters; its literal is split because the e
    // would otherwise be read as part of the hex escape.
    struct Row {
        const char* name;
        std::string text;
        std::vector<Box> lines;  // per cell from the block's top; width 0: nothing drawn
        int top;
    } rows[] = {
        {"crLfCrLf", "A\r\n\r\nB", {{156, 90, 8, 16}, {}, {156, 130, 8, 16}}, 90},
        {"bareFeed", "AB\nC", {{156, 100, 8, 16}, {156, 120, 8, 16}}, 100},
        {"trailingCrLf", "A\r\nB\r\n", {{156, 100, 8, 16}, {156, 120, 8, 16}}, 100},
        {"utf8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         {{136, 110, 48, 16}},
         110},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Image frame = Frame(Title(row.text).get());
        for (std::size_t i = 0; i < row.lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(row.lines[i], TextIn(frame, row.top + 20 * int(i), 20));
        }
        int bottom = row.top + 20 * int(row.lines.size());
        // Nothing may be drawn below the last expected cell, which shows that no extra line was
        // made.
        EXPECT_EQ(Box{}, TextIn(frame, bottom, 240 - bottom));
    }
}

TEST_F(TitleImageTest, OnlyTheFirst255CharactersAreDrawn) {
    // 255 characters of 10 pixels: 8 lines of 31 and one of 7; the 256th would start a tenth.
    const Image frame = Frame(Title(std::string(300, 'q')).get());
    SaveFrame(frame);
    // Nine lines take 180 pixels, so the block starts at 30. The last line has 255 - 8 * 31 = 7
    // characters, 70 pixels from x 125, in the cell at 190.
    const int top = 120 - 9 * 20 / 2;
    EXPECT_EQ((Box{126, top + 8 * 20, 68, 16}), TextIn(frame, top + 8 * 20, 20));
    EXPECT_EQ(Box{}, TextIn(frame, top + 9 * 20, 240 - (top + 9 * 20)));
}

TEST_F(TitleImageTest, ACharacterWiderThanTheCanvasOverflowsIt) {
    const Image frame = Frame(Title("W").get());
    SaveFrame(frame);
    // 400 pixels from x -40: its block covers every column.
    EXPECT_EQ((Box{0, 110, 320, 16}), BoundingBox(frame, IsWhite));
}

TEST_F(TitleImageTest, ARealFaceIsCentredOnTheCanvas) {
    ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
    title->SetOwner(LONG(owner_));
    // The glyph shapes of a real face are not known in advance, so this test checks only a minimum
    // size and the centre, within tolerances.
    const platform::LOGFONTA serif = Face("Times New Roman", -36);
    ASSERT_EQ(S_OK, title->CreateTitle(31, reinterpret_cast<LONG_PTR>(&serif), kWhite, 0x00602000,
                                       0, Wide("Zorvan\r\nTitles")));
    const Image frame = Frame(title.get());
    SaveFrame(frame);
    const Box text = BoundingBox(frame, IsWhite);
    ASSERT_GT(text.width, 60);
    ASSERT_GT(text.height, 40);
    // Centred within a few pixels (glyph side bearings) both ways.
    EXPECT_NEAR(160.0, text.x + text.width / 2.0, 6.0);
    EXPECT_NEAR(120.0, text.y + text.height / 2.0, 12.0);
}

// ---- when the canvas is drawn -------------------------------------------------------------------

TEST_F(TitleImageTest, BeforeAnOwnerNothingIsDrawnAndTheFirstIconRequestDraws) {
    ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
    // CreateTitle succeeds without an owner; the missing picture shows only when an icon or frame
    // is asked for.
    ASSERT_EQ(S_OK, CreateTitle(title.get(), 31, "Hello"));
    // No icon can be drawn yet: a failure with null, never a success with null.
    EXPECT_FALSE(Icon(title.get(), MEDIA_E_NOICON));
    // Set to a non-null dummy so that the check for null proves the getter cleared it.
    IUnknown* drag = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(MEDIA_E_NOICON, As<IZorvanDragObject>(title)->GetDragIcon(&drag));
    EXPECT_EQ(nullptr, drag);
    IUnknown* edit = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(MEDIA_E_NOICON, As<IEditObject>(title)->GetEditIcon(&edit));
    EXPECT_EQ(nullptr, edit);
    Samples none = Render(title.get());
    EXPECT_EQ(MEDIA_E_PICTURE, none.hr);
    EXPECT_FALSE(none.image);
    EXPECT_FALSE(none.audio);

    ASSERT_EQ(S_OK, title->SetOwner(LONG(owner_)));
    // No second CreateTitle is needed once the owner is set: the request itself draws from the
    // title already stored.
    ComPtr<IUnknown> icon = Icon(title.get());
    ASSERT_TRUE(icon);
    // A second request returns the same object, so the icon is not redrawn each time.
    EXPECT_EQ(icon.get(), Icon(title.get()).get());
    EXPECT_EQ((Box{136, 110, 48, 16}), BoundingBox(Frame(title.get()), IsWhite));
}

TEST_F(TitleImageTest, AnOwnerThatIsNotAWindowGivesNoIconAndNoFrame) {
    ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
    // SetOwner accepts a value that is no window, and CreateTitle succeeds too. The failure
    // appears with the first request for a picture, with the same codes as for a missing owner.
    ASSERT_EQ(S_OK, title->SetOwner(0x7FFF1234));
    EXPECT_EQ(S_OK, CreateTitle(title.get(), 31, "Hello"));
    EXPECT_FALSE(Icon(title.get(), MEDIA_E_NOICON));
    IUnknown* drag = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(MEDIA_E_NOICON, As<IZorvanDragObject>(title)->GetDragIcon(&drag));
    EXPECT_EQ(nullptr, drag);
    Samples s = Render(title.get());
    EXPECT_EQ(MEDIA_E_PICTURE, s.hr);
    EXPECT_FALSE(s.image);
}

TEST_F(TitleImageTest, EachCreateTitleRedrawsTheIconButTheFramesStayFrozen) {
    ComPtr<ITitleImage> title = Title("First");
    ComPtr<IUnknown> firstIcon = Icon(title.get());
    // This first render, for the span 0 to 1, fixes both the picture and the audio that later
    // calls return.
    Samples first = Render(title.get());
    ASSERT_EQ(S_OK, first.hr);
    const Image firstFrame = FrameOf(first.image.get());

    ASSERT_EQ(S_OK, CreateTitle(title.get(), 16, "Second line is longer"));
    ComPtr<IUnknown> secondIcon = Icon(title.get());
    // firstIcon still holds its reference, so the new icon cannot have been given the old one's
    // address and the comparison is sound.
    EXPECT_NE(firstIcon.get(), secondIcon.get());
    // The new size and, below, the new duration of 9 come after the first render, so neither may
    // change the delivered samples.
    As<IMediaSampleSource>(title)->SetImageFormat(640, 480);
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    ui.AnswerDialog(platform::DialogScript().SetText(kDurationEdit, "9").Press(1));
    EXPECT_EQ(S_OK, As<IEditObject>(title)->DoProperties());

    // A different start and twice the length, yet the same two objects must come back.
    Samples later = Render(title.get(), 4, 6);
    ASSERT_EQ(S_OK, later.hr);
    EXPECT_EQ(first.image.get(), later.image.get());
    EXPECT_EQ(first.audio.get(), later.audio.get());
    const Image laterFrame = FrameOf(later.image.get());
    EXPECT_EQ(firstFrame.pixels, laterFrame.pixels);
    LONG audioBytes = 0;
    // Asks for the length alone, without a buffer. Audio made for the two-second span would be
    // twice as long, 352800 bytes.
    As<IMediaAtom>(later.audio)->GetBits(nullptr, &audioBytes, nullptr);
    EXPECT_EQ(176400, audioBytes);  // the first span's second, not the later two
}

TEST_F(TitleImageTest, FlagsSixteenChangesOnlyTheText) {
    // Alignment 2 puts the text on the right, at 270. Had the 1 passed below been read, it would
    // start at the left edge instead.
    ComPtr<ITitleImage> title = Title("AAAAA", 2);
    // Colours, alignment and a font address that would be wrong if they were read.
    ASSERT_EQ(S_OK, title->CreateTitle(16, 0, 0x000000FF, 0x0000FF00, 1, Wide("BBBBB")));
    const Image frame = Frame(title.get());
    EXPECT_EQ((Box{271, 110, 48, 16}), BoundingBox(frame, IsWhite));
    // Still blue, not the green passed with the text.
    EXPECT_EQ(kBlueRgb, frame.at(0, 0));
}

TEST_F(TitleImageTest, AFontThatCannotBeMadeStopsCreateTitleBeforeTheOtherParts) {
    ComPtr<ITitleImage> title = Title("Kept");
    ComPtr<IUnknown> icon = Icon(title.get());
    // A height of 2^30 for which no font can be made, so the failure comes from creating the font
    // and not from a missing description.
    const platform::LOGFONTA absurd = Face("Liberation Sans", 1 << 30);
    struct Row {
        const char* name;
        LONG_PTR fontInfo;
    } rows[] = {{"noDescription", 0}, {"absurdHeight", reinterpret_cast<LONG_PTR>(&absurd)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MEDIA_E_FONT,
                  title->CreateTitle(31, row.fontInfo, 0, 0x000000FF, 1, Wide("Gone")));
        // The same icon object proves that the failed call stopped before redrawing.
        EXPECT_EQ(icon.get(), Icon(title.get()).get());  // nothing drawn
    }
    // Without a font the context's default font draws; the text and colours are unchanged.
    ASSERT_EQ(S_OK, title->CreateTitle(0, 0, 0, 0, 0, nullptr));
    const Image frame = Frame(title.get());
    // The failed calls passed a red background and black text. Blue with white text shows that
    // neither colour was taken.
    EXPECT_EQ(kBlueRgb, frame.at(0, 0));
    EXPECT_GT(BoundingBox(frame, IsWhite).width, 0);
}

// ---- the frame ----------------------------------------------------------------------------------

TEST_F(TitleImageTest, TheCanvasIsCopiedAt320x240AndScaledByTwoAt640x480) {
    const Image canvas = Frame(Title("Scale\r\nme", 1).get());
    // A second title is needed because the first has been rendered, and its frame no longer
    // follows the format.
    ComPtr<ITitleImage> big = Title("Scale\r\nme", 1);
    As<IMediaSampleSource>(big)->SetImageFormat(640, 480);
    const Image frame = Frame(big.get());
    SaveFrame(frame);
    ASSERT_EQ(640, frame.width);
    int mismatches = 0;
    // Each canvas pixel must fill a 2 by 2 block: frame pixel (5, 7) is canvas pixel (2, 3).
    // Counting the mismatches gives one result instead of thousands of messages.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (frame.at(x, y) != canvas.at(x / 2, y / 2)) ++mismatches;
    EXPECT_EQ(0, mismatches);
    // Odd frame widths pack their rows too.
    ComPtr<ITitleImage> odd = Title("Odd", 0);
    As<IMediaSampleSource>(odd)->SetImageFormat(161, 121);
    const Image small = Frame(odd.get());
    ASSERT_EQ(161, small.width);
    // The bottom right pixel of a 161 by 121 frame, where an error in the row length would have
    // added up the most.
    EXPECT_EQ(kBlueRgb, small.at(160, 120));
    EXPECT_GT(BoundingBox(small, IsWhite).width, 0);
}

// ---- the object ---------------------------------------------------------------------------------

TEST_F(TitleImageTest, KindsNamesFileNameAndIcons) {
    ComPtr<ITitleImage> title = Title("x");
    ComPtr<IMediaObject> media = As<IMediaObject>(title);
    GUID type{};
    media->GetMediaType(&type);
    // The two type queries differ: the media type is the title interface, the edit object type the
    // general media interface.
    EXPECT_EQ(IID_ITitleImage, type);
    As<IEditObject>(title)->GetEditObjectType(&type);
    EXPECT_EQ(IID_IMediaObject, type);
    // The type is fixed; even setting the value it already has is refused.
    EXPECT_EQ(E_NOTIMPL, media->SetMediaType(IID_ITitleImage));
    ASSERT_EQ(S_OK, media->SetMediaName(Wide("Opening")));
    // A title has no media file behind it, yet the name is kept and returned unchanged.
    ASSERT_EQ(S_OK, media->SetMediaFilename(Wide("/some/where/else.txt")));
    BSTR name = nullptr, file = nullptr;
    media->GetMediaName(&name);
    media->GetMediaFilename(&file);
    EXPECT_EQ("Opening", TakeString(name));
    EXPECT_EQ("/some/where/else.txt", TakeString(file));
    ComPtr<IUnknown> icon = Icon(title.get());
    IUnknown* edit = nullptr;
    EXPECT_EQ(S_OK, As<IEditObject>(title)->GetEditIcon(&edit));
    EXPECT_EQ(icon.get(), edit);
    // Drops the reference from GetEditIcon at once; icon keeps the object alive.
    ComPtr<IUnknown>::Adopt(edit);
    IUnknown* small = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(MEDIA_E_NOICON, media->GetSmallMediaIcon(&small));
    EXPECT_EQ(nullptr, small);
    int streams = 0;
    As<IMediaSampleSource>(title)->GetStreamsAvail(&streams);
    EXPECT_EQ(3, streams);
    double duration = 0;
    media->GetMediaDuration(&duration);
    EXPECT_EQ(5.0, duration);
}

TEST_F(TitleImageTest, DestructionWritesItsDebugLineAndFreesItsDrawingObjects) {
    // Taken after the fixture was set up, so its own drawing objects count on both sides of the
    // comparison.
    const std::size_t before = platform::GdiLiveObjectCount();
    platform::ScriptedUiProvider ui;
    {
        platform::ScopedUiProvider installed(ui);
        // Declared after the provider's scope guard and so destroyed before it, which lets the
        // provider catch the debug line.
        ComPtr<ITitleImage> title = Title("Bye");
        // The icon and the frame are both made, so that their drawing objects are part of what
        // must be freed.
        Icon(title.get());
        ASSERT_EQ(S_OK, Render(title.get()).hr);
    }
    // Compared as a whole, so a second deletion line or other debug output would fail too.
    EXPECT_EQ("**** Deleting CTitleImage!\n", ui.debugOutput);
    EXPECT_EQ(before, platform::GdiLiveObjectCount());
}

TEST_F(TitleImageTest, PropertiesEditTheDurationAloneWithTheBoxAlwaysTicked) {
    ComPtr<ITitleImage> title = Title("x");
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider installed(ui);
    ui.AnswerDialog(
        platform::DialogScript().SetText(kDurationEdit, "12.5").SetCheck(kAspectCheck, 0).Press(1));
    // Cancelled: it is opened only to show what the dialog starts with after the first one was
    // accepted.
    ui.AnswerDialog(platform::DialogScript().Press(2));
    ComPtr<IEditObject> edit = As<IEditObject>(title);
    EXPECT_EQ(S_OK, edit->DoProperties());
    EXPECT_EQ(S_OK, edit->DoProperties());
    ASSERT_EQ(2u, ui.dialogs.size());
    EXPECT_EQ(1, ui.dialogs[0].checksAtOpen[kAspectCheck]);
    // The first dialog was accepted with the box cleared, but the box is ticked again here, so a
    // title does not keep that setting.
    EXPECT_EQ(1, ui.dialogs[1].checksAtOpen[kAspectCheck]);
    EXPECT_EQ("12.5", ui.dialogs[1].textsAtOpen[kDurationEdit]);
    double duration = 0;
    As<IMediaObject>(title)->GetMediaDuration(&duration);
    EXPECT_EQ(12.5, duration);
}

// ---- the record ---------------------------------------------------------------------------------

TEST_F(TitleImageTest, RecordHoldsFontColoursTextAlignmentDurationAndName) {
    ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
    title->SetOwner(LONG(owner_));
    const std::string text = "Line one\r\nLine two";
    // Two different colours and a non-zero alignment, so fields that were swapped or left out
    // would show in the bytes.
    ASSERT_EQ(S_OK, title->CreateTitle(31, reinterpret_cast<LONG_PTR>(&face_), 0x0000FF00,
                                       0x00123456, 2, Wide(text)));
    ComPtr<IMediaObject> media = As<IMediaObject>(title);
    media->SetMediaName(Wide("Opening"));
    {
        platform::ScriptedUiProvider ui;
        platform::ScopedUiProvider installed(ui);
        // The duration is set through the dialog. 7.25 is exact in binary, so it can be compared
        // byte for byte.
        ui.AnswerDialog(platform::DialogScript().SetText(kDurationEdit, "7.25").Press(1));
        As<IEditObject>(title)->DoProperties();
    }
    const std::string file = dir_.Path("project");
    {
        // The block closes the descriptor before the file is read back.
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, media->SaveToDisk(fd.get()));
    }
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    ASSERT_EQ(280u + 1184u, bytes.size());
    // Every byte: the header's reserved part and the fields' padding are zero.
    std::vector<std::uint8_t> expected(280 + 1184, 0);
    // The class identifier fills the first 16 bytes. It is copied field by field, in the machine's
    // own byte order.
    std::memcpy(expected.data(), &CLSID_TitleImage.Data1, 4);
    std::memcpy(expected.data() + 4, &CLSID_TitleImage.Data2, 2);
    std::memcpy(expected.data() + 6, &CLSID_TitleImage.Data3, 2);
    std::memcpy(expected.data() + 8, CLSID_TitleImage.Data4, 8);
    expected[16] = 1;
    // Offsets from here on count from the end of the 280-byte header.
    std::uint8_t* p = expected.data() + 280;
    auto put32 = [&](std::size_t at, std::int32_t v) { std::memcpy(p + at, &v, 4); };
    // The font description takes bytes 0 to 59, followed by the two colours at 60 and 64 and the
    // text from 68, whose field ends before the alignment at 1092.
    std::memcpy(p, &face_, 60);
    put32(60, 0x00123456);  // background first
    put32(64, 0x0000FF00);
    std::memcpy(p + 68, text.data(), text.size());
    put32(1092, 2);
    const double savedDuration = 7.25;
    // The duration follows the alignment at 1092 + 4 = 1096, and the name starts 8 bytes later, at
    // 1104.
    std::memcpy(p + 1096, &savedDuration, 8);
    std::memcpy(p + 1104, "Opening", 7);
    EXPECT_EQ(expected, bytes);

    ComPtr<ITitleImage> loaded = Create<ITitleImage>(CLSID_TitleImage);
    loaded->SetOwner(LONG(owner_));
    {
        // LoadFromDisk reads the 1184 bytes that follow the header, so the caller must first move
        // the descriptor past the 280 bytes.
        Fd fd(file, O_RDONLY);
        ::lseek(fd.get(), 280, SEEK_SET);
        ASSERT_EQ(S_OK, As<IMediaObject>(loaded)->LoadFromDisk(fd.get()));
    }
    BSTR name = nullptr;
    As<IMediaObject>(loaded)->GetMediaName(&name);
    EXPECT_EQ("Opening", TakeString(name));
    double duration = 0;
    As<IMediaObject>(loaded)->GetMediaDuration(&duration);
    EXPECT_EQ(7.25, duration);
    // The loaded title must draw the same picture, which also covers the font, colours and
    // alignment that are not read back here.
    EXPECT_EQ(Frame(title.get()).pixels, Frame(loaded.get()).pixels);
    const std::string again = dir_.Path("again");
    {
        Fd fd(again, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, As<IMediaObject>(loaded)->SaveToDisk(fd.get()));
    }
    // Saving the loaded title gives the same file, so nothing was lost or changed on the way
    // through.
    EXPECT_EQ(bytes, ReadAll(again));
}

TEST_F(TitleImageTest, ALoadThatFailsKeepsDurationAndName) {
    ComPtr<ITitleImage> source = Title("x");
    const std::string file = dir_.Path("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, As<IMediaObject>(source)->SaveToDisk(fd.get()));
    }
    // A record whose font cannot be made.
    std::vector<std::uint8_t> bytes = ReadAll(file);
    const platform::LOGFONTA absurd = Face("Liberation Sans", 1 << 30);
    // Replaces only the 60 font bytes at the start of the record; the rest stays as saved.
    std::memcpy(bytes.data() + 280, &absurd, sizeof absurd);
    const std::string broken = dir_.Write("broken", bytes);
    ComPtr<ITitleImage> target = Title("y");
    ComPtr<IMediaObject> media = As<IMediaObject>(target);
    media->SetMediaName(Wide("Before"));
    {
        Fd fd(broken, O_RDONLY);
        ::lseek(fd.get(), 280, SEEK_SET);
        // The name must not be replaced by the record's when the font cannot be made.
        EXPECT_EQ(MEDIA_E_FONT, media->LoadFromDisk(fd.get()));
    }
    {
        Fd fd(file, O_RDONLY);
        ::lseek(fd.get(), 281, SEEK_SET);
        // Starting at 281 leaves 1183 bytes, one short of a record, so the read fails.
        EXPECT_EQ(MEDIA_E_FILEIO, media->LoadFromDisk(fd.get()));
    }
    BSTR name = nullptr;
    media->GetMediaName(&name);
    EXPECT_EQ("Before", TakeString(name));
    double duration = 0;
    media->GetMediaDuration(&duration);
    EXPECT_EQ(5.0, duration);
}

TEST_F(TitleImageTest, HostileRecordsLoadOrFailCleanly) {
    // Unterminated face names and texts, invalid UTF-8, absurd numbers: each record either
    // loads into a drawable title or is refused with the font code.
    std::vector<std::vector<std::uint8_t>> payloads;
    // These payloads are records without a header, so they are loaded from the start of their
    // files. All bits set leaves the text without a terminator and makes the numbers extreme.
    payloads.emplace_back(1184, 0xFF);
    payloads.emplace_back(1184, 0x00);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 6; ++i) {
        std::vector<std::uint8_t> b(1184);
        // Unsigned arithmetic wraps by definition. The top byte is used because the low bits of
        // such a generator repeat after short periods.
        for (auto& v : b) v = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        // Half of them with sane font numbers, so the text part is drawn.
        if (i % 2) {
            // The leading fields of the font description: height, width, escapement, orientation
            // and weight.
            const std::int32_t numbers[5] = {-20, 0, 0, 0, 400};
            std::memcpy(b.data(), numbers, sizeof numbers);
        }
        payloads.push_back(std::move(b));
    }
    int loaded = 0;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string file = dir_.Write("hostile" + std::to_string(i), payloads[i]);
        ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
        title->SetOwner(LONG(owner_));
        Fd fd(file, O_RDONLY);
        const HRESULT hr = As<IMediaObject>(title)->LoadFromDisk(fd.get());
        EXPECT_TRUE(hr == S_OK || hr == MEDIA_E_FONT) << std::hex << hr;
        // A refused record leaves nothing to draw, so only loaded ones go on to the icon and frame
        // checks.
        if (hr != S_OK) continue;
        ++loaded;
        EXPECT_TRUE(Icon(title.get()));
        EXPECT_EQ(320, Frame(title.get()).width);
    }
    // The sane numbers go to i = 1, 3 and 5, hence three. The other records may load or be
    // refused.
    EXPECT_GE(loaded, 3);  // the sane fonts at least
}

TEST_F(TitleImageTest, ATitleWithoutAFontSavesZeroFontBytesAndLoadsBack) {
    ComPtr<ITitleImage> title = Create<ITitleImage>(CLSID_TitleImage);
    // With 16 the text alone is read, so the null font address does no harm and the title has no
    // font to save.
    ASSERT_EQ(S_OK, title->CreateTitle(16, 0, 0, 0, 0, Wide("No font")));
    const std::string file = dir_.Path("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, As<IMediaObject>(title)->SaveToDisk(fd.get()));
    }
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    ASSERT_EQ(1464u, bytes.size());
    // The font field lies right after the header, at file bytes 280 to 339.
    EXPECT_TRUE(std::all_of(bytes.begin() + 280, bytes.begin() + 340,
                            [](std::uint8_t b) { return b == 0; }));
    ComPtr<ITitleImage> loaded = Create<ITitleImage>(CLSID_TitleImage);
    Fd fd(file, O_RDONLY);
    ::lseek(fd.get(), 280, SEEK_SET);
    // Sixty zero bytes are accepted on loading, unlike the font with the absurd height. No owner
    // is set, so only the load itself is tested.
    EXPECT_EQ(S_OK, As<IMediaObject>(loaded)->LoadFromDisk(fd.get()));
}

}  // namespace
