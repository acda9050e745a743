// Splitting a render into parts on key frames, the plan's command lines and the parts' notes.
#include "host/RenderPlan.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/HostSupport.h"
#include "host/RenderOutput.h"

namespace zmhost {

namespace fs = std::filesystem;

// One render is cut here into command lines that can run separately, and each part gets a note
// that says which frames it holds. PrintRenderPlan takes the frames from RangeFrames, and
// RenderPlanLines shares them out with SplitOnKeyFrames and writes the commands. For a part's own
// render, NoteRenderPart works out its frames by the same RangeFrames and leaves the text of
// FormatPartNote in the settings' comment; ParsePartNote reads such a text back. The scheme rests
// on frame numbers surviving the trip through printed times, which GridTimeText checks. The
// functions keep no state between calls.
std::vector<FrameRange> SplitOnKeyFrames(FrameRange whole, int keyInterval, int chunks) {
    std::vector<FrameRange> out;
    const std::int64_t frames = whole.end - whole.first;
    if (frames <= 0 || keyInterval <= 0 || chunks <= 0) return out;
    // Rounded up, so a short group at the end counts as one: 250 frames with a key frame every 100
    // make 3 groups.
    const std::int64_t groups = (frames + keyInterval - 1) / keyInterval;
    const std::int64_t n = std::min<std::int64_t>(chunks, groups);
    for (std::int64_t k = 0; k < n; ++k) {
        // Part k takes groups [k*groups/n, (k+1)*groups/n): sizes differ by one group at most.
        const std::int64_t g0 = k * groups / n, g1 = (k + 1) * groups / n;
        // Only the last range can reach past the end, and it is cut there: 250 frames in groups of
        // 100 and 2 parts give [0, 100) and [100, 250).
        out.push_back(
            {whole.first + g0 * keyInterval, std::min(whole.end, whole.first + g1 * keyInterval)});
    }
    return out;
}

std::string ShellWord(const std::string& word) {
    // An empty word is not plain: it must become '' or it would vanish from the command line.
    bool plain = !word.empty();
    for (char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/' ||
                          c == ':' || c == ',' || c == '+' || c == '@' || c == '%';
        if (!safe) plain = false;
    }
    // A leading '-' would read as an option to some programs but not to a shell; '~' and '='
    // are left quoted (tilde and assignment expansion).
    if (plain) return word;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace {

// Written and recognised through this one constant; with a different text, notes in parts already
// rendered would no longer be recognised.
constexpr char kNotePrefix[] = "zmhost split render part: ";

}  // namespace

// The wording is also the pattern that ParsePartNote scans, so the two must change together. A
// project digest of 16 digits leaves the text well within the buffer.
std::string FormatPartNote(const PartNote& n) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s%s frames %" PRId64 "-%" PRId64
                  " at %d/%d fps, key frame every %d, project %s",
                  kNotePrefix, n.kind == PartNote::Kind::Video ? "video" : "audio", n.frames.first,
                  n.frames.end, n.rateNum, n.rateDen, n.keyInterval, n.project.c_str());
    return text;
}

// *n is written only after every check has passed, so a false result leaves the caller's note as
// it was.
bool ParsePartNote(const std::string& text, PartNote* n) {
    const std::string prefix = kNotePrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    char kind[8] = {}, project[17] = {};
    long long first = 0, end = 0;
    int num = 0, den = 0, key = 0, used = 0;
    // The widths 7 and 16 leave room for the terminating zero in the two arrays. %n stores how far
    // the scan came and is not counted, so a full match returns 7.
    if (std::sscanf(text.c_str() + prefix.size(),
                    "%7s frames %lld-%lld at %d/%d fps, key frame every %d, project %16[0-9a-f]%n",
                    kind, &first, &end, &num, &den, &key, project, &used) != 7)
        return false;
    // The scan must end exactly where the text does; anything after the digest makes the note
    // invalid.
    if (prefix.size() + std::size_t(used) != text.size()) return false;
    const std::string k = kind;
    // The scan also accepts other words, empty or reversed ranges and digests shorter than 16
    // digits; these tests turn them away.
    if ((k != "video" && k != "audio") || first < 0 || end <= first || num <= 0 || den <= 0 ||
        key <= 0 || std::string(project).size() != 16)
        return false;
    n->kind = k == "video" ? PartNote::Kind::Video : PartNote::Kind::Audio;
    n->frames = {first, end};
    n->rateNum = num;
    n->rateDen = den;
    n->keyInterval = key;
    n->project = project;
    return true;
}

