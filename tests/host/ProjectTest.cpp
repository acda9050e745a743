// zmhost project and render end to end: items whose media is gone, release requests from
// deleted items, selection events, and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "ZorvanMedia.h"
#include "platform/writers/MovieWriter.h"
#include "tests/host/HostMedia.h"
#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
using zmtest::RunZmhostIn;
using zmtest::TempDir;
using zmtest::WritePicture;
using zmtest::WriteTone;

// Writes a silent AVI of ten frames: channels = 0 leaves out the audio track, so no WriteAudio
// call is needed. It returns void because the ASSERT macros return from the enclosing function. A
// failure here marks the test as failed but returns only to the caller, which carries on.
void WriteClip(const std::string& path) {
    platform::MovieSettings s;
    s.container = platform::MovieContainer::Avi;
    s.width = 64;
    s.height = 48;
    s.channels = 0;
    std::string error;
    auto writer = platform::MovieWriter::Open(path, s, &error);
    ASSERT_TRUE(writer) << error;
    std::vector<std::uint8_t> frame(64 * 48 * 3);
    for (int n = 0; n < 10; ++n) {
        // Each frame is one flat grey, from 0 up to 180 in steps of 20, so the value stays within
        // a byte.
        std::fill(frame.begin(), frame.end(), std::uint8_t(n * 20));
        ASSERT_TRUE(writer->WriteFrame(frame.data(), 64 * 3));
    }
    ASSERT_TRUE(writer->Finish());
}

// Seconds of audio in a 16-bit stereo 44100 Hz WAV file written by zmhost.
double WavSeconds(const std::string& path) {
    // Takes the length from the file size alone: 44 header bytes, then 4 bytes per sample frame
    // (two 16-bit channels). Six seconds is 44 + 6 * 176400 = 1058444 bytes. A file too short to
    // hold the header gives -1, which no expected duration can match.
    const std::string bytes = zmtest::Slurp(path);
    if (bytes.size() < 44) return -1;
    return double(bytes.size() - 44) / (44100.0 * 4);
}

// The tests drive zmhost by its command line, and what one Run leaves for the next is in the files
// under dir_. Items are named by their 1-based place in the project, so a removal renumbers the
// items after it.
class ZmhostProject : public ::testing::Test {
protected:
    // Registration comes first because the later commands create the media objects by class.
    void SetUp() override { ASSERT_EQ(RunZmhostIn(dir_, "register").code, 0); }
    zmtest::ZmhostResult Run(const std::string& args, const std::string& input = "") {
        return RunZmhostIn(dir_, args, input);
    }
    std::string P(const std::string& name) const { return Quote(dir_.Path(name)); }

    zmtest::TempRegistry registry_;
    TempDir dir_;
};

TEST_F(ZmhostProject, RenderReportsTheItemWhoseMediaIsGoneAndRendersTheRestAroundItsPlace) {
    WritePicture(dir_.Path("photo.jpg"));
    WriteTone(dir_.Path("tone.wav"), 1.0);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("photo.jpg") + " --length 1").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title Hello").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tone.wav") + " --start 0.5").code, 0);
    // The picture has to exist while it is added, since add refuses a missing file. Removing it
    // only now moves the failure to the load that render does.
    std::filesystem::remove(dir_.Path("photo.jpg"));

    const auto r = Run("render " + P("p.zmp") + " -o " + P("out.wav") + " --quiet");
    // The exit status is 1 although a WAV is written: a render that lacks an item counts as
    // failed. The two error lines are the load failure and the closing summary.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.ErrLines(), 2) << r.err;
    EXPECT_NE(
        r.err.find(
            "item 1 (still, " + dir_.Path("photo.jpg") +
            ") failed to load: LoadFromDisk returned 0xB0000004 (MEDIA_E_FILENOTFOUND: file not "
            "found); likely cause: " +
            dir_.Path("photo.jpg") + " does not exist"),
        std::string::npos)
        << r.err;
    // The still's second stays black and silent, the title plays after it (5 s); the WAV starts
    // at 0.5 s and ends at 1.5 s.
    EXPECT_NEAR(WavSeconds(dir_.Path("out.wav")), 6.0, 0.04);
    // ends_with also pins the order: the summary is the last thing written to the error output,
    // after the load failure.
    EXPECT_TRUE(r.err.ends_with("was written without 1 item: item 1 (still, " +
                                dir_.Path("photo.jpg") +
                                "): failed to load (0xB0000004 MEDIA_E_FILENOTFOUND)\n"))
        << r.err;
}

