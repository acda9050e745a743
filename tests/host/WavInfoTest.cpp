// zmhost info on WAV files: the format the file really holds, the length of the data it holds,
// and whether it can be rendered, for layouts beyond plain 16-bit PCM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/WaveLayouts.h"

namespace {

// Gives each test its own registry and folder, so files and registrations do not carry over
// between tests.
class ZmhostWavInfo : public ::testing::Test {
protected:
    // If registration fails, the assertion keeps the test body from running, and the cause is not
    // hidden behind missing output lines.
    void SetUp() override { ASSERT_EQ(zmtest::RunZmhostIn(dir_, "register").code, 0); }

    zmtest::TempRegistry registry_;
    zmtest::TempDir dir_;
};

}  // namespace

TEST_F(ZmhostWavInfo, InfoShowsTheFileFormatAndWhetherItRenders) {
    using zmtest::Layout;
    // Nine bytes a sample is also the mark by which the loop below knows that this file needs its
    // header patched.
    Layout unconvertible{
        .name = "72-bit", .containerBytes = 9, .validBits = 72, .channels = 1, .rate = 8000};
    struct Row {
        // Fields a row leaves out keep the defaults of Layout. The first row relies on this: it
        // names neither channels nor rate, yet expects 2 ch and 44100 Hz.
        Layout layout;
        // Pieces of text that must each occur somewhere in standard output. Their order is not
        // checked, and a piece may be part of a line. In the "cut short" row the extra 16000 bytes
        // are one second of 16-bit mono at 8000 Hz, so the header names 1.300 s while 0.300 s is
        // present.
        std::vector<std::string> lines;
    } rows[] = {
        {{.name = "12 in 16", .containerBytes = 2, .validBits = 12},
         {"file      PCM, signed 12 valid bits in 16-bit containers, 2 ch, 44100 Hz; 0.300 s of "
          "data",
          "formats   audio 2 ch 44100 Hz 16-bit"}},
        {{.name = "extensible 20 in 24",
          .extensible = true,
          .containerBytes = 3,
          .validBits = 20,
          .channels = 1,
          .rate = 48000},
         {"file      extensible PCM, signed 20 valid bits in 24-bit containers, 1 ch (mask 0x1), "
          "48000 Hz",
          "formats   audio 2 ch 44100 Hz 16-bit"}},
        {{.name = "RIFX float",
          .isFloat = true,
          .containerBytes = 4,
          .bigEndian = true,
          .rate = 22050},
         {"file      IEEE float, 32-bit, 2 ch, 22050 Hz, big-endian (RIFX); 0.300 s of data",
          "becomes   WAV segment", "formats   audio 2 ch 44100 Hz 16-bit"}},
        {{.name = "cut short",
          .containerBytes = 2,
          .validBits = 16,
          .channels = 1,
          .rate = 8000,
          .claimedExtra = 16000},
         {"0.300 s of data (cut short: its data chunk names 1.300 s)", "duration  0.300 s"}},
        // Layouts the media reader cannot open still report the length they play.
        {{.name = "2.8224 MHz",
          .containerBytes = 3,
          .validBits = 24,
          .channels = 1,
          .rate = 2822400},
         {"duration  0.300 s (of the audio its file holds)",
          "formats   audio 2 ch 44100 Hz 16-bit"}},
        {{.name = "70 ch", .containerBytes = 2, .validBits = 16, .channels = 70, .rate = 8000},
         {"PCM, signed 16-bit, 70 ch, 8000 Hz", "duration  0.300 s",
          "formats   audio 2 ch 44100 Hz 16-bit"}},
        {unconvertible,
         {"file      PCM, signed 72-bit, 1 ch, 8000 Hz",
          "formats   cannot begin rendering: 0xB3000004"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout.name);
        // Every row writes to the same path, so each file replaces the one before it.
        const std::string path = dir_.Path("item.wav");
        // The writer has no 9-byte container: the 72-bit record is written over a 64-bit one.
        std::vector<std::uint8_t> bytes;
        if (row.layout.containerBytes == 9) {
            // Works on a copy, so the row itself keeps the 9-byte layout it describes.
            Layout l = row.layout;
            l.containerBytes = 8;
            l.validBits = 64;
            bytes = zmtest::WaveBytes(l, false);
            // In a plain WAV header the 16-bit block alignment starts at byte 32 and the bit depth
            // at byte 34, both little-endian. Writing the low byte is enough, since the old values
            // 8 and 64 and the new ones 9 and 72 all fit in one byte. With one channel, the block
            // alignment equals the container size.
            bytes[32] = 9;   // block alignment
            bytes[34] = 72;  // bits per sample
        } else {
            bytes = zmtest::WaveBytes(row.layout, false);
        }
        ASSERT_TRUE(zmtest::WriteBytes(path, bytes));
        const auto r = zmtest::RunZmhostIn(dir_, "info " + zmtest::Quote(path));
        // Each missing piece is reported on its own together with the full output, so one run
        // shows all mismatches of a row.
        for (const std::string& line : row.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
    }
}
