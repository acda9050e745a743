// A render split into parts: the plan's commands run by GNU parallel and joined give the frames
// and samples of one render, as the ffmpeg command line decodes both; the join refuses parts
// that do not fit together; the plan splits on key frames and quotes its paths for a shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/RenderPlan.h"
#include "tests/host/ZmhostRun.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
namespace cli = zmtest::cli;
namespace fs = std::filesystem;

// The single render and the plan are both given this size, since decoded checksums can only match
// between frames of equal size.
constexpr char kSize[] = "160x120";

// Splits on newlines without making an empty last line of a closing one: "a\n\nb\n" gives "a", ""
// and "b". Text after the last newline still counts as a line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

// The ffmpeg CLI's checksum of every decoded frame of one stream ("v" or "a") of PATH.
std::string FrameSums(const std::string& path, const char* stream) {
    // framemd5 writes one row per decoded frame to stdout, so two files compare equal only if
    // their decoded frames and times do, however the packets were muxed.
    const cli::RunResult r =
        cli::Run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map",
                            std::string("0:") + stream, "-f", "framemd5", "-"});
    // A failed run gives an empty string, which DistinctSums counts as zero frames, so the
    // caller's frame count check fails on it.
    if (r.status != 0) return "";
    return std::string(r.out.begin(), r.out.end());
}

// Counts the frame rows into lines and returns how many different checksums they hold. A movie of
// one repeated picture would have many rows but a result of 1.
std::size_t DistinctSums(const std::string& sums, std::size_t* lines) {
    std::set<std::string> distinct;
    *lines = 0;
    for (const std::string& line : Lines(sums)) {
        // framemd5 starts its header lines with '#'; they are not frames.
        if (line.empty() || line[0] == '#') continue;
        ++*lines;
        // The checksum is the last comma-separated field. The fields before it hold the timestamps
        // and would make every row distinct.
        distinct.insert(line.substr(line.rfind(',') + 1));
    }
    return distinct.size();
}

// A 60 s project from files the ffmpeg CLI made: a 30 s clip with its own sound (so its end
// falls on a part boundary), a 12.5 s still (whose end falls inside a part), a 17.5 s title,
// and a tone from 0.5 s to the end.
void MakeProject(const zmtest::TempDir& dir, const std::string& project) {
    // The assertions here end only this function, so the caller has to look for a fatal failure
    // before it uses the project.
    std::string why;
    const std::string clip = dir.Path("clip.mp4"), still = dir.Path("still.jpg"),
                      tone = dir.Path("tone.wav");
    ASSERT_TRUE(cli::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=30", "-f", "lavfi",
                             "-i", "sine=f=500:d=30", "-c:v", "libx264", "-g", "60", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-shortest", clip},
                            &why))
        << why;
    ASSERT_TRUE(
        cli::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=200x150:d=1", "-frames:v", "1", still}, &why))
        << why;
    ASSERT_TRUE(cli::Ffmpeg(
        {"-f", "lavfi", "-i", "sine=f=300:d=59.5", "-ac", "2", "-c:a", "pcm_s16le", tone}, &why))
        << why;
    // The clip, the still and the title follow one another without --start: 30 + 12.5 + 17.5 = 60
    // s. The tone's 0.5 + 59.5 s ends at the same point. In four parts of 15 s the clip ends on
    // the boundary at 30 s, and the still at 42.5 s lies inside the third part.
    const std::string add = "project add " + Quote(project) + " ";
    for (const std::string& args :
         {"project create " + Quote(project), add + Quote(clip),
          add + Quote(still) + " --length 12.5", add + "--title 'The End' --length 17.5",
          add + Quote(tone) + " --start 0.5"}) {
        const auto r = zmtest::RunZmhostIn(dir, args);
        ASSERT_EQ(r.code, 0) << args << ": " << r.err;
    }
}

}  // namespace

