// Hostile and damaged picture files: cut short, fields spoilt, bytes flipped, sizes beyond
// the pixel limit. Every one gives a failure code or a picture, never a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/PictureFixtures.h"

using namespace pictest;

namespace {

// Feeds damaged picture files to the loader and checks that each ends in a picture or in a failure
// code with no picture handed out. Small makers build one good file per format, and the tests then
// cut them short, overwrite header fields or scatter chance bytes over them. What still loads is
// also drawn in the chance-byte and corpus tests, since damage may show only then. Further tests
// cover the pixel limit, the arguments of OleLoadPicture and the stored fuzz inputs.
Bytes Bmp24(int w, int h) {
    // Rows of 8 pixels are 24 bytes: no padding, so any cut removes pixels.
    const Image image = Pattern(w, h);
    Bytes b;
    const std::int64_t stride = platform::DibRowBytes(w, 24);
    Put16(b, 0x4D42);
    Put32(b, std::uint32_t(54 + stride * h));
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, std::uint32_t(w));
    Put32(b, std::uint32_t(h));
    Put16(b, 1);
    Put16(b, 24);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    for (int y = h - 1; y >= 0; --y) {
        std::vector<unsigned char> row(std::size_t(stride), 0);
        for (int x = 0; x < w; ++x) {
            const Rgb p = image.at(x, y);
            row[std::size_t(x) * 3] = p.b, row[std::size_t(x) * 3 + 1] = p.g,
                                 row[std::size_t(x) * 3 + 2] = p.r;
        }
        PutBytes(b, row.data(), row.size());
    }
    return b;
}

// An 8 x 4 picture with a table of two colours, so the pixels start at 54 + 2 * 4 = 62. Its second
// row from the bottom mixes a run of four with four pixels copied as they are; the other rows are
// single runs of eight. The file and image sizes in the headers stay zero.
Bytes Rle8() {
    Bytes b;
    Put16(b, 0x4D42);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 54 + 8);
    Put32(b, 40);
    Put32(b, 8);
    Put32(b, 4);
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, platform::BI_RLE8);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 2);
    Put32(b, 0);
    Put32(b, 0x00FF0000);
    Put32(b, 0x0000FF00);
    const unsigned char data[] = {8, 1, 0, 0, 4, 0, 0, 4, 1, 0, 1, 0, 0, 0, 8, 1, 0, 0, 8, 0, 0, 1};
    PutBytes(b, data, sizeof data);
    return b;
}

Bytes Icon() {
    // One 8 x 8 24-bit entry with its mask.
    Bytes entry;
    Put32(entry, 40);
    Put32(entry, 8);
    // An icon states twice its height, because the colour rows and the mask rows are counted
    // together: 8 + 8.
    Put32(entry, 16);
    Put16(entry, 1);
    Put16(entry, 24);
    for (int i = 0; i < 6; ++i) Put32(entry, 0);
    // Colour rows are 8 * 3 = 24 bytes and need no padding. The mask after them has one byte of
    // bits per row, padded to four.
    for (int i = 0; i < 8 * 24; ++i) entry.push_back(std::byte(i));
    for (int i = 0; i < 8 * 4; ++i) entry.push_back(std::byte(i % 3 ? 0 : 0xF0));
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 1);
    const unsigned char dir[8] = {8, 8, 0, 0, 1, 0, 24, 0};
    PutBytes(b, dir, 8);
    Put32(b, std::uint32_t(entry.size()));
    // The image starts after the 6-byte header and one 16-byte directory entry.
    Put32(b, 22);
    PutBytes(b, entry.data(), entry.size());
    return b;
}

