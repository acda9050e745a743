// zmhost join: makes one movie of the parts of a split render (`zmhost render --plan`), the
// packets copied as they are.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/Commands.h"
#include "host/HostSupport.h"
#include "host/RenderOutput.h"
#include "host/RenderPlan.h"
#include "platform/writers/MovieJoin.h"

namespace zmhost {

// Command-line paths become one OUT and a list of parts, which ReadParts turns into Part records
// and CheckFit measures against each other, sorting the video parts into timeline order on the
// way. An output is created only after both succeed; it is filled under a temporary name and then
// committed, so parts that are refused leave OUT untouched. The audio part's note is the shared
// yardstick: its range, rate and key frame interval stand for the whole render. Argument errors
// end with status 2 and later failures with 1, as the usage text promises, so the two must change
// together.
const char kJoinUsage[] =
    "usage: zmhost join OUT.mp4 PART.mp4...\n"
    "\n"
    "Joins the parts of a split render (see `zmhost render --chunks N --plan`) into OUT: the\n"
    "video parts one after another and the audio part's audio, as they were coded, so OUT holds\n"
    "the frames and samples of one render of the whole range with the same options. The parts\n"
    "may be given in any order; each says in its comment which frames it holds. The join\n"
    "refuses, with one line saying why, parts that do not fit together: a missing or damaged\n"
    "part, frames that no part holds or two parts hold, parts of another project, size, frame\n"
    "rate or coding, a part that does not start on a key frame of the whole render.\n"
    "OUT appears under its name only when it is complete.\n"
    "Exit status: 0 when OUT was written; 1 when the parts do not fit or OUT cannot be written;\n"
    "2 for a usage error.\n";

namespace {

// One input file: the path as given, what the container holds, and the note parsed from the
// container's comment. ReadParts fills all three before a Part reaches CheckFit.
struct Part {
    std::string path;
    platform::MovieFacts facts;
    PartNote note;
};

// The range is half open: r.end is the first frame after it. Times are frame * rateDen / rateNum,
// so at 30000/1001 the range {300, 600} gives "frames 300-600 (10.010-20.020 s)".
std::string FramesText(FrameRange r, const PartNote& n) {
    char text[128];
    const double perFrame = double(n.rateDen) / double(n.rateNum);
    std::snprintf(text, sizeof text, "frames %lld-%lld (%.3f-%.3f s)",
                  static_cast<long long>(r.first), static_cast<long long>(r.end),
                  double(r.first) * perFrame, double(r.end) * perFrame);
    return text;
}

// Reads every part and checks that each is what its note says; false, reported, otherwise.
bool ReadParts(const std::vector<std::string>& paths, std::vector<Part>* video, Part* audio) {
    const char* cmd = "join";
    bool haveAudio = false;
    for (const std::string& path : paths) {
        Part p;
        p.path = path;
        std::string error;
        if (!platform::ReadMovieFacts(path, &p.facts, &error)) {
            ReportError(cmd, error);
            return false;
        }
        if (!ParsePartNote(p.facts.comment, &p.note)) {
            ReportError(cmd, path +
                                 ": not a part of a split render (it carries no part note: "
                                 "render the parts from `zmhost render --chunks N --plan`)");
            return false;
        }
        // The note's kind decides which stream must be there; the other kind, or a stream of any
        // further type, makes the part unfit.
        const bool isVideo = p.note.kind == PartNote::Kind::Video;
        const platform::MovieStreamFacts& stream = isVideo ? p.facts.video : p.facts.audio;
        const platform::MovieStreamFacts& other = isVideo ? p.facts.audio : p.facts.video;
        if (!stream.present || other.present || p.facts.otherStreams != 0) {
            ReportError(cmd, path + ": a " + (isVideo ? "video" : "audio") +
                                 " part must hold one " + (isVideo ? "video" : "audio") +
                                 " stream and nothing else");
            return false;
        }
        const std::int64_t frames = p.note.frames.end - p.note.frames.first;
        // One packet is one frame, so the count must match exactly: a note of frames 300-600 needs
        // 300 packets, and 299 is refused.
        if (isVideo && stream.packets != frames) {
            ReportError(cmd, path + ": damaged: it holds " + std::to_string(stream.packets) +
                                 " frames, its note says " + std::to_string(frames));
            return false;
        }
        // In OUT this frame follows another part's last frame, so it must decode without any frame
        // before it.
        if (isVideo && !stream.startsWithKeyFrame) {
            ReportError(cmd, path + ": damaged: its first frame is not a key frame");
            return false;
        }
        // The audio lasts the part's frames, give or take the last coded block.
        const double seconds = double(frames) * p.note.rateDen / p.note.rateNum;
        // For 300 frames at 30/1 the note says 10 s, so the audio must last more than 9.5 s. The
        // negated comparison also refuses a length that is not a number.
        if (!isVideo && !(stream.seconds > seconds - 0.5)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": damaged: its audio lasts %.3f s, its note says %.3f s", stream.seconds,
                          seconds);
            ReportError(cmd, path + text);
            return false;
        }
        if (isVideo) {
            // p is moved from here on; messages below use path, which is still whole.
            video->push_back(std::move(p));
        } else if (haveAudio) {
            ReportError(cmd, path + " and " + audio->path +
                                 " are both audio parts: a split render has one");
            return false;
        } else {
            *audio = std::move(p);
            haveAudio = true;
        }
    }
    if (video->empty()) {
        ReportError(cmd, "no video part among the parts given");
        return false;
    }
    // Without the audio part CheckFit would have no note describing the whole render.
    if (!haveAudio) {
        ReportError(cmd,
                    "no audio part among the parts given (the plan's --audio-only render): "
                    "each part's own audio would not join without a seam");
        return false;
    }
    return true;
}

// Checks that the parts belong to one render and tile its frames; false, reported, otherwise.
bool CheckFit(std::vector<Part>& video, const Part& audio) {
    const char* cmd = "join";
    // The audio part is rendered in one piece over the full range, so the video parts are compared
    // with its note and not with one another.
    const PartNote& whole = audio.note;
    for (const Part& p : video) {
        std::string why;
        // The first mismatch found is the one reported. Frame rates are compared by
        // cross-multiplying in 64 bits, so 30/1 and 60/2 count as equal and no rounding is
        // involved.
        if (p.note.project != whole.project)
            why = "was rendered from another project (or another version of it) than";
        else if (std::int64_t(p.note.rateNum) * whole.rateDen !=
                 std::int64_t(whole.rateNum) * p.note.rateDen)
            why = "was rendered at another frame rate than";
        else if (p.note.keyInterval != whole.keyInterval)
            why = "was rendered with another key frame interval than";
        if (!why.empty()) {
            ReportError(cmd, p.path + " " + why + " " + audio.path);
            return false;
        }
        // An empty string means no difference. The reference is the first video part in
        // command-line order, since sorting comes later.
        const std::string differs =
            platform::CodingDifference(video.front().facts.video, p.facts.video);
        if (!differs.empty()) {
            ReportError(cmd, p.path + " differs from " + video.front().path + " in " + differs);
            return false;
        }
    }
    // This reorders the caller's vector, and RunJoin takes the join order from it. Parts with the
    // same first frame keep their command-line order.
    std::stable_sort(video.begin(), video.end(), [](const Part& a, const Part& b) {
        return a.note.frames.first < b.note.frames.first;
    });
    // The first frame not yet covered. For a render of 0-900 in three equal parts it goes 0, 300,
    // 600, 900; a gap, an overlap or a wrong end shows as a mismatch with it.
    std::int64_t at = whole.frames.first;
    for (const Part& p : video) {
        const FrameRange r = p.note.frames;
        // With parts 0-300 and 600-900, at is 300 when the second comes up, and frames 300-600 are
        // reported missing.
        if (r.first > at) {
            ReportError(cmd, "no part holds " + FramesText({at, r.first}, whole) +
                                 " of the render: a part is missing");
            return false;
        }
        // The reported range stops at whichever ends first: after 0-300, a part 200-400 is
        // reported for 200-300, but a part 200-250 for 200-250.
        if (r.first < at) {
            ReportError(cmd, p.path + " holds " +
                                 FramesText({r.first, std::min(at, r.end)}, whole) +
                                 ", which another part holds too");
            return false;
        }
        // Key frames are counted from the render's first frame, not from zero. With a render from
        // frame 100 and an interval of 30, a part may start at 160 (60 % 30 is 0) but not at 170
        // (70 % 30 is 10).
        if ((r.first - whole.frames.first) % whole.keyInterval != 0) {
            ReportError(cmd, p.path + " starts at frame " + std::to_string(r.first) +
                                 ", not on a key frame of the whole render (every " +
                                 std::to_string(whole.keyInterval) + " frames from frame " +
                                 std::to_string(whole.frames.first) + ")");
            return false;
        }
        at = r.end;
    }
    // The loop only sees gaps in front of a part, so a missing last part is caught here.
    if (at < whole.frames.end) {
        ReportError(cmd, "no part holds " + FramesText({at, whole.frames.end}, whole) +
                             " of the render: a part is missing");
        return false;
    }
    // The parts tile without overlap by now, so the last one in sorted order is the one that runs
    // over.
    if (at > whole.frames.end) {
        ReportError(cmd, video.back().path + " holds " + FramesText({whole.frames.end, at}, whole) +
                             ", past the end of the audio part " + audio.path);
        return false;
    }
    return true;
}

// Compares the files themselves, not the spelling of the paths, so a link or a relative path to a
// part is recognised. An error, such as OUT not existing yet, gives false and no exception.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

int RunJoin(const Args& args) {
    const char* cmd = "join";
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        // A lone "-" is not an option and goes on as a path.
        if (a.size() > 1 && a[0] == '-') {
            ReportError(cmd, "unknown option '" + a + "' (see --help)");
            return 2;
        }
        paths.push_back(a);
    }
    if (paths.size() < 2) {
        ReportError(cmd, "needs OUT.mp4 and the parts (see --help)");
        return 2;
    }
    // Copied before the erase, which leaves only the parts in paths.
    const std::string out = paths.front();
    paths.erase(paths.begin());
    OutputKind kind;
    if (!OutputKindOf(out, &kind) || kind != OutputKind::Mp4) {
        ReportError(cmd, out + ": the joined movie is an .mp4 file");
        return 2;
    }
    // Checked before anything is written, as committing OUT over a part would replace one of the
    // inputs.
    for (const std::string& p : paths)
        if (SameFile(out, p)) {
            ReportError(cmd, out + " is one of the parts: the join writes a new file");
            return 2;
        }
    std::vector<Part> video;
    Part audio;
    // The order matters: CheckFit uses the first video part and the audio note, which ReadParts
    // guarantees only when it returns true.
    if (!ReadParts(paths, &video, &audio) || !CheckFit(video, audio)) return 1;

