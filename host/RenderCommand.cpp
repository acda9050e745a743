// zmhost render: plays a project's timeline into a movie, a video stream, a WAV file or a
// folder of frames.
#include <cstdio>
#include <filesystem>

#include "host/Commands.h"
#include "host/HostSupport.h"
#include "host/ProjectRender.h"
#include "host/RenderPlan.h"

namespace zmhost {

// Turns the arguments of the render command into settings and carries them out. RunRender reads
// the options in one pass, then checks those that depend on each other or on the kind of output,
// and only then loads the project, so that these mistakes are reported without the cost of
// loading. After that it prints the commands of a split render, or renders one part of such a
// render, or renders the whole. Its return value is the exit status, so each early return has to
// tell a usage error (2) from a failure (1).
const char kRenderUsage[] =
    "usage: zmhost render PROJECT -o OUT [--size WxH] [--audio RATE:CHANNELS:BITS]\n"
    "                     [--span SECONDS] [--range FROM:TO] [--keyint FRAMES]\n"
    "                     [--video-only | --audio-only] [--quiet]\n"
    "       zmhost render PROJECT -o OUT.mp4 --chunks N --plan [the options above]\n"
    "\n"
    "Loads the project into new objects and plays its timeline: the video track's items one\n"
    "after another, each for its length, and the audio items from their start offsets, mixed\n"
    "with clipping. Every span gives one frame and its audio. OUT's extension picks the output:\n"
    "  .mp4   H.264 (MPEG-4 Visual where no H.264 encoder exists) and AAC\n"
    "  .y4m   the frames as a YUV4MPEG2 stream (no audio)\n"
    "  .wav   the audio as PCM in the output format\n"
    "  DIR/   a folder of PNG frames (also a name without extension or ending in .png-folder)\n"
    "The output appears under its name only when it is complete.\n"
    "\n"
    "  --size WxH        frame size (default 320x240; even numbers for .mp4)\n"
    "  --audio R:C:B     sample rate, channels, bits per sample (default 44100:2:16)\n"
    "  --span SECONDS    length of one span, one frame (default 0.04: 25 frames a second)\n"
    "  --range FROM:TO   render only this part of the timeline, in seconds\n"
    "  --quiet           no progress bar\n"
    "  --keyint FRAMES   .mp4: a key frame every FRAMES frames from the first, at a constant\n"
    "                    quantiser, so that parts of the render join into the same frames\n"
    "  --video-only      .mp4: no audio stream (the video parts of a split render)\n"
    "  --audio-only      .mp4: no video stream (the audio of a split render)\n"
    "  --chunks N --plan print, instead of rendering, the commands of a render split into N\n"
    "                    parts on key frames (--keyint, default one second of frames), one a\n"
    "                    line: a render of the audio of the whole range, a render per video\n"
    "                    part, and the `zmhost join` that makes OUT of them. Run the renders\n"
    "                    anywhere, in any order, then the join; OUT then holds exactly the\n"
    "                    frames and samples of `zmhost render` with the same options.\n"
    "Items that cannot be loaded or played are reported, each on one line with its code and the\n"
    "likely cause; their places on the timeline play black and silent and the rest is rendered.\n"
    "Exit status: 0 when everything played; 1 when nothing could be written, or when the output\n"
    "was written with items left out (the last line on standard error lists them); 2 for a\n"
    "usage error.\n";

namespace {

constexpr int kMaxKeyInterval = 100000;
constexpr int kMaxChunks = 10000;
// Has to stay even, since RenderToFile refuses odd sizes for an MP4.
constexpr int kAudioOnlyPictureSize = 2;

// Takes plain digits only: no sign, space or fraction. The text 007 gives 7, while 0 and anything
// above limit are refused. *n is written only on success.
bool ParseCount(const std::string& text, int limit, int* n) {
    // Nine digits make at most 999999999, which fits a 32-bit int, so v cannot overflow below.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > limit) return false;
    *n = v;
    return true;
}

}  // namespace

int RunRender(const Args& args) {
    const char* cmd = "render";
    std::string projectPath, out;
    RenderSettings settings;
    bool quiet = false, plan = false;
    int chunks = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves i onto it, so that the loop goes on behind
        // the value. Whatever stands there is taken, even if it looks like an option: with -o
        // --quiet the output is named --quiet. The reference a stays bound to the option, so
        // messages after the move still name it.
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                ReportError(cmd, a + " needs a value");
                return false;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (a == "-o" || a == "--output") {
            if (!value(&out)) return 2;
        } else if (a == "--size") {
            if (!value(&v)) return 2;
            if (!ParseSize(v, &settings.width, &settings.height)) {
                ReportError(cmd, "--size wants WIDTHxHEIGHT (2 to 8192 each), not '" + v + "'");
                return 2;
            }
        } else if (a == "--audio") {
            if (!value(&v)) return 2;
            if (!ParseAudioFormat(v, &settings.sampleRate, &settings.channels, &settings.bits)) {
                ReportError(
                    cmd, "--audio wants RATE:CHANNELS:BITS (8000-192000, 1-8, 8/16/24/32), not '" +
                             v + "'");
                return 2;
            }
        } else if (a == "--span") {
            if (!value(&v)) return 2;
            // The upper bound of 10 is checked here, the lower one is handed to ParseSeconds.
            if (!ParseSeconds(v, &settings.span, 0.001) || settings.span > 10.0) {
                ReportError(cmd, "--span wants seconds between 0.001 and 10, not '" + v + "'");
                return 2;
            }
        } else if (a == "--range") {
            if (!value(&v)) return 2;
            if (!ParseRange(v, &settings.from, &settings.to)) {
                ReportError(cmd,
                            "--range wants FROM:TO in seconds with FROM < TO, not '" + v + "'");
                return 2;
            }
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--keyint" || a == "--chunks") {
            if (!value(&v)) return 2;
            // Both options take a whole number from 1 up, so one branch serves them; only the
            // limit and the target differ.
            const int limit = a == "--keyint" ? kMaxKeyInterval : kMaxChunks;
            int n = 0;
            if (!ParseCount(v, limit, &n)) {
                ReportError(cmd, a + " wants a whole number from 1 to " + std::to_string(limit) +
                                     ", not '" + v + "'");
                return 2;
            }
            (a == "--keyint" ? settings.keyInterval : chunks) = n;
        } else if (a == "--video-only") {
            settings.videoOnly = true;
        } else if (a == "--audio-only") {
            settings.audioOnly = true;
        } else if (a == "--plan") {
            plan = true;
        } else if (!a.empty() && a[0] == '-') {
            // Comes after the known options, so any other argument with a leading dash ends here,
            // a lone dash included. A project file whose name starts with a dash has to be given
            // with a folder, as in ./-name.
            ReportError(cmd, "unknown option '" + a + "' (see --help)");
            return 2;
        } else if (projectPath.empty()) {
            projectPath = a;
        } else {
            ReportError(cmd, "one project at a time ('" + a + "')");
            return 2;
        }
    }
    if (projectPath.empty() || out.empty()) {
        ReportError(cmd, "needs PROJECT and -o OUT (see --help)");
        return 2;
    }
    OutputKind kind;
    if (!OutputKindOf(out, &kind)) {
        ReportError(cmd, out + ": unknown output kind (use .mp4, .y4m, .wav or a folder)");
        return 2;
    }
    // ParseCount refuses 0, which leaves 0 or less to mean that --keyint was not given.
    const bool movieOptions = settings.keyInterval > 0 || settings.videoOnly || settings.audioOnly;
    if ((movieOptions || plan) && kind != OutputKind::Mp4) {
        ReportError(cmd, "--keyint, --video-only, --audio-only and --plan are for .mp4 output");
        return 2;
    }
    if (settings.videoOnly && settings.audioOnly) {
        ReportError(cmd, "--video-only and --audio-only exclude each other");
        return 2;
    }
    // True when just one of the two was given, as chunks stays 0 without --chunks. The message
    // then depends on which one is missing.
    if (plan != (chunks > 0)) {
        ReportError(cmd, plan ? "--plan needs --chunks N"
                              : "--chunks needs --plan: zmhost prints the parts' commands for "
                                "you to run where you like (see --help)");
        return 2;
    }
    if (plan && (settings.videoOnly || settings.audioOnly)) {
        ReportError(cmd, "--plan makes its own --video-only and --audio-only parts");
        return 2;
    }
    // Locals are destroyed in reverse order, so the project goes first and com outlasts it. Keep
    // the two in this order.
    ComScope com;
    Project project;
    std::vector<LoadFailure> failed;
    // Passing &failed makes the reports say that a failed item keeps its place on the timeline,
    // and hands the failures on to the plan or the render below.
    if (!LoadProjectReporting(project, projectPath, cmd, &failed)) return 1;
    // Leaves before the check for --keyint below, so a plan can be asked for without that option.
    if (plan) return PrintRenderPlan(project, projectPath, out, settings, chunks, failed);
    if (settings.videoOnly || settings.audioOnly) {
        // A part of a split render says which frames it holds, so the join can place it.
        if (settings.keyInterval <= 0) {
            // This check comes after the load, so a project that cannot be read ends with 1 before
            // a missing --keyint is noticed.
            ReportError(cmd, "a --video-only or --audio-only part needs --keyint (see --plan)");
            return 2;
        }
        // Gets the settings by pointer, so it has to run before RenderToFile is given them.
        if (!NoteRenderPart(project, projectPath, failed, &settings)) return 1;
        // The items deliver pictures with their sound; an audio part writes none, so they are
        // made at the smallest size, which costs least.
        if (settings.audioOnly) settings.width = settings.height = kAudioOnlyPictureSize;
    }
    std::string summary;
    // The bar redraws its line with a carriage return, which works on a terminal; in a log file
    // the redraws would pile up one behind another. Hence it is shown only when standard error is
    // a terminal.
    const RenderResult result = RenderToFile(project, out, kind, settings,
                                             !quiet && StderrIsTerminal(), cmd, &summary, failed);
    // RenderToFile has already reported the reason, so nothing is added here.
    if (result == RenderResult::Failed) return 1;
    // Printed for a partial render too, since its file exists. Errors and progress go to standard
    // error, so a render puts just this line on standard output.
    std::printf("wrote %s: %s\n", out.c_str(), summary.c_str());
    std::fflush(stdout);
    return result == RenderResult::Complete ? 0 : 1;
}

const Command kRenderCommand = {"render", "render a project to MP4, Y4M, WAV or PNG frames",
                                kRenderUsage, &RunRender};

}  // namespace zmhost