Bytes Gif() {
    GifFrame f;
    f.width = 24, f.height = 16;
    // The values stay within 0 to 7 to match the table of eight colours, and they vary so that the
    // compressed data is more than one long run.
    for (int i = 0; i < 24 * 16; ++i) f.indices.push_back(std::uint8_t((i * 7 + i / 5) % 8));
    return EncodeGif(24, 16,
                     {{0, 0, 0},
                      {255, 0, 0},
                      {0, 255, 0},
                      {0, 0, 255},
                      {1, 1, 1},
                      {2, 2, 2},
                      {3, 3, 3},
                      {4, 4, 4}},
                     {f});
}

// Holds a maker instead of finished bytes, so a file is encoded only when a test asks for it and
// each call gives a fresh copy.
struct Format {
    const char* name;
    std::function<Bytes()> make;
};

const Format kFormats[] = {
    {"BMP", [] { return Bmp24(8, 6); }},
    {"BMP RLE8", Rle8},
    {"ICO", Icon},
    {"GIF", Gif},
    {"PNG", [] { return EncodePng(Pattern(24, 16)); }},
    {"JPEG", [] { return EncodeJpeg(Pattern(24, 16), JpegKind::Colour); }},
    {"progressive JPEG", [] { return EncodeJpeg(Pattern(24, 16), JpegKind::Progressive); }},
};

// Decodes and, when that succeeds, draws: damaged pictures must survive both.
HRESULT LoadAndDraw(const Bytes& file) {
    com::ComPtr<IPicture> picture;
    HRESULT hr = LoadPicture(file, &picture);
    if (hr != S_OK) {
        EXPECT_FALSE(picture) << "a failure hands out no picture";
        return hr;
    }
    // The canvas is smaller than several of the fixtures, and the picture is drawn to fill it. The
    // result of drawing becomes the result of the whole check.
    Canvas canvas(16, 12);
    return DrawUpright(picture.get(), canvas, 0, 0, 16, 12);
}

}  // namespace

// The other tests depend on this one: if a fixture were unreadable from the start, their refusals
// would prove nothing about the damage.
TEST(DamagedPicture, EveryFixtureIsReadableWhole) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(S_OK, LoadAndDraw(f.make()));
    }
}

TEST(DamagedPicture, FileCutShortIsAFailure) {
    for (const Format& f : kFormats) {
        const Bytes whole = f.make();
        // GIF: the frame ends before the trailer, so cuts after the frame still give it.
        const std::size_t keepFor = std::string(f.name) == "GIF" ? whole.size() - 2 : whole.size();
        for (double part : {0.0, 0.05, 0.2, 0.5, 0.8, 0.95}) {
            // The second bound makes sure at least one byte goes. For the BMP of 198 bytes, 0.95
            // leaves 188 and 0.05 leaves 9, which ends inside the file header; 0.0 gives an empty
            // file.
            const std::size_t n = std::min(std::size_t(double(keepFor) * part), keepFor - 1);
            SCOPED_TRACE(testing::Message() << f.name << " cut to " << n << " of " << whole.size());
            const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            com::ComPtr<IPicture> picture;
            EXPECT_TRUE(FAILED(LoadPicture(cut, &picture)));
            EXPECT_FALSE(picture);
        }
        // The GIF is left out because its last byte is the trailer, which its frame does not need.
        if (std::string(f.name) != "GIF") {
            SCOPED_TRACE(testing::Message() << f.name << " without its last byte");
            com::ComPtr<IPicture> picture;
            EXPECT_TRUE(FAILED(LoadPicture(Bytes(whole.begin(), whole.end() - 1), &picture)));
        }
    }
}