TEST_F(ZmhostProject, ReleaseRequestOfADeletedItemRemovesItFromTheNextSave) {
    WriteTone(dir_.Path("tone.wav"), 0.5);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title First").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title Second").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tone.wav")).code, 0);

    // Item 2 is the second title. Once it is gone, the WAV segment moves from place 3 to place 2,
    // which is why the later removal names 2 again.
    const auto removed = Run("project remove " + P("p.zmp") + " 2");
    ASSERT_EQ(removed.code, 0) << removed.err;
    EXPECT_NE(removed.out.find("RequestRelease from item 2 (title 'Second')"), std::string::npos)
        << removed.out;
    EXPECT_EQ(removed.out.find("sent no release request"), std::string::npos) << removed.out;

    // The listing is read back from the project file, so it shows that the removal was saved and
    // not just reported.
    const auto list = Run("project list " + P("p.zmp"));
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("First"), std::string::npos);
    EXPECT_EQ(list.out.find("Second"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("tone"), std::string::npos);

    // A WAV segment sends no release request: the host drops it all the same.
    const auto wav = Run("project remove " + P("p.zmp") + " 2");
    EXPECT_NE(wav.out.find("sent no release request"), std::string::npos) << wav.out;
    // Checks the saved file again: an item that sends no request must be gone from it just like
    // one that does.
    EXPECT_EQ(Run("project list " + P("p.zmp")).out.find("tone"), std::string::npos);
}

TEST_F(ZmhostProject, SelectingAnItemPrintsItsSelectionEvents) {
    WriteClip(dir_.Path("clip.avi"));
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("clip.avi")).code, 0);
    // The arguments after the project are the item number and the selection value, so item 1 is
    // selected with 7 and the same 7 must come back in the event line.
    const auto segment = Run("project select " + P("p.zmp") + " 1 7");
    ASSERT_EQ(segment.code, 0) << segment.err;
    // Sent on both event interfaces.
    const std::string line = "ObjectSetSelected from item 1 (video segment 'clip'): selected=7\n";
    // Compares the whole output, so a third event, a missing one or any other printed line fails
    // the test.
    EXPECT_EQ(segment.out, line + line);

    // With the clip removed the project is empty, so the title added next becomes item 1 and the
    // same select arguments apply to it.
    ASSERT_EQ(Run("project remove " + P("p.zmp") + " 1").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title Pick").code, 0);
    // A title sends no selection events; the call is made all the same.
    const auto title = Run("project select " + P("p.zmp") + " 1 7");
    EXPECT_EQ(title.code, 0);
    EXPECT_EQ(title.out.find("ObjectSetSelected"), std::string::npos) << title.out;
}

TEST_F(ZmhostProject, SavedAndReloadedProjectListsTheSameItems) {
    WritePicture(dir_.Path("photo.jpg"));
    WriteTone(dir_.Path("tone.wav"), 0.5);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("photo.jpg") + " --length 2.5").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tone.wav") + " --start 1.25").code, 0);
    // Saving under a second name loads p.zmp and writes its items out anew, so q.zmp has been
    // through both the reader and the writer.
    ASSERT_EQ(Run("project save " + P("p.zmp") + " " + P("q.zmp")).code, 0);
    const auto a = Run("project list " + P("p.zmp")), b = Run("project list " + P("q.zmp"));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.out, b.out);
    // Two listings could agree and both be wrong, so the times are checked as well: the still runs
    // 0 + 2.5 s, and the WAV segment runs from 1.25 s to 1.25 + 0.5 = 1.75 s.
    EXPECT_NE(a.out.find("0.000-   2.500"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("1.250-   1.750"), std::string::npos) << a.out;
}