    PendingOutput pending;
    std::string error;
    if (!pending.Create(out, false, &error)) {
        ReportError(cmd, error);
        return 1;
    }
    // CheckFit has sorted video, so this is timeline order whatever order the arguments had.
    std::vector<std::string> order;
    for (const Part& p : video) order.push_back(p.path);
    if (!platform::JoinMovies(pending.TempPath(), order, audio.note.rateNum, audio.note.rateDen,
                              audio.path, &error)) {
        ReportError(cmd, error);
        return 1;
    }
    // OUT gets its name only here; each failure above returns before this point.
    if (!pending.Commit(&error)) {
        ReportError(cmd, error);
        return 1;
    }
    const FrameRange r = audio.note.frames;
    // CheckFit found no coding difference between the video parts, so the first one describes them
    // all.
    const platform::MovieStreamFacts& v = video.front().facts.video;
    std::printf("wrote %s: %zu video part%s and the audio part: %s %dx%d, %lld frames + %s\n",
                out.c_str(), video.size(), video.size() == 1 ? "" : "s", v.codec.c_str(), v.width,
                v.height, static_cast<long long>(r.end - r.first), audio.facts.audio.codec.c_str());
    std::fflush(stdout);
    return 0;
}

const Command kJoinCommand = {"join", "join the parts of a split render into one movie", kJoinUsage,
                              &RunJoin};

}  // namespace zmhost