// Renders the same project twice, once in one go and once through the printed plan, and compares
// the decoded results. The parts must exist before the join command runs, so the last line of the
// plan is held back until parallel has finished.
TEST(ZmhostRenderJoin, PlanRunByParallelJoinsIntoTheFramesAndSamplesOfOneRender) {
    ASSERT_EQ(std::system("parallel --version >/dev/null 2>&1"), 0) << "GNU parallel is missing";
    zmtest::TempRegistry registry;
    zmtest::TempDir dir;
    ASSERT_EQ(zmtest::RunZmhostIn(dir, "register").code, 0);
    const std::string project = dir.Path("farm.zmp");
    MakeProject(dir, project);
    // A failed assertion in MakeProject returns only from there; without this check the test would
    // go on with a half-made project.
    if (HasFatalFailure()) return;

    struct Row {
        const char* name;
        const char* options;  // the render options both ways share
        int chunks;
        std::size_t frames;
    };
    // Frame counts are at 25 fps: 60 s gives 1500. The range 7.2 to 47.64 s runs from frame 180 to
    // frame 1191, which is 1011 frames and no whole number of groups of 12, so the last group is
    // short.
    const Row rows[] = {
        {"the whole timeline in 4 parts", "", 4, 1500},
        {"a range in 3 parts, a key frame every 12", " --range 7.2:47.64 --keyint 12", 3, 1011},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The parts go to a folder whose name a shell must be given in quotes.
        const std::string farm = dir.Path(std::string("farm out's ") + std::to_string(row.chunks));
        // The chunk count differs between the rows, so each row has its own folder and the check
        // for leftovers at the end sees only that row's files.
        fs::create_directory(farm);
        const std::string single = dir.Path("single.mp4"), joined = farm + "/joined.mp4";
        // The single render needs its key frames where the parts have theirs, or the encoded
        // pictures would differ. The first row names no interval, so the single render is told 25
        // while the plan keeps its default; the second row passes 12 to both.
        const std::string keyint =
            std::string(row.options).find("--keyint") == std::string::npos ? " --keyint 25" : "";
        const auto one =
            zmtest::RunZmhostIn(dir, "render " + Quote(project) + " -o " + Quote(single) +
                                         " --size " + kSize + row.options + keyint + " --quiet");
        ASSERT_EQ(one.code, 0) << one.err;

        const auto planned = zmtest::RunZmhostIn(
            dir, "render " + Quote(project) + " -o " + Quote(joined) + " --size " + kSize +
                     row.options + " --chunks " + std::to_string(row.chunks) + " --plan");
        ASSERT_EQ(planned.code, 0) << planned.err;
        std::vector<std::string> lines = Lines(planned.out);
        // One line for the audio, one for each video part and one for the join: 4 chunks make 6
        // lines.
        ASSERT_EQ(lines.size(), std::size_t(row.chunks) + 2) << planned.out;
        // The join reads what the other commands write, so it must not be among the lines that run
        // at the same time.
        const std::string join = lines.back();
        lines.pop_back();
        // The audio part comes first in the plan, and every line after it is a video part.
        for (std::size_t k = 0; k < lines.size(); ++k)
            EXPECT_NE(lines[k].find(k == 0 ? "--audio-only" : "--video-only"), std::string::npos)
                << lines[k];
        EXPECT_NE(join.find(" join "), std::string::npos) << join;
        {
            // The block closes the stream, and so flushes the file, before parallel reads it.
            std::ofstream renders(dir.Path("renders.txt"));
            for (const std::string& line : lines) renders << line << "\n";
        }
        // parallel runs each input line as a shell command, which puts the quoting of the paths to
        // use. There are as many jobs as lines, so the parts render side by side and none can
        // count on another being done. With --halt now,fail=1 the first failure stops the rest and
        // gives a non-zero status.
        const std::string run = "cd " + Quote(dir.Root()) +
                                " && parallel --will-cite --halt now,fail=1 -j " +
                                std::to_string(lines.size()) + " < renders.txt >parallel.log 2>&1";
        ASSERT_EQ(std::system(run.c_str()), 0) << zmtest::Slurp(dir.Path("parallel.log"));
        // Unlike the renders, the join runs without a cd, so the paths in its line have to work
        // from the test process's own directory.
        const std::string joinRun = join + " >" + Quote(dir.Path("join.log")) + " 2>&1";
        ASSERT_EQ(std::system(joinRun.c_str()), 0) << zmtest::Slurp(dir.Path("join.log"));

        const std::string sums = FrameSums(single, "v");
        std::size_t frames = 0;
        EXPECT_GT(DistinctSums(sums, &frames), 100u);  // the frames change: not a blank movie
        EXPECT_EQ(frames, row.frames);
        EXPECT_EQ(sums, FrameSums(joined, "v"));
        EXPECT_EQ(FrameSums(single, "a"), FrameSums(joined, "a"));
        const std::vector<std::int16_t> pcm = cli::DecodePcm(single);
        // A frame at 25 fps lasts 44100 / 25 = 1764 samples, times 2 for the channels. For 1500
        // frames more than 5027400 values are wanted, so the comparison below cannot pass on two
        // empty or short decodes.
        EXPECT_GT(pcm.size(), std::size_t(row.frames * 1764 * 2 * 95 / 100));
        EXPECT_TRUE(pcm == cli::DecodePcm(joined)) << "the joined file's samples differ";
        EXPECT_TRUE(zmtest::LeftoverTemporaries(farm).empty());
    }
}

