// A render split into parts that other machines run: where the parts start and end (on key
// frames of the whole render), the commands that make them and the one that joins them, and
// the note each part carries so that the join can place it and check that it belongs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Project.h"
#include "host/Timeline.h"

namespace zmhost {

// Frames [first, end) of the timeline's span grid.
struct FrameRange {
    std::int64_t first = 0, end = 0;
    bool operator==(const FrameRange&) const = default;
};

// Splits frames [first, end) into at most `chunks` consecutive ranges of whole groups of
// keyInterval frames (counted from `first`; only the last range may end inside a group), the
// groups shared out as evenly as the count allows. Fewer ranges when there are fewer groups.
std::vector<FrameRange> SplitOnKeyFrames(FrameRange whole, int keyInterval, int chunks);

// WORD as one word of a POSIX shell command: as it is when it holds only characters that no
// shell gives a meaning of its own, else in single quotes (a quote inside as '\'').
std::string ShellWord(const std::string& word);

// What a part of a split render records in its comment.
struct PartNote {
    enum class Kind { Video, Audio };
    Kind kind = Kind::Video;
    FrameRange frames;             // the frames it holds (its audio: of these frames)
    int rateNum = 0, rateDen = 1;  // frames per second
    int keyInterval = 0;           // its key frames, every so many frames from its first
    std::string project;           // the project file's digest, 16 hexadecimal digits
};
std::string FormatPartNote(const PartNote& note);
// False when TEXT is not a part note (another comment, a damaged one).
bool ParsePartNote(const std::string& text, PartNote* note);

// The digest of a file's bytes (64-bit FNV-1a as 16 hexadecimal digits); "" when it cannot
// be read.
std::string FileDigest(const std::string& path);

// The frames a render of `settings` covers, from the project's timeline. False, with *error,
// when the range is empty or does not start on the span grid.
bool RangeFrames(Project& project, const RenderSettings& settings,
                 const std::vector<LoadFailure>& failedToLoad, FrameRange* frames,
                 double* endSeconds, std::string* error);

struct RenderPlan {
    std::string program;  // zmhost, as the commands call it
    std::string project;  // the project file
    std::string out;      // the joined movie
    RenderSettings settings;
    FrameRange frames;        // the frames of the whole render
    double endSeconds = 0.0;  // where the whole render ends (the last part ends there)
    int chunks = 1;
};

// The plan's command lines: one render of the audio of the whole range, one render per video
// part, and the join; every path as one shell word.
std::vector<std::string> RenderPlanLines(const RenderPlan& plan);

// A time on the span grid as the shortest decimal that means frame n again.
std::string GridTimeText(std::int64_t n, double span);

// `zmhost render --chunks N --plan`: the plan's lines on standard output, with the range's
// frames from the project (a note on standard error when it holds fewer key frame groups than
// N); the exit status.
int PrintRenderPlan(Project& project, const std::string& projectPath, const std::string& out,
                    RenderSettings settings, int chunks, const std::vector<LoadFailure>& failed);

// Sets settings->comment to the note of a --video-only or --audio-only part of the project's
// render; false, reported, when its frames cannot be placed or the project file read.
bool NoteRenderPart(Project& project, const std::string& projectPath,
                    const std::vector<LoadFailure>& failed, RenderSettings* settings);

}  // namespace zmhost