std::string FileDigest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    // An empty file leaves this start value as its digest, so it still differs from the "" of a
    // file that cannot be read.
    std::uint64_t h = 0xcbf29ce484222325ull;
    char buf[65536];
    // The last read usually comes up short and sets the end and fail flags, but gcount still tells
    // how many bytes arrived, so they are hashed before the loop ends.
    while (in) {
        in.read(buf, sizeof buf);
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // Without the cast a byte from 0x80 up could be sign-extended, which would change the
            // upper bits and make the digest depend on whether char is signed.
            h ^= std::uint8_t(buf[i]);
            h *= 0x100000001b3ull;
        }
    }
    // Reaching the end is normal, but a read error must not pass off the digest of half a file as
    // that of the whole.
    if (in.bad()) return "";
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

bool RangeFrames(Project& project, const RenderSettings& settings,
                 const std::vector<LoadFailure>& failedToLoad, FrameRange* frames,
                 double* endSeconds, std::string* error) {
    // Built only to place the items and measure the range; no item begins rendering.
    Timeline timeline(project, settings, failedToLoad);
    const std::int64_t spans = timeline.SpanCount();
    if (spans <= 0) {
        *error = "nothing to render: " + timeline.EmptyReason();
        return false;
    }
    std::int64_t first = 0;
    // Only the start has to be on the grid. With a span of 0.04 s, 0.48 s is frame 12 but 0.5 s
    // falls at 12.5 and is refused. The end may lie inside a frame: SpanCount rounds up, and the
    // exact time goes out in *endSeconds.
    if (!SpanGridIndex(timeline.RangeStart(), settings.span, &first)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the range starts at %.6f s, between two frames: a split render's parts "
                      "start on frames (multiples of the span, %.6f s)",
                      timeline.RangeStart(), settings.span);
        *error = text;
        return false;
    }
    *frames = {first, first + spans};
    *endSeconds = timeline.RangeEnd();
    return true;
}

// Tries more and more digits until SpanGridIndex gives n back. At 1/30 s a span, frame 100 as
// 3.33333 is 0.0001 of a frame off, more than the index tolerates, so it gets more digits.
// Seventeen digits reproduce the double itself, which makes them the last resort.
std::string GridTimeText(std::int64_t n, double span) {
    const double t = double(n) * span;
    char text[64];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, t);
        std::int64_t back = -1;
        if (SpanGridIndex(std::strtod(text, nullptr), span, &back) && back == n) return text;
    }
    return text;
}

namespace {

// The path of the running zmhost, which the plan's commands call.
std::string ProgramPath() {
    std::error_code ec;
    // Where the link cannot be read, the bare name is left for the shell to look up.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("zmhost") : self.string();
}

// Relative paths would mean something else to a command started in another folder. The "." and
// ".." steps are removed from the text without looking at the disk.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The shortest decimal that reads back as exactly this number.
std::string ExactText(double v) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    return std::string(text, r.ptr);
}

}  // namespace

