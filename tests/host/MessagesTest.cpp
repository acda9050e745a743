// zmhost's failure messages: for each way a file, a registry or a project can go wrong, one line
// on standard error naming the item, the code's name and meaning and the likely cause, and the
// exit code; a render with a broken item writes everything else around its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "runtime/Com.h"
#include "runtime/TypeLib.h"
#include "tests/host/ZmhostRun.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
using zmtest::TempDir;

using Bytes = std::string;

// Makes intact media with ffmpeg, damages or rebuilds copies of it as byte strings, runs zmhost on
// them and checks the exit code and the text on both output streams. The fixture registers the
// classes and keeps the intact bytes before each test. The message tests describe their runs as
// MessageRow tables and hand each result to ExpectOneLineSaying; the project tests also decode
// what was rendered and compare it with the source. The RIFF, RIFX and JPEG helpers exist so that
// a test can break one known spot and leave the rest of the file valid.
void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Each byte goes through uint8_t first: where char is signed, a byte of 0xFF would otherwise widen
// to 0xFFFFFFFF and overwrite the higher bytes. The caller makes sure that four bytes follow i.
std::uint32_t Le32(const Bytes& b, std::size_t i) {
    return std::uint32_t(std::uint8_t(b[i])) | std::uint32_t(std::uint8_t(b[i + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[i + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[i + 3])) << 24;
}
// The braces build a string of exactly four characters, so zero bytes are kept: 300 gives 2C 01 00
// 00.
Bytes Le32Bytes(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// The same with the highest byte first: 44100 gives 00 00 AC 44.
Bytes Be32Bytes(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Keeps the low 16 bits only, which is what lets a negative sample pass through: -15000 becomes
// 0xFFFFC568 and is written as C5 68.
Bytes Be16Bytes(std::uint32_t v) { return {char(v >> 8), char(v)}; }

// The chunks of a RIFF WAVE file, and a file made of chunks again.
struct Chunk {
    // Four characters, padded with a space where the name is shorter, as in "fmt ".
    std::string id;
    // The payload alone, without the header and the pad byte.
    Bytes data;
};
// Starts at 12, behind "RIFF", the file size and "WAVE", and stops when fewer than the 8 bytes of
// a chunk header are left. A payload that runs past the end of the file is clipped by substr.
std::vector<Chunk> Chunks(const Bytes& wav) {
    std::vector<Chunk> out;
    for (std::size_t i = 12; i + 8 <= wav.size();) {
        const std::uint32_t size = Le32(wav, i + 4);
        out.push_back({wav.substr(i, 4), wav.substr(i + 8, size)});
        // Chunks start at even offsets, so an odd payload is followed by one pad byte: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        i += 8 + size + (size & 1);
    }
    return out;
}
// Works out all sizes anew, so a file with a chunk removed or emptied is still well formed and the
// test sees only the fault it means to make.
Bytes Riff(const std::vector<Chunk>& chunks) {
    Bytes body = "WAVE";
    for (const Chunk& c : chunks) {
        body += c.id + Le32Bytes(std::uint32_t(c.data.size())) + c.data;
        // The pad byte is left out of the chunk's own size but counts in the size of the whole
        // file below.
        if (c.data.size() & 1) body += '\0';
    }
    return "RIFF" + Le32Bytes(std::uint32_t(body.size())) + body;
}

// A big-endian RIFX WAV of 16-bit stereo PCM: sizes, format fields and samples big-endian.
Bytes Rifx(std::uint32_t formatBytes) {
    // PCM, 2 channels, 44100 Hz, 176400 bytes a second, 4 bytes a frame, 16 bits: 16 bytes in all.
    Bytes fmt = Be16Bytes(1) + Be16Bytes(2) + Be32Bytes(44100) + Be32Bytes(44100 * 4) +
                Be16Bytes(4) + Be16Bytes(16);
    // A length of 12 cuts off the last two fields, the frame size and the bits per sample; 16
    // leaves the format whole.
    fmt.resize(formatBytes);
    Bytes data;
    for (int n = 0; n < 4410; ++n) {
        // A sawtooth from -15000 to 14700 that repeats every 100 frames, 0.1 s in all, with the
        // second channel inverted. Both ends fit in 16 bits, also when negated.
        const int v = (n % 100 - 50) * 300;
        data += Be16Bytes(std::uint32_t(v)) + Be16Bytes(std::uint32_t(-v));
    }
    const Bytes body = "WAVE" + std::string("fmt ") + Be32Bytes(formatBytes) + fmt + "data" +
                       Be32Bytes(std::uint32_t(data.size())) + data;
    return "RIFX" + Be32Bytes(std::uint32_t(body.size())) + body;
}

// The offset of a JPEG marker (0xFF, marker) outside the entropy data of the first scan.
std::size_t JpegMarker(const Bytes& jpeg, unsigned marker) {
    // Begins behind the two-byte start-of-image marker and hops from segment to segment. Anything
    // but 0xFF where a marker is due means the walk has lost its place, and npos is returned.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (std::uint8_t(jpeg[i]) != 0xFF) return std::string::npos;
        const unsigned m = std::uint8_t(jpeg[i + 1]);
        if (m == marker) return i;
        // After the start-of-scan segment comes entropy-coded data, which has no length to hop
        // over, so the search ends here.
        if (m == 0xDA) return std::string::npos;
        // The big-endian length counts its own two bytes but not the marker's: length bytes 00 43
        // are 67, so the next marker is 69 bytes on.
        i += 2 + (std::size_t(std::uint8_t(jpeg[i + 2])) << 8 | std::uint8_t(jpeg[i + 3]));
    }
    return std::string::npos;
}

// The mean of the green channel of a top-down bgr24 frame.
double MeanGreen(const std::vector<std::uint8_t>& frame) {
    // Green is the second of the three bytes of a pixel. An empty frame gives -1, which no real
    // mean can be, and is kept away from the division.
    double sum = 0;
    for (std::size_t i = 1; i < frame.size(); i += 3) sum += frame[i];
    return frame.empty() ? -1 : sum / double(frame.size() / 3);
}

// GoogleTest builds this anew for each test, so a test may delete files, change the registry or
// overwrite p.zmp without touching the next one.
class ZmhostMessages : public ::testing::Test {
protected:
    // Registers first, as the runs that create items look their classes up in the registry. A
    // failed ASSERT in here keeps the test body from running on missing files.
    void SetUp() override {
        ASSERT_EQ(Run("register").code, 0);
        std::string why;
        // A picture and a tone made by another program than ours.
        ASSERT_TRUE(zmtest::cli::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x128", "-frames:v",
                                         "1", "-pix_fmt", "yuvj420p", Path("photo.jpg")},
                                        &why))
            << why;
        ASSERT_TRUE(zmtest::cli::Ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=160x128", "-frames:v", "1", Path("photo.png")},
            &why))
            << why;
        ASSERT_TRUE(
            zmtest::cli::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2",
                                 "-ar", "44100", "-c:a", "pcm_s16le", Path("tone.wav")},
                                &why))
            << why;
        // Kept in memory so that tests can cut and patch copies while the files on disk stay
        // intact.
        jpeg_ = zmtest::Slurp(Path("photo.jpg"));
        png_ = zmtest::Slurp(Path("photo.png"));
        wav_ = zmtest::Slurp(Path("tone.wav"));
        ASSERT_GT(jpeg_.size(), 1000u);
        ASSERT_GT(png_.size(), 100u);
    }
    // ENV is an assignment such as ZORVAN_MAX_PICTURE_PIXELS=10000 that goes with this one run;
    // left empty, it adds nothing.
    zmtest::ZmhostResult Run(const std::string& args, const std::string& env = "") {
        return zmtest::RunZmhostIn(dir_, args, "", env);
    }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    // Quoted for use in a command. File access and expected messages take the plain Path instead.
    std::string P(const std::string& name) const { return Quote(dir_.Path(name)); }

    zmtest::TempRegistry registry_;
    TempDir dir_;
    Bytes jpeg_, png_, wav_;
};