TEST(DamagedPicture, SpoiltHeaderFieldsAreRefused) {
    struct Row {
        const char* name;
        std::function<Bytes()> make;
        // Counted from the start of the file. In a BMP, width is at 18, height at 22, depth at 28
        // and compression at 30. The directory entry of the icon starts at 6 and its image at 22,
        // so the depth of that image is at 22 + 14.
        std::size_t offset;
        // Written over the file as they stand, so numbers must be in the byte order of the format.
        // {0x20, 0x4E, 0, 0} in a BMP is 20000, and 20000 x 20000 is 400 million pixels, above the
        // default limit of 100 million.
        std::vector<unsigned char> bytes;
        // Sizes above the pixel limit answer "out of memory", other broken fields "invalid
        // picture". A BMP 256 wide is within the limit but needs 768 * 6 = 4608 bytes of pixels
        // where 144 exist, so it counts as invalid.
        HRESULT expected;
    } rows[] = {
        {"BMP depth 7", [] { return Bmp24(8, 6); }, 28, {7, 0}, CTL_E_INVALIDPICTURE},
        {"BMP unknown compression",
         [] { return Bmp24(8, 6); },
         30,
         {9, 0, 0, 0},
         CTL_E_INVALIDPICTURE},
        {"BMP JPEG inside", [] { return Bmp24(8, 6); }, 30, {4, 0, 0, 0}, CTL_E_INVALIDPICTURE},
        {"BMP width 0", [] { return Bmp24(8, 6); }, 18, {0, 0, 0, 0}, CTL_E_INVALIDPICTURE},
        {"BMP height 0", [] { return Bmp24(8, 6); }, 22, {0, 0, 0, 0}, CTL_E_INVALIDPICTURE},
        {"BMP most negative height",
         [] { return Bmp24(8, 6); },
         22,
         {0, 0, 0, 0x80},
         E_OUTOFMEMORY},
        {"BMP header size 0", [] { return Bmp24(8, 6); }, 14, {0, 0, 0, 0}, CTL_E_INVALIDPICTURE},
        {"BMP header size beyond the file",
         [] { return Bmp24(8, 6); },
         14,
         {0, 0, 1, 0},
         CTL_E_INVALIDPICTURE},
        {"BMP huge size, tiny file",
         [] { return Bmp24(8, 6); },
         18,
         {0x20, 0x4E, 0, 0, 0x20, 0x4E, 0, 0},
         E_OUTOFMEMORY},
        {"BMP width larger than the data",
         [] { return Bmp24(8, 6); },
         18,
         {0, 1, 0, 0},
         CTL_E_INVALIDPICTURE},
        {"BMP colour count beyond the file", Rle8, 46, {0, 0, 0, 1}, CTL_E_INVALIDPICTURE},
        {"RLE8 top-down", Rle8, 22, {0xFC, 0xFF, 0xFF, 0xFF}, CTL_E_INVALIDPICTURE},
        {"RLE8 in 24 bits", Rle8, 28, {24, 0}, CTL_E_INVALIDPICTURE},
        {"ICO no entries", Icon, 4, {0, 0}, CTL_E_INVALIDPICTURE},
        {"ICO entry beyond the file", Icon, 18, {0xFF, 0, 0, 0}, CTL_E_INVALIDPICTURE},
        {"ICO entry size beyond the file", Icon, 14, {0xFF, 0xFF, 0, 0}, CTL_E_INVALIDPICTURE},
        {"ICO entry depth 3", Icon, 22 + 14, {3, 0}, CTL_E_INVALIDPICTURE},
        {"GIF screen 0 wide", Gif, 6, {0, 0}, CTL_E_INVALIDPICTURE},
        {"GIF screen of 4 billion pixels", Gif, 6, {0xFF, 0xFF, 0xFF, 0xFF}, E_OUTOFMEMORY},
        {"PNG bad signature",
         [] { return EncodePng(Pattern(4, 4)); },
         1,
         {'Q'},
         CTL_E_INVALIDPICTURE},
        {"PNG width 0",
         [] { return EncodePng(Pattern(4, 4)); },
         16,
         {0, 0, 0, 0},
         CTL_E_INVALIDPICTURE},
        {"JPEG not a frame",
         [] { return EncodeJpeg(Pattern(8, 8), JpegKind::Colour); },
         2,
         {0xFF, 0x01},
         CTL_E_INVALIDPICTURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = row.make();
        // Keeps the overwriting below inside the file if a fixture or an offset changes.
        ASSERT_LE(row.offset + row.bytes.size(), file.size());
        for (std::size_t i = 0; i < row.bytes.size(); ++i)
            file[row.offset + i] = std::byte(row.bytes[i]);
        com::ComPtr<IPicture> picture;
        EXPECT_EQ(row.expected, LoadPicture(file, &picture));
        EXPECT_FALSE(picture);
    }
}

TEST(DamagedPicture, FlippedBytesGiveAPictureOrAFailureCode) {
    // Deterministic damage: each round sets a few bytes anywhere in the file to chance values.
    // Damage to pixel bytes is harmless and gives a picture; damage to the structure gives
    // "invalid picture", and a size field made huge gives "out of memory". Nothing else.
    std::uint32_t state = 20240601;
    // A small generator that relies on unsigned numbers wrapping at 32 bits. The fixed seed gives
    // the same damage on every run, so a reported round can be repeated; adding a format in the
    // middle of the list changes the damage for those after it.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    constexpr int kRounds = 300;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes whole = f.make();
        int refused = 0;
        for (int round = 0; round < kRounds; ++round) {
            Bytes file = whole;
            const int flips = 1 + int(next() % 4);
            // The right side is evaluated first, so each flip draws its value and then its
            // position. Flips may hit the same byte twice or leave it unchanged.
            for (int k = 0; k < flips; ++k) file[next() % file.size()] = std::byte(next() >> 24);
            const HRESULT hr = LoadAndDraw(file);
            EXPECT_TRUE(hr == S_OK || hr == CTL_E_INVALIDPICTURE || hr == E_OUTOFMEMORY)
                << "round " << round << ": 0x" << std::hex << static_cast<std::uint32_t>(hr);
            if (hr != S_OK) ++refused;
        }
        // The decoder looked at what it read: some of the damage was refused.
        EXPECT_GT(refused, 0);
    }
}