// Renders two video parts and an audio part that fit together, then variants that differ from them
// in one respect, and checks that the join names that respect. The good set is joined first, which
// shows that the refusals come from the variants and not from the set itself.
TEST(ZmhostRenderJoin, JoinRefusesPartsThatDoNotFit) {
    zmtest::TempRegistry registry;
    zmtest::TempDir dir;
    ASSERT_EQ(zmtest::RunZmhostIn(dir, "register").code, 0);
    std::string why;
    const std::string clip = dir.Path("clip.mp4");
    ASSERT_TRUE(cli::Ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip},
        &why))
        << why;
    const std::string project = dir.Path("p.zmp"), other = dir.Path("other.zmp");
    // The other project begins with the same clip, so its frames from 2 to 4 s have the same
    // range, size and source. The extra title after them makes it a different project all the
    // same.
    for (const std::string& args :
         {"project create " + Quote(project), "project add " + Quote(project) + " " + Quote(clip),
          "project create " + Quote(other), "project add " + Quote(other) + " " + Quote(clip),
          "project add " + Quote(other) + " --title Extra --length 1"}) {
        const auto r = zmtest::RunZmhostIn(dir, args);
        ASSERT_EQ(r.code, 0) << args << ": " << r.err;
    }
    // Two parts of 2 s and the audio, and parts that look like them but do not fit.
    auto render = [&](const std::string& from, const std::string& name, const std::string& opts) {
        const auto r =
            zmtest::RunZmhostIn(dir, "render " + Quote(from) + " -o " + Quote(dir.Path(name)) +
                                         " " + opts + " --keyint 25 --quiet");
        // An ASSERT would only leave the lambda, so failures are gathered here and checked once
        // after all the files are made.
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    };
    // At 25 fps the two parts hold frames 0-50 and 50-100, and both start on a key frame.
    render(project, "p1.mp4", "--range 0:2 --size 96x64 --video-only");
    render(project, "p2.mp4", "--range 2:4 --size 96x64 --video-only");
    render(project, "a.mp4", "--range 0:4 --size 96x64 --audio-only");
    render(project, "p2-large.mp4", "--range 2:4 --size 128x96 --video-only");
    render(other, "p2-other.mp4", "--range 2:4 --size 96x64 --video-only");
    // 2.4 s is frame 60, which is no multiple of 25. After p1.mp4 this part leaves frames 50-60
    // uncovered; after p1-long.mp4, which ends at frame 60, there is no gap and only the key frame
    // rule is broken.
    render(project, "p2-late.mp4", "--range 2.4:4 --size 96x64 --video-only");
    render(project, "p1-long.mp4", "--range 0:2.4 --size 96x64 --video-only");
    // Rendered without a range or a single-stream option, so it is a movie in its own right and
    // not a part.
    render(project, "whole.mp4", "--size 96x64");
    // The second part coded again by another program, with its note kept.
    ASSERT_TRUE(cli::Ffmpeg({"-i", dir.Path("p2.mp4"), "-c:v", "libx264", "-preset", "medium",
                             dir.Path("p2-recoded.mp4")},
                            &why))
        << why;
    // The second part with its index moved to the front, so that a cut leaves the index whole.
    ASSERT_TRUE(cli::Ffmpeg(
        {"-i", dir.Path("p2.mp4"), "-c", "copy", "-movflags", "+faststart", dir.Path("p2-fs.mp4")},
        &why))
        << why;
    {
        const std::string bytes = zmtest::Slurp(dir.Path("p2-fs.mp4"));
        // Ten bytes less shorten the last packet's data while the index in front still describes
        // it, so the file opens and the damage shows only when the packets are read. The part has
        // 2 s * 25 = 50 packets, hence the "packet 50" expected below.
        std::ofstream(dir.Path("p2-fs-cut.mp4"), std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size() - 10));
    }
    {
        const std::string bytes = zmtest::Slurp(dir.Path("p2.mp4"));
        // Here the index is at the end of the file, so half of the bytes leave none and the file
        // cannot be opened as MP4 at all.
        std::ofstream(dir.Path("p2-cut.mp4"), std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size() / 2));
    }
    // HasFailure, not HasFatalFailure, because the render lambda reports with EXPECT.
    if (HasFailure()) return;

    // The parts by name in the test's folder.
    auto join = [&](const std::string& out, const std::string& names) {
        std::string args = "join " + Quote(dir.Path(out));
        std::size_t at = 0;
        while (at < names.size()) {
            // For the last name find returns npos, and min turns that into the end of the string;
            // at then passes the size and the loop ends. In "p1.mp4 a.mp4" the names end at 6 and
            // 12. Names are split at each space, so none may contain one.
            const std::size_t space = std::min(names.find(' ', at), names.size());
            args += " " + Quote(dir.Path(names.substr(at, space - at)));
            at = space + 1;
        }
        return zmtest::RunZmhostIn(dir, args);
    };
    // In any order, and with a part whose index was moved (its packets are the same).
    const auto ok = join("good.mp4", "p2-fs.mp4 a.mp4 p1.mp4");
    EXPECT_EQ(ok.code, 0) << ok.err;

    struct Row {
        const char* name;
        const char* parts;
        const char* says;
    };
    const Row rows[] = {
        {"a missing part", "p1.mp4 a.mp4",
         "frames 50-100 (2.000-4.000 s) of the render: a part is missing"},
        {"a part that is not there", "p1.mp4 p2-gone.mp4 a.mp4", "p2-gone.mp4: no such file"},
        {"a truncated part", "p1.mp4 p2-cut.mp4 a.mp4", "p2-cut.mp4: not a complete MP4 file"},
        {"another frame size", "p1.mp4 p2-large.mp4 a.mp4",
         "its frame size: 96x64 here, 128x96 there"},
        {"a part cut short after its index", "p1.mp4 p2-fs-cut.mp4 a.mp4",
         "p2-fs-cut.mp4: damaged: packet 50 is marked corrupt"},
        {"other encoder settings", "p1.mp4 p2-recoded.mp4 a.mp4",
         "p1.mp4 in its encoder's settings"},
        {"another project", "p1.mp4 p2-other.mp4 a.mp4",
         "p2-other.mp4 was rendered from another project"},
        {"a gap between parts", "p1.mp4 p2-late.mp4 a.mp4",
         "frames 50-60 (2.000-2.400 s) of the render: a part is missing"},
        {"a part starting between key frames", "p1-long.mp4 p2-late.mp4 a.mp4",
         "p2-late.mp4 starts at frame 60, not on a key frame of the whole render (every 25 frames "
         "from frame 0)"},
        {"a part given twice", "p1.mp4 p2.mp4 p2.mp4 a.mp4",
         "p2.mp4 holds frames 50-100 (2.000-4.000 s), which another part holds too"},
        {"no audio part", "p1.mp4 p2.mp4", "no audio part among the parts given"},
        {"a movie that is no part", "p1.mp4 p2.mp4 whole.mp4",
         "whole.mp4: not a part of a split render"},
        {"a file that is not a movie", "p1.mp4 p.zmp a.mp4", "p.zmp: not a complete MP4 file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = join("out.mp4", row.parts);
        // Parts that are refused give exit code 1; the code for a wrong command line is 2, as the
        // next test checks.
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.ErrLines(), 1) << r.err;
        // All rows use the same output name, so a refused join that left a file behind would show
        // here.
        EXPECT_FALSE(fs::exists(dir.Path("out.mp4")));
    }
    EXPECT_TRUE(zmtest::LeftoverTemporaries(dir.Root()).empty());
}