struct MessageRow {
    const char* name;
    std::string args;
    std::string env;
    std::vector<std::string> says;  // each in the one line on standard error
};

// The fragments are looked for separately, so a row can leave out the parts of a message that it
// does not want to pin down. Their order is not checked.
void ExpectOneLineSaying(const zmtest::ZmhostResult& r, const MessageRow& row, int code) {
    EXPECT_EQ(r.code, code) << r.err;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    for (const std::string& s : row.says)
        EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
}

// Each file gets one fault. Byte offsets in the expected text are worked out from the intact
// files, so they hold for whatever sizes ffmpeg produced.
TEST_F(ZmhostMessages, PicturesTheStillCannotDecodeAreExplainedByWhatIsWrongWithTheFile) {
    Write(Path("cut.jpg"), jpeg_.substr(0, jpeg_.size() / 2));
    Write(Path("cut.png"), png_.substr(0, png_.size() / 2));
    {
        // A bit flipped inside the image data: the chunk's checksum no longer matches.
        Bytes png = png_;
        const std::size_t idat = png.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        // The found offset is that of the chunk's type, so its data begins 4 bytes later and this
        // is the seventh data byte. Flipping a bit with XOR changes the byte whatever its value.
        png[idat + 10] = char(png[idat + 10] ^ 0x40);
        Write(Path("flipped.png"), png);
    }
    // The baseline frame header and the first Huffman table. The patches below keep the file's
    // length, so both offsets stay valid in the copies.
    const std::size_t sof = JpegMarker(jpeg_, 0xC0), dht = JpegMarker(jpeg_, 0xC4);
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(dht, std::string::npos);
    {
        // A Huffman table whose code counts add up to more than a table can hold.
        Bytes jpeg = jpeg_;
        // Behind the marker, the length and the table's id, 2 + 2 + 1 bytes, come the counts of
        // codes for each length. This claims 255 codes of one bit, where only two can exist.
        jpeg.replace(dht + 5, 4, "\xff\xff\xff\xff");
        Write(Path("table.jpg"), jpeg);
        // The same picture declared 12-bit (extended sequential) and lossless.
        jpeg = jpeg_;
        // The frame marker names the coding process, and the byte at offset 4, behind marker and
        // length, is the sample precision. Only these change; the image data is still the 8-bit
        // baseline one.
        jpeg[sof + 1] = char(0xC1);
        jpeg[sof + 4] = 12;
        Write(Path("twelve.jpg"), jpeg);
        // Starts from the intact bytes again, so that the marker is the only difference.
        jpeg = jpeg_;
        jpeg[sof + 1] = char(0xC3);
        Write(Path("lossless.jpg"), jpeg);
    }
    const std::string picture =
        "SetMediaFilename failed: 0xB1000003 (MEDIA_E_PICTURE: picture not made); likely cause: ";
    // The cut rows expect the length of the cut file as the byte where it ends. The PNG chunk is
    // named by the offset of its length field, 4 before its type. The size limits lie on 160 x 128
    // = 20480 pixels: one far below it, and 20479, which is exceeded by a single pixel.
    const MessageRow rows[] = {
        {"JPEG cut short",
         "info " + P("cut.jpg"),
         "",
         {"cut.jpg: " + picture + "the JPEG file is cut short: it ends at byte " +
          std::to_string(jpeg_.size() / 2) +
          " inside its image data, before the end-of-image marker"}},
        {"PNG cut short",
         "info " + P("cut.png"),
         "",
         {"cut.png: " + picture + "the PNG file is cut short: it ends at byte " +
          std::to_string(png_.size() / 2) + " inside its 'IDAT' chunk"}},
        {"PNG with a damaged chunk",
         "info " + P("flipped.png"),
         "",
         {picture + "the PNG file is damaged: its 'IDAT' chunk at byte " +
          std::to_string(png_.find("IDAT") - 4) + " fails its CRC check"}},
        {"JPEG with a damaged table",
         "info " + P("table.jpg"),
         "",
         {picture + "the JPEG file is damaged: its Huffman table segment at byte " +
          std::to_string(dht) + " counts"}},
        {"12-bit JPEG",
         "info " + P("twelve.jpg"),
         "",
         {picture +
          "the file is an extended sequential JPEG of 12-bit samples: the picture decoder reads "
          "8-bit JPEGs only"}},
        {"lossless JPEG",
         "project add " + P("p.zmp") + " " + P("lossless.jpg"),
         "",
         {"lossless.jpg: " + picture + "the file is a lossless JPEG"}},
        {"JPEG above the size limit",
         "info " + P("photo.jpg"),
         "ZORVAN_MAX_PICTURE_PIXELS=10000",
         {picture +
          "the JPEG picture is too large: 160x128 = 20480 pixels, above the picture-size limit of "
          "10000 pixels (ZORVAN_MAX_PICTURE_PIXELS)"}},
        {"PNG above the size limit",
         "icon " + P("photo.png") + " -o " + P("icon.png"),
         "ZORVAN_MAX_PICTURE_PIXELS=20479",
         {picture + "the PNG picture is too large: 160x128 = 20480 pixels"}},
    };
    // The lossless row adds its picture to this project, so it has to exist before the rows run.
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectOneLineSaying(Run(row.args, row.env), row, 1);
    }
    // The intact files are accepted as they are: the faults above are the fixtures', not the
    // pictures'.
    for (const char* name : {"photo.jpg", "photo.png"}) {
        SCOPED_TRACE(name);
        const auto ok = Run("info " + P(name));
        EXPECT_EQ(ok.code, 0) << ok.err;
        // The format line says 320x240 although both pictures are 160x128, so it is not a check of
        // the picture's own size.
        EXPECT_NE(ok.out.find("formats   image 320x240 24-bit"), std::string::npos) << ok.out;
    }
}