TEST(PixelLimit, PicturesAboveTheLimitAreRefusedBeforeDecoding) {
    // With a limit of 1000, the 30 x 30 pictures have 900 pixels and pass, while the 40 x 30 ones
    // have 1200 and do not.
    platform::SetMaxPicturePixels(1000);
    struct Row {
        const char* name;
        Bytes small, large;
    } rows[] = {
        {"BMP", Bmp24(30, 30), Bmp24(40, 30)},
        {"PNG", EncodePng(Pattern(30, 30)), EncodePng(Pattern(40, 30))},
        {"JPEG", EncodeJpeg(Pattern(30, 30), JpegKind::Colour),
         EncodeJpeg(Pattern(40, 30), JpegKind::Colour)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        com::ComPtr<IPicture> picture;
        EXPECT_EQ(S_OK, LoadPicture(row.small, &picture));
        // The pointer still holds the small picture when this call is made, so finding it empty
        // afterwards shows that the failure left nothing behind.
        EXPECT_EQ(E_OUTOFMEMORY, LoadPicture(row.large, &picture));
        EXPECT_FALSE(picture);
    }
    // Drawing surfaces obey the same limit.
    EXPECT_FALSE(platform::CreateCompatibleBitmap(platform::HDC(), 40, 30));
    // Zero removes the limit set above. Without it the small limit would stay in force for later
    // tests in the process.
    platform::SetMaxPicturePixels(0);
    EXPECT_TRUE(platform::CreateCompatibleBitmap(platform::HDC(), 40, 30));
}

TEST(PixelLimit, SettingComesFromTheEnvironmentWithASaneDefault) {
    ::unsetenv("ZORVAN_MAX_PICTURE_PIXELS");
    EXPECT_EQ(100'000'000u, platform::MaxPicturePixels());
    ::setenv("ZORVAN_MAX_PICTURE_PIXELS", "5000", 1);
    // The new value takes effect at once, so the variable is not read just once at the start. Text
    // that is no number falls back to the default.
    EXPECT_EQ(5000u, platform::MaxPicturePixels());
    ::setenv("ZORVAN_MAX_PICTURE_PIXELS", "lots", 1);
    EXPECT_EQ(100'000'000u, platform::MaxPicturePixels());
    ::unsetenv("ZORVAN_MAX_PICTURE_PIXELS");
}

TEST(OleLoadPicture, RefusesWhatIsNotAPicture) {
    com::ComPtr<IPicture> picture;
    EXPECT_EQ(CTL_E_INVALIDPICTURE, LoadPicture(Bytes{}, &picture));
    const char text[] = "plain text, not a picture";
    Bytes file;
    PutBytes(file, text, sizeof text);
    EXPECT_EQ(CTL_E_INVALIDPICTURE, LoadPicture(file, &picture));
    EXPECT_EQ(E_POINTER, platform::OleLoadPicture(nullptr, 0, 0, IID_IPicture, picture.put_void()));
    com::ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, platform::CreateStreamOnHGlobal(0, 1, stream.put()));
    // Begins as a non-null value to show that the failing call clears it. The stream is empty, yet
    // the expected code is about the interface and not the data.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, platform::OleLoadPicture(stream.get(), 0, 0, IID_IStream, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(OleLoadPicture, ReadsOnlyTheSizeItIsGiven) {
    // A BMP followed by other bytes: the size given bounds the read, and the stream is left
    // after the picture.
    Bytes file = Bmp24(8, 6);
    const std::size_t pictureBytes = file.size();
    file.insert(file.end(), 100, std::byte(0xAB));
    const platform::HGLOBAL block = platform::GlobalAlloc(platform::GMEM_MOVEABLE, file.size());
    std::memcpy(platform::GlobalLock(block), file.data(), file.size());
    platform::GlobalUnlock(block);
    com::ComPtr<IStream> stream;
    // The stream now owns the block and frees it with its last release.
    ASSERT_EQ(S_OK, platform::CreateStreamOnHGlobal(block, 1, stream.put()));
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, platform::OleLoadPicture(stream.get(), LONG(pictureBytes), 0, IID_IPicture,
                                             picture.put_void()));
    std::uint64_t position = 0;
    // Moving by zero from the current place is the way to ask for the position. It must be 54 + 24
    // * 6 = 198, not the 298 bytes of the whole block.
    stream->Seek(0, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(pictureBytes, position);
}