// Neither the project nor the parts named here exist in the new folder, and nothing is registered.
// The options must therefore be refused before any file is opened, or the message and the exit
// code would be those of a missing file.
TEST(ZmhostRenderJoin, SplitOptionsThatCannotWorkAreUsageErrors) {
    zmtest::TempDir dir;
    struct Row {
        const char* args;
        const char* says;
    };
    const Row rows[] = {
        {"render p.zmp -o x.mp4 --chunks 4", "--chunks needs --plan"},
        {"render p.zmp -o x.mp4 --plan", "--plan needs --chunks N"},
        {"render p.zmp -o x.wav --chunks 2 --plan", "are for .mp4 output"},
        {"render p.zmp -o x.mp4 --video-only --audio-only --keyint 5", "exclude each other"},
        {"render p.zmp -o x.mp4 --keyint 0", "--keyint wants a whole number from 1 to"},
        {"render p.zmp -o x.mp4 --chunks 2x --plan", "--chunks wants a whole number"},
        {"join out.wav a.mp4", "the joined movie is an .mp4 file"},
        {"join out.mp4", "needs OUT.mp4 and the parts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const auto r = zmtest::RunZmhostIn(dir, row.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
}

// Calls the splitter directly. Ranges are half-open, so each part ends on the frame where the next
// begins, and together they cover the whole range once.
TEST(RenderPlan, PartsStartOnKeyFramesAndShareTheGroupsEvenly) {
    using zmhost::FrameRange;
    struct Row {
        const char* name;
        FrameRange whole;
        // The number of chunks is an upper limit: a part cannot be smaller than one key frame
        // group.
        int keyInterval, chunks;
        std::vector<FrameRange> parts;
    };
    // Key frames are counted from the first frame of the range, not from frame 0. From 180 to 1191
    // with 12 a group there are 85 groups, the last of 3 frames; the parts take 28, 28 and 29, so
    // they start at 180, 180 + 336 = 516 and 852. Likewise 1513 frames make 61 groups of 25,
    // shared as 15, 15, 15 and 16. Thirty frames make two groups and so two parts, and an empty
    // range makes none.
    const Row rows[] = {
        {"even", {0, 100}, 25, 4, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
        {"last group short", {0, 1513}, 25, 4, {{0, 375}, {375, 750}, {750, 1125}, {1125, 1513}}},
        {"groups do not divide", {0, 125}, 25, 2, {{0, 50}, {50, 125}}},
        {"from a later frame", {180, 1191}, 12, 3, {{180, 516}, {516, 852}, {852, 1191}}},
        {"fewer groups than parts", {0, 30}, 25, 4, {{0, 25}, {25, 30}}},
        {"one part", {10, 20}, 25, 1, {{10, 20}}},
        {"empty", {5, 5}, 25, 3, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zmhost::SplitOnKeyFrames(row.whole, row.keyInterval, row.chunks), row.parts);
    }
}

TEST(RenderPlan, ShellWordsReachTheProgramUnchanged) {
    zmtest::TempDir dir;
    // These hold characters the shell would split on, expand, or take as syntax if they were left
    // bare.
    const std::vector<std::string> words = {
        "plain/path-1.mp4", "with space", "it's",  "'",   "$HOME",     "`id`",        "a\"b",
        "semi;colon",       "star*",      "~user", "x=1", "new\nline", "back\\slash", "",
    };
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        // printf %s copies its argument without reading escapes in it or adding a newline, so the
        // file holds exactly what the shell passed on.
        const std::string command =
            "printf %s " + zmhost::ShellWord(word) + " >" + Quote(dir.Path("word"));
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(zmtest::Slurp(dir.Path("word")), word);
    }
    // The loop would accept needless quotes as well, so the bare form of a plain word is checked
    // separately.
    EXPECT_EQ(zmhost::ShellWord("plain/path-1.mp4"), "plain/path-1.mp4");
}

// Formats a note, parses it back and compares the fields, then feeds the parser near misses. A
// note has to match as a whole, since other programs may leave any comment in a file.
TEST(RenderPlan, PartNotesReadBackAndOtherTextIsNoNote) {
    zmhost::PartNote note;
    note.kind = zmhost::PartNote::Kind::Audio;
    note.frames = {375, 1513};
    note.rateNum = 30000;
    note.rateDen = 1001;
    note.keyInterval = 12;
    note.project = "0123456789abcdef";
    const std::string text = zmhost::FormatPartNote(note);
    zmhost::PartNote back;
    ASSERT_TRUE(zmhost::ParsePartNote(text, &back)) << text;
    EXPECT_EQ(back.kind, note.kind);
    EXPECT_EQ(back.frames, note.frames);
    EXPECT_EQ(back.rateNum, 30000);
    EXPECT_EQ(back.rateDen, 1001);
    EXPECT_EQ(back.keyInterval, 12);
    EXPECT_EQ(back.project, note.project);
    std::string changed = text;
    // Same length, but the range now ends before it starts, so the text has the right form and
    // only its values are wrong. This relies on the note writing the range as first-end.
    changed.replace(changed.find("375-1513"), 8, "1513-375");
    // Besides empty and foreign text, a valid note with something after it and one that lacks its
    // last character must fail too.
    for (const std::string& bad : {std::string(), std::string("a comment"), text + " more",
                                   text.substr(0, text.size() - 1), changed})
        EXPECT_FALSE(zmhost::ParsePartNote(bad, &back)) << bad;
}