TEST_F(ZmhostMessages, PicturesCutAnywhereGiveOneExplainedLineEach) {
    // Every format the still reads, cut at lengths from inside the header to just before the end.
    std::vector<std::string> files;
    for (const char* format : {"jpg", "png", "gif", "bmp"}) {
        const std::string whole = Path(std::string("whole.") + format);
        std::string why;
        ASSERT_TRUE(zmtest::cli::Ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=48x32", "-frames:v", "1", "-pix_fmt",
             std::string(format) == "bmp"   ? "bgr24"
             : std::string(format) == "gif" ? "pal8"
             : std::string(format) == "png" ? "rgb24"
                                            : "yuvj420p",
             whole},
            &why))
            << why;
        const Bytes bytes = zmtest::Slurp(whole);
        // Keeps the cuts below apart from each other and the subtraction of 9 from wrapping
        // around.
        ASSERT_GT(bytes.size(), 100u) << format;
        for (int k = 0; k < 12; ++k) {
            // Spreads 12 cuts evenly from 8 bytes to one byte short of the whole: for a file of
            // 1009 bytes, k = 0 gives 8, k = 1 gives 98 and k = 11 gives 1008.
            const std::size_t cut = 8 + (bytes.size() - 9) * std::size_t(k) / 11;
            files.push_back(Path("cut" + std::to_string(k) + "." + format));
            Write(files.back(), bytes.substr(0, cut));
        }
    }
    // All 48 files go into one run, which also shows that a broken file does not keep the later
    // ones from being handled.
    std::string args = "info";
    for (const std::string& f : files) args += " " + Quote(f);
    const auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r.err;
    // Each file is either described or explained, never both, never neither.
    std::size_t described = 0, explained = 0;
    // Counts the files that info described as a still on standard output; moving on by one
    // character is enough to find the next match.
    for (std::size_t at = 0; (at = r.out.find("  becomes   still", at)) != std::string::npos; ++at)
        ++described;
    std::size_t begin = 0;
    // Takes standard error line by line, and each line must be a complete explanation that starts
    // with the path of a cut file.
    for (std::size_t end; (end = r.err.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = r.err.substr(begin, end - begin);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("zmhost info: " + Path("cut"), 0), 0u);
        EXPECT_NE(line.find("SetMediaFilename failed: 0xB1000003 (MEDIA_E_PICTURE: picture not "
                            "made); likely cause: "
                            "the "),
                  std::string::npos);
        ++explained;
    }
    EXPECT_EQ(described + explained, files.size()) << r.out << r.err;
    // A cut close to the end may still leave a picture that decodes, so up to 12 of the 48 files
    // may be described instead.
    EXPECT_GE(explained, files.size() * 3 / 4) << r.err;
}