TEST(DamagedPicture, FuzzCorpusReplaysWithoutFault) {
    // The fuzz target's seeds and every input it found: a picture that loads also draws,
    // gives its handle and saves.
    const std::filesystem::path dir =
        std::filesystem::path(ZM_SOURCE_DIR) / "fuzz/corpus/fuzz_pictures";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const Bytes file(reinterpret_cast<const std::byte*>(text.data()),
                         reinterpret_cast<const std::byte*>(text.data()) + text.size());
        // Counted before loading, so refused inputs count as well.
        ++files;
        com::ComPtr<IPicture> picture;
        // Any failure code will do here; what matters is that no picture comes with it.
        if (LoadPicture(file, &picture) != S_OK) {
            EXPECT_FALSE(picture);
            continue;
        }
        Canvas canvas(16, 12);
        EXPECT_EQ(S_OK, DrawUpright(picture.get(), canvas, 0, 0, 16, 12));
        OLE_HANDLE handle = 0;
        EXPECT_EQ(S_OK, picture->get_Handle(&handle));
        com::ComPtr<IStream> saved;
        // A zero handle gives an empty stream that grows as the picture is saved into it.
        ASSERT_EQ(S_OK, platform::CreateStreamOnHGlobal(0, 1, saved.put()));
        EXPECT_EQ(S_OK, picture->SaveAsFile(saved.get(), 1, nullptr));
    }
    // An empty folder would otherwise let the test pass without having tried anything.
    EXPECT_GT(files, 0);
}