TEST_F(ZmhostProject, BadInputGivesOneLineAndLeavesNoOutput) {
    WriteTone(dir_.Path("tone.wav"), 0.5);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tone.wav")).code, 0);
    ASSERT_EQ(Run("project create " + P("empty.zmp")).code, 0);
    {
        // The inner block closes the stream, so the text is on disk before zmhost reads it.
        std::ofstream text(dir_.Path("notes.txt"));
        text << "not media\n";
    }
    // A folder with a .wav name gets past the check of the output kind and reaches the check for a
    // folder.
    std::filesystem::create_directory(dir_.Path("taken.wav"));
    struct Row {
        const char* name;
        std::string args;
        const char* says;
    };
    // Apart from the fault it is named for, each row is meant to be valid, so that the expected
    // words come from that one check. For example, 321x240 is well formed and non-zero but has an
    // odd width, and notes.txt/o.wav has a known extension but a plain file where its folder
    // should be. The rows share p.zmp, so none of them may change it.
    const Row rows[] = {
        {"missing file", "info " + P("none.avi"), "no such file"},
        {"file of the wrong kind", "info " + P("notes.txt"),
         "not a video, WAV, MP3 or picture file"},
        {"text as a project", "render " + P("notes.txt") + " -o " + P("o.wav"),
         "not a project file"},
        {"missing project", "render " + P("none.zmp") + " -o " + P("o.wav"), "No such file"},
        {"malformed --size", "render " + P("p.zmp") + " -o " + P("o.mp4") + " --size 320by240",
         "--size"},
        {"zero --size", "render " + P("p.zmp") + " -o " + P("o.mp4") + " --size 0x240", "--size"},
        {"odd MP4 size", "render " + P("p.zmp") + " -o " + P("o.mp4") + " --size 321x240", "even"},
        {"malformed --audio", "render " + P("p.zmp") + " -o " + P("o.wav") + " --audio 44100:2",
         "--audio"},
        {"reversed --range", "render " + P("p.zmp") + " -o " + P("o.wav") + " --range 2:1",
         "--range"},
        {"unknown output kind", "render " + P("p.zmp") + " -o " + P("o.xyz"),
         "unknown output kind"},
        {"unwritable output", "render " + P("p.zmp") + " -o " + P("notes.txt/o.wav"),
         "no such folder"},
        {"output is a folder", "render " + P("p.zmp") + " -o " + P("taken.wav"), "is a folder"},
        {"empty timeline", "render " + P("empty.zmp") + " -o " + P("o.wav"), "nothing to render"},
        {"icon of a missing file", "icon " + P("none.jpg") + " -o " + P("o.png"), "no such file"},
        {"project add of text", "project add " + P("p.zmp") + " " + P("notes.txt"), "not a video"},
        {"no such item", "project remove " + P("p.zmp") + " 9", "no item 9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = Run(row.args);
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.ErrLines(), 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        // A refused command must leave neither a finished output nor a temporary file. The names
        // below are the outputs the rows ask for; taken.wav is not among them because the test
        // made that folder itself.
        EXPECT_TRUE(zmtest::LeftoverTemporaries(dir_.Root()).empty());
        for (const char* name : {"o.wav", "o.mp4", "o.png", "o.xyz"})
            EXPECT_FALSE(std::filesystem::exists(dir_.Path(name))) << name;
    }
    // A failed add leaves the project as it was.
    const auto list = Run("project list " + P("p.zmp"));
    EXPECT_NE(list.out.find("tone"), std::string::npos);
}

TEST_F(ZmhostProject, InfoTellsWhatEachFileBecomes) {
    WriteTone(dir_.Path("tone.wav"), 0.5);
    WritePicture(dir_.Path("photo.jpg"));
    // Both files go into one call, and the fragments are looked up in the joint output. The still
    // has no length of its own, so its 5.000 s is the default, while the tone's 0.500 s comes from
    // the file.
    const auto r = Run("info " + P("tone.wav") + " " + P("photo.jpg"));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* line :
         {"becomes   WAV segment", "kind      IAudioSegment", "duration  0.500 s",
          "streams   2 (audio)", "formats   audio 2 ch 44100 Hz 16-bit", "becomes   still",
          "name      photo", "duration  5.000 s", "streams   3 (image + audio)",
          "formats   image 320x240 24-bit"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // One bad file among good ones: reported, the others still described, exit 1.
    const auto mixed = Run("info " + P("none.wav") + " " + P("tone.wav"));
    // The status tells that some file failed even though the good one was described in full on the
    // normal output.
    EXPECT_EQ(mixed.code, 1);
    EXPECT_EQ(mixed.ErrLines(), 1);
    EXPECT_NE(mixed.out.find("becomes   WAV segment"), std::string::npos);
}

TEST_F(ZmhostProject, DamagedProjectFilesAreRefusedWithOneLine) {
    WriteTone(dir_.Path("tone.wav"), 0.5);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title One").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("tone.wav")).code, 0);
    const std::string good = zmtest::Slurp(dir_.Path("p.zmp"));
    // Fixes the layout that the offsets below rely on: a 32-byte header, two 128-byte placements,
    // the title's record (280 + 1184) and the WAV record (280 + 340), 2372 bytes in all. If the
    // format changes, this stops the test before it damages the wrong bytes.
    ASSERT_EQ(good.size(), 32u + 2 * 128 + (280 + 1184) + (280 + 340));
    // Returns a copy of the good file with bytes overwritten at one offset. The length stays the
    // same, so nothing after the change moves. Callers that pass literals with zero bytes give the
    // length explicitly, or the string would end at the first zero.
    auto with = [&](std::size_t at, std::string bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Row {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // Offsets 8 and 12 are the version and the item count in the header, 32 is the first
    // placement's kind, and 32 + 256 = 288 is the class at the start of the first record. Cutting
    // at 100 bytes ends inside the first placement, so a count of 2 cannot fit. Cutting off the
    // last 100 bytes leaves 520 of the WAV record's 620.
    const Row rows[] = {
        {"cut inside a record", good.substr(0, good.size() - 100), "cut short"},
        {"cut inside the placements", good.substr(0, 100), "item count"},
        {"huge item count", with(12, std::string("\xff\xff\xff\xff", 4)), "item count"},
        {"unknown version", with(8, std::string("\x03\0\0\0", 4)), "version 3"},
        {"unknown item kind", with(32, std::string("\x09\0\0\0", 4)), "kind 9"},
        {"record of an unknown class", with(32 + 256, std::string(16, 'x')), "unknown class"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // Opening the stream empties the file left by the row before, and the block closes it
            // before zmhost runs.
            std::ofstream out(dir_.Path("bad.zmp"), std::ios::binary);
            out << row.bytes;
        }
        const auto r = Run("project list " + P("bad.zmp"));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.ErrLines(), 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
    // A record of another class than its placement says: that item is left out, the rest loads.
    {
        // The WAV record starts at 32 + 256 + 1464 = 1752, and its first 16 bytes are the class.
        // The placement still says WAV segment, so the two disagree while all sizes and offsets
        // stay valid.
        std::string swapped = good;
        // The WAV record claims to be an MP3 segment's (a record of the same size).
        swapped.replace(32 + 256 + 280 + 1184, 16,
                        std::string(reinterpret_cast<const char*>(&CLSID_MPEG3AudioSegment), 16));
        std::ofstream out(dir_.Path("bad.zmp"), std::ios::binary);
        out << swapped;
    }
    const auto r = Run("project list " + P("bad.zmp"));
    // Damage confined to one item gives status 0 and a line on the error output, unlike the rows
    // above, where the whole file is refused with status 1.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("item 2 (WAV segment, " + dir_.Path("tone.wav") +
                         ") failed to load: its record is of class"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("One"), std::string::npos) << r.out;
}

}  // namespace