// Leaves out one chunk at a time, and adds a big-endian file whose format chunk is too short. The
// segment is still created for each; the failure comes when it is to begin rendering.
TEST_F(ZmhostMessages, WavFilesTheSegmentRefusesNameTheChunkOrFormat) {
    const std::vector<Chunk> chunks = Chunks(wav_);
    std::vector<Chunk> withoutData, withoutFormat;
    for (const Chunk& c : chunks) {
        if (c.id != "data") withoutData.push_back(c);
        if (c.id != "fmt ") withoutFormat.push_back(c);
    }
    // Exactly one chunk must be gone from each list; otherwise the file would not show the fault
    // its row describes.
    ASSERT_EQ(withoutData.size() + 1, chunks.size());
    ASSERT_EQ(withoutFormat.size() + 1, chunks.size());
    Write(Path("nodata.wav"), Riff(withoutData));
    Write(Path("nofmt.wav"), Riff(withoutFormat));
    Write(Path("shortfmt.rifx.wav"), Rifx(12));
    const std::string missing =
        "the WAV segment cannot begin rendering: 0x00000109 (MMIOERR_CHUNKNOTFOUND: a RIFF "
        "chunk is missing); likely cause: ";
    // The list of chunks in the message is matched only up to its beginning, as ffmpeg may write
    // further chunks of its own.
    const MessageRow rows[] = {
        {"no data chunk",
         "info " + P("nodata.wav"),
         "",
         {"nodata.wav: " + missing + "the WAV file has no 'data' chunk (its chunks are 'fmt '"}},
        {"no format chunk",
         "info " + P("nofmt.wav"),
         "",
         {"nofmt.wav: " + missing + "the WAV file has no 'fmt ' chunk (its chunks are"}},
        {"RIFX with a short format chunk",
         "info " + P("shortfmt.rifx.wav"),
         "",
         {"the WAV segment cannot begin rendering: 0xB3000002 (MEDIA_E_WAVEFORMAT: not a WAV "
          "file); likely "
          "cause: its 'fmt ' chunk is 12 bytes, shorter than the 16 a format needs"}},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = Run(row.args);
        ExpectOneLineSaying(r, row, 1);
        // Still described as what it is.
        EXPECT_NE(r.out.find("becomes   WAV segment"), std::string::npos) << r.out;
    }
}