// The result is the audio line, one line per video part and the join line last, so two lines more
// than there are parts. PrintRenderPlan counts the parts from that.
std::vector<std::string> RenderPlanLines(const RenderPlan& plan) {
    const RenderSettings& s = plan.settings;
    const std::vector<FrameRange> parts = SplitOnKeyFrames(plan.frames, s.keyInterval, plan.chunks);
    const fs::path out(plan.out);
    // The parts lie beside the joined movie: /out/film.mp4 gives /out/film.part1.mp4 and
    // /out/film.audio.mp4.
    const std::string stem = (out.parent_path() / out.stem()).string();
    // Digits of the highest part number; with 12 parts they are named 01 to 12 and sort in order.
    const int width = int(std::to_string(parts.size()).size());
    const std::string common = " --size " + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + " --audio " +
                               std::to_string(s.sampleRate) + ":" + std::to_string(s.channels) +
                               ":" + std::to_string(s.bits) + " --span " + ExactText(s.span) +
                               " --keyint " + std::to_string(s.keyInterval);
    const std::string render = ShellWord(plan.program) + " render " + ShellWord(plan.project);
    // The last part ends where the whole render does: the end of the timeline (given
    // exactly, since it need not be on the grid) or of the range asked for.
    std::int64_t endIndex = 0;
    // Being near the grid is not enough here: the end must equal the multiple exactly, or the grid
    // text could move it slightly from where the whole render ends.
    const bool endOnGrid = SpanGridIndex(plan.endSeconds, s.span, &endIndex) &&
                           double(endIndex) * s.span == plan.endSeconds;
    const std::string endText =
        endOnGrid ? GridTimeText(endIndex, s.span) : ExactText(plan.endSeconds);
    // A boundary between two parts is printed by the same call for the end of one and the start of
    // the next, so the texts are equal and no frame is lost or made twice.
    auto rangeText = [&](FrameRange r, bool last) {
        return GridTimeText(r.first, s.span) + ":" + (last ? endText : GridTimeText(r.end, s.span));
    };
    // The audio pass plays the whole range, the longest job: it comes first, so that a runner
    // that starts the lines in order starts it first.
    const std::string audio = stem + ".audio.mp4";
    std::vector<std::string> lines;
    lines.push_back(render + " -o " + ShellWord(audio) + " --range " +
                    rangeText(plan.frames, true) + common + " --audio-only --quiet");
    // The join names the parts in time order, with the audio after them.
    std::string join = ShellWord(plan.program) + " join " + ShellWord(plan.out);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        char number[32];
        std::snprintf(number, sizeof number, "%0*zu", width, k + 1);
        const std::string part = stem + ".part" + number + ".mp4";
        lines.push_back(render + " -o " + ShellWord(part) + " --range " +
                        rangeText(parts[k], k + 1 == parts.size()) + common +
                        " --video-only --quiet");
        join += " " + ShellWord(part);
    }
    join += " " + ShellWord(audio);
    lines.push_back(join);
    return lines;
}

int PrintRenderPlan(Project& project, const std::string& projectPath, const std::string& out,
                    RenderSettings settings, int chunks, const std::vector<LoadFailure>& failed) {
    const char* cmd = "render";
    // At 0.04 s a span this gives 25. A span of 2.5 s would round to 0, so the interval is held at
    // 1 or more.
    if (settings.keyInterval <= 0)  // one second of frames
        settings.keyInterval = std::max(1, int(std::lround(1.0 / settings.span)));
    RenderPlan plan;
    std::string error;
    if (!RangeFrames(project, settings, failed, &plan.frames, &plan.endSeconds, &error)) {
        ReportError(cmd, error);
        return 1;
    }
    plan.program = ProgramPath();
    plan.project = Absolute(projectPath);
    plan.out = Absolute(out);
    plan.settings = settings;
    plan.chunks = chunks;
    const std::vector<std::string> lines = RenderPlanLines(plan);
    const std::size_t parts = lines.size() - 2;  // less the audio pass and the join
    // Fewer parts than asked for is only worth a note: the plan is still printed and the status
    // stays 0.
    if (parts < std::size_t(chunks))
        ReportError(cmd, "the range holds " + std::to_string(parts) + " group" +
                             (parts == 1 ? "" : "s") + " of " +
                             std::to_string(settings.keyInterval) +
                             " frames: " + std::to_string(parts) + " video part" +
                             (parts == 1 ? "" : "s") + " instead of " + std::to_string(chunks));
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
}

// The note must be set before the output is opened, as Mp4Output copies the comment into the movie
// settings in its Open.
bool NoteRenderPart(Project& project, const std::string& projectPath,
                    const std::vector<LoadFailure>& failed, RenderSettings* settings) {
    const char* cmd = "render";
    PartNote note;
    double end = 0.0;
    std::string error;
    if (!RangeFrames(project, *settings, failed, &note.frames, &end, &error)) {
        ReportError(cmd, error);
        return false;
    }
    // Whatever is not video-only is noted as audio, so the caller must have chosen one of the two.
    note.kind = settings->videoOnly ? PartNote::Kind::Video : PartNote::Kind::Audio;
    FrameRateOf(settings->span, &note.rateNum, &note.rateDen);
    note.keyInterval = settings->keyInterval;
    note.project = FileDigest(projectPath);
    if (note.project.empty()) {
        ReportError(cmd, projectPath + ": cannot be read");
        return false;
    }
    // Reached only when everything succeeded; on failure the settings keep their old comment.
    settings->comment = FormatPartNote(note);
    return true;
}

}  // namespace zmhost