TEST_F(ZmhostMessages, VideoFilesTheReaderCannotOpenAreExplainedByTheirStructure) {
    std::string why;
    // ffmpeg writes the stream index ('moov') after the frames: a cut loses it.
    ASSERT_TRUE(zmtest::cli::Ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:duration=1", "-c:v", "mpeg4", Path("clip.mp4")},
        &why))
        << why;
    const Bytes mp4 = zmtest::Slurp(Path("clip.mp4"));
    const std::size_t mdat = mp4.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // The cut test depends on this order: the index has to lie behind the frames to be lost with
    // the second half.
    ASSERT_LT(mdat, mp4.find("moov"));
    Write(Path("cut.mp4"), mp4.substr(0, mp4.size() / 2));
    Write(Path("notes.mp4"), "shopping list\n");
    const std::string unopened =
        "the video segment cannot begin rendering: 0xA0010001 (READER_E_OPENFAILED: the media "
        "reader cannot open the file); likely cause: ";
    // A box begins with its 4-byte size, so it starts 4 before the "mdat" found. The first row has
    // two fragments because the byte counts between them are left open. The second expects the
    // first 12 bytes of the text, which end within "list".
    const MessageRow rows[] = {
        {"MP4 cut before its index",
         "info " + P("cut.mp4"),
         "",
         {"cut.mp4: " + unopened + "the MP4/MOV file is cut short: its 'mdat' box at byte " +
              std::to_string(mdat - 4) + " needs",
          "the file has no 'moov' box (the index of its streams) before it"}},
        {"text named as a video",
         "info " + P("notes.mp4"),
         "",
         {"notes.mp4: " + unopened +
          "the file's first bytes ('shopping lis') are not those of a "
          "video file"}},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectOneLineSaying(Run(row.args, row.env), row, 1);
    }
    // The uncut movie opens without an error, so the failure above comes from the cut.
    const auto whole = Run("info " + P("clip.mp4"));
    EXPECT_EQ(whole.code, 0) << whole.err;
}

// The same generator as for the short format chunk, now with all 16 bytes: big-endian order alone
// is no reason to refuse a file.
TEST_F(ZmhostMessages, RifxWavIsAWavSegmentThatPlays) {
    Write(Path("big.wav"), Rifx(16));
    const auto r = Run("info " + P("big.wav"));
    EXPECT_NE(r.out.find("becomes   WAV segment"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("formats   audio 2 ch 44100 Hz 16-bit"), std::string::npos) << r.out;
}

// Takes away one registration at a time: all classes, the module file behind them, then the type
// library. The remedy must be named in each case.
TEST_F(ZmhostMessages, MissingRegistrationSaysToRegister) {
    Write(Path("empty.reg"), "");
    // Replaces the fixture's registry for the runs that pass it; the others still use the
    // registered one.
    const std::string emptyRegistry = "ZORVAN_REGISTRY=" + P("empty.reg");
    const std::string remedy = "run `zmhost register` (with the same ZORVAN_REGISTRY)";
    const MessageRow rows[] = {
        {"item of an unregistered class",
         "info " + P("photo.jpg"),
         emptyRegistry,
         {"photo.jpg: creating the still failed: 0x80040154 (REGDB_E_CLASSNOTREG: class not "
          "registered); "
          "likely cause: the class is not in the registry",
          remedy}},
        {"late-bound call on an unregistered ProgID",
         "call Zorvansdk_media.StillImage.1 IMediaObject.GetMediaName",
         emptyRegistry,
         {"zmhost call: Zorvansdk_media.StillImage.1: no class is registered under this ProgID: "
          "0x800401F3 "
          "(CO_E_CLASSSTRING",
          remedy}},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectOneLineSaying(Run(row.args, row.env), row, 1);
    }
    // A registry naming a module file that was deleted since.
    Write(Path("moved.reg"), "");
    const std::string moved = "ZORVAN_REGISTRY=" + P("moved.reg");
    // A copy of the module is registered and then deleted, so the built library that the other
    // tests load stays in place.
    std::filesystem::copy_file(std::string(ZM_BUILD_DIR) + "/lib/libzorvansdk_media.so",
                               Path("libzorvansdk_media.so"));
    ASSERT_EQ(Run("register --media " + P("libzorvansdk_media.so"), moved).code, 0);
    std::filesystem::remove(Path("libzorvansdk_media.so"));
    const MessageRow gone{"module deleted after registration",
                          "info " + P("photo.jpg"),
                          moved,
                          {"photo.jpg: creating the still failed: 0x800401F8 (CO_E_DLLNOTFOUND: "
                           "module not found); likely cause: the module file the registry names "
                           "was moved or deleted",
                           remedy}};
    ExpectOneLineSaying(Run(gone.args, gone.env), gone, 1);

    // The type library gone from a registry that still has the classes.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_ZORVANMEDIALib, 1, 0, 0x409, SYS_LINUX64), S_OK);
    // With an empty environment this runs on the fixture's registry, where the classes are still
    // registered: the object can be created, and only the call by name fails.
    const MessageRow typeLibrary{
        "type library not registered",
        "call Zorvansdk_media.MediaObject.1 IMediaObject.Delete",
        "",
        {"zmhost call: IMediaObject.Delete cannot be called: 0x8002801D (TYPE_E_LIBNOTREGISTERED: "
         "type library "
         "not registered); likely cause: the type library is not in the registry",
         remedy}};
    const auto r = Run(typeLibrary.args);
    ExpectOneLineSaying(r, typeLibrary, 1);
    // The call's result line appears on standard output as well, next to the explanation on
    // standard error.
    EXPECT_EQ(r.out, "IMediaObject.Delete hr=0x8002801D\n");
}

TEST_F(ZmhostMessages, AProjectWhoseOnlyItemLastsNothingSaysWhichItem) {
    std::vector<Chunk> chunks = Chunks(wav_);
    // The data chunk stays but holds 0 bytes. That is a valid WAV of no length, unlike the file
    // without the chunk, so adding it to a project succeeds.
    for (Chunk& c : chunks)
        if (c.id == "data") c.data.clear();
    Write(Path("silent.wav"), Riff(chunks));
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("silent.wav")).code, 0);
    const MessageRow row{
        "one 0 s item",
        "render " + P("p.zmp") + " -o " + P("out.wav"),
        "",
        {"zmhost render: nothing to render: item 1 (WAV segment 'silent', " + Path("silent.wav") +
         ") lasts 0 s, and it is the only item on the timeline"}};
    ExpectOneLineSaying(Run(row.args), row, 1);
    // With nothing to render, no output file may be left behind.
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
    // With an item that plays, the 0 s item is named and nothing is missing from the output.
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tone.wav") + " --start 0.5").code, 0);
    const auto r = Run("render " + P("p.zmp") + " -o " + P("out.wav"));
    EXPECT_EQ(r.code, 0) << r.err;
    // Compared as a whole: the empty item is now only a notice, with nothing else on standard
    // error and exit code 0.
    EXPECT_EQ(r.err, "zmhost render: item 1 (WAV segment 'silent', " + Path("silent.wav") +
                         ") lasts 0 s: it has nothing to play\n");
    EXPECT_TRUE(std::filesystem::exists(Path("out.wav")));
}

// Renders a mono MP3 of one second to stereo and compares each channel with ffmpeg's decoding of
// the same file.
TEST_F(ZmhostMessages, AnMp3SegmentReportsAndPlaysTheSamplesItDelivers) {
    std::string why;
    ASSERT_TRUE(zmtest::cli::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-ac",
                                     "1", "-c:a", "libmp3lame", Path("tune.mp3")},
                                    &why))
        << why;
    const auto r = Run("info " + P("tune.mp3"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("becomes   MP3 segment"), std::string::npos) << r.out;
    // The default output format, converted from the file's mono.
    EXPECT_NE(r.out.find("formats   audio 2 ch 44100 Hz 16-bit\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("delivers no samples"), std::string::npos) << r.out;

    // Rendered, its second is the file's audio as ffmpeg decodes it, on both channels.
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tune.mp3")).code, 0);
    const auto render = Run("render " + P("p.zmp") + " -o " + P("out.wav") + " --quiet");
    ASSERT_EQ(render.code, 0) << render.err;
    const auto rendered = zmtest::cli::DecodePcm(Path("out.wav"));
    const auto decoded = zmtest::cli::DecodePcm(Path("tune.mp3"));
    ASSERT_EQ(decoded.size(), 44100u);
    // The render may run on past the sound, so it only has to be long enough: two samples for each
    // decoded one, as the channels are interleaved.
    ASSERT_GE(rendered.size(), 2 * decoded.size());
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<std::int16_t> one(decoded.size());
        for (std::size_t i = 0; i < one.size(); ++i)
            one[i] = rendered[2 * i + std::size_t(channel)];
        // A ratio instead of equality leaves room for small rounding differences; 60 dB means an
        // error of about a thousandth of the signal's amplitude.
        EXPECT_GT(zmtest::cli::SnrDb(decoded.data(), one.data(), one.size()), 60.0)
            << "channel " << channel;
    }
}

TEST_F(ZmhostMessages, RenderWithABrokenItemWritesTheRestAroundItAndListsIt) {
    // Video track: the photo (1 s), a second picture that is cut short once the project holds
    // it (1 s), a title (1 s); audio: a WAV without its data chunk and the tone from 0.5 s.
    std::vector<Chunk> withoutData;
    for (const Chunk& c : Chunks(wav_))
        if (c.id != "data") withoutData.push_back(c);
    Write(Path("nodata.wav"), Riff(withoutData));
    // Whole while it is added, since project add refuses a picture it cannot decode. It is cut
    // only once the project refers to it.
    Write(Path("later.jpg"), jpeg_);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    // The order fixes the numbers in the messages: the second picture is item 2 and the WAV
    // without data is item 4. Adding that WAV succeeds, because its fault shows only at rendering.
    for (const std::string& add :
         {P("photo.jpg") + " --length 1", P("later.jpg") + " --length 1",
          std::string("--title End --length 1"), P("nodata.wav"), P("tone.wav") + " --start 0.5"}) {
        const auto added = Run("project add " + P("p.zmp") + " " + add);
        ASSERT_EQ(added.code, 0) << added.err;
    }
    Write(Path("later.jpg"), jpeg_.substr(0, jpeg_.size() / 3));

    // A span of 0.1 s gives 10 frames a second, so the three pictures of 1 s each fill frames 0 to
    // 9, 10 to 19 and 20 to 29.
    const auto y4m =
        Run("render " + P("p.zmp") + " -o " + P("out.y4m") + " --size 64x48 --span 0.1 --quiet");
    EXPECT_EQ(y4m.code, 1) << y4m.err;
    const std::string later = "item 2 (still, " + Path("later.jpg") + ")";
    EXPECT_NE(y4m.err.find(
                  "zmhost render: " + later +
                  " failed to load: LoadFromDisk returned 0xB1000003 "
                  "(MEDIA_E_PICTURE: picture not made); likely cause: the JPEG file is cut short"),
              std::string::npos)
        << y4m.err;
    EXPECT_NE(y4m.err.find("its place on the timeline plays black and silent\n"), std::string::npos)
        << y4m.err;
    EXPECT_NE(
        y4m.err.find("zmhost render: item 4 (WAV segment 'nodata', " + Path("nodata.wav") +
                     ") cannot begin rendering: 0x00000109 (MMIOERR_CHUNKNOTFOUND: a RIFF chunk is "
                     "missing); likely cause: the WAV file has no 'data' chunk"),
        std::string::npos)
        << y4m.err;
    // The summary has to be the last line and lists the broken items in timeline order. With one
    // line for each of them before it, standard error has three lines.
    const std::string list =
        "zmhost render: " + Path("out.y4m") + " was written without 2 items: " + later +
        ": failed to load (0xB1000003 MEDIA_E_PICTURE); item 4 (WAV segment 'nodata', " +
        Path("nodata.wav") + "): cannot begin rendering (0x00000109 MMIOERR_CHUNKNOTFOUND)\n";
    EXPECT_TRUE(y4m.err.ends_with(list)) << y4m.err;
    // Every line of standard error is one whole message.
    EXPECT_EQ(y4m.ErrLines(), 3) << y4m.err;

    // What a viewer sees, decoded by ffmpeg: the photo, black where the broken picture was, the
    // title.
    const auto frames = zmtest::cli::DecodeFrames(Path("out.y4m"), 64, 48);
    // Guards the indexes below, which pick a frame from the middle of each second, well away from
    // the changes of picture.
    ASSERT_GE(frames.size(), 30u);
    EXPECT_GT(MeanGreen(frames[5]), 60.0);
    EXPECT_LT(MeanGreen(frames[15]), 20.0);
    EXPECT_GT(MeanGreen(frames[25]), 20.0);  // the title's blue background and white text

    // What a listener hears: the tone from 0.5 s, exactly as ffmpeg decodes it, around the
    // silent item.
    const auto wav = Run("render " + P("p.zmp") + " -o " + P("out.wav") + " --quiet");
    // The sound render reports the failure in its exit code too, and still writes the file that is
    // checked next.
    EXPECT_EQ(wav.code, 1) << wav.err;
    const auto rendered = zmtest::cli::DecodePcm(Path("out.wav"));
    const auto tone = zmtest::cli::DecodePcm(Path("tone.wav"));
    ASSERT_EQ(tone.size(), std::size_t(44100) * 2);
    // The audio lasts as long as the pictures, 3 s, though the tone ends at 1.5 s. This also keeps
    // the comparison below inside the buffer.
    ASSERT_GE(rendered.size(), std::size_t(3 * 44100) * 2);
    // 22050 frames of two samples: the tone begins at sample 44100, on a frame boundary.
    const std::size_t at = std::size_t(0.5 * 44100) * 2;
    EXPECT_TRUE(std::all_of(rendered.begin(), rendered.begin() + std::ptrdiff_t(at),
                            [](std::int16_t s) { return s == 0; }));
    // Equal sample for sample, as the tone already has the output's rate, channels and sample
    // size.
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), rendered.begin() + std::ptrdiff_t(at)));
}

}  // namespace
