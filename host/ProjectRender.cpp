// Loading a project with each failed item reported, and rendering a project to a file with a
// progress bar: shared by the render, project, props and demo commands.
#include "host/ProjectRender.h"

#include <algorithm>
#include <cstdio>

#include "host/Explain.h"
#include "host/HostSupport.h"

namespace zmhost {

namespace {

// Loads a project and plays its timeline into an output file, telling the user on standard error
// what went wrong. The failures LoadProjectReporting collects can be handed to RenderToFile, which
// passes them to the timeline. RenderToFile checks the request and the timeline before it opens
// the output, then renders and writes span by span, and finishes the timeline and then the output
// before it asks what was left out. The progress bar shares standard error with the messages, so
// the two have to be kept apart.
void Progress(double done, double total, bool final) {
    const int width = 30;
    // A total of 0 shows a full bar instead of being divided by. With 3 of 12 seconds done f is
    // 0.25, which gives 7 marks (7.5 cut down) and 25%.
    const double f = total > 0 ? std::min(done / total, 1.0) : 1.0;
    const int filled = int(f * width);
    // The precisions cut both literals to length, so each has to hold at least width characters.
    std::fprintf(stderr, "\rrendering [%.*s%.*s] %3d%% %.2f/%.2f s", filled,
                 "##############################", width - filled, "..............................",
                 int(f * 100.0 + 0.5), done, total);
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

bool LoadProjectReporting(Project& project, const std::string& path, const char* command,
                          std::vector<LoadFailure>* failures) {
    std::vector<LoadFailure> failed;
    std::string error;
    if (!project.Load(path, &failed, &error)) {
        ReportError(command, error);
        return false;
    }
    for (const LoadFailure& f : failed) {
        // A render keeps the place of an item on the timeline; other commands drop it.
        const char* consequence = "; it is left out";
        if (failures && OnVideoTrack(f.kind))
            consequence = "; its place on the timeline plays black and silent";
        else if (failures && IsAudioItem(f.kind))
            consequence = "; its place on the timeline plays silent";
        const std::string code =
            f.hr == S_OK ? "" : " returned " + ExplainItemFailure(f.hr, f.kind, f.path);
        ReportError(command, f.Label() + " failed to load: " + f.what + code + consequence);
    }
    // Moved only after the loop has read the list. When Load itself fails, *failures is not
    // touched.
    if (failures) *failures = std::move(failed);
    return true;
}

RenderResult RenderToFile(Project& project, const std::string& out, OutputKind kind,
                          const RenderSettings& settings, bool progress, const char* command,
                          std::string* summary, const std::vector<LoadFailure>& failedToLoad) {
    if (kind == OutputKind::Mp4 && (settings.width % 2 || settings.height % 2)) {
        ReportError(command, "an MP4 frame size must be even: " + std::to_string(settings.width) +
                                 "x" + std::to_string(settings.height));
        return RenderResult::Failed;
    }
    // A project that is empty without any failure goes on from here and gets its message from
    // EmptyReason.
    if (project.Size() == 0 && !failedToLoad.empty()) {
        ReportError(
            command,
            failedToLoad.size() == 1
                ? std::string("nothing to render: the project's only item could not be loaded")
                : "nothing to render: none of the project's " +
                      std::to_string(failedToLoad.size()) + " items could be loaded");
        return RenderResult::Failed;
    }
    Timeline timeline(project, settings, failedToLoad);
    const std::int64_t spans = timeline.SpanCount();
    if (spans <= 0) {
        ReportError(command, "nothing to render: " + timeline.EmptyReason());
        return RenderResult::Failed;
    }
    for (const std::string& line : timeline.PlacingProblems()) ReportError(command, line);
    // The carriage return puts the message at the start of the progress bar's line, which has no
    // newline yet.
    timeline.onWarning = [command](const std::string& line) {
        std::fputc('\r', stderr);
        ReportError(command, line);
    };
    std::string error;
    auto output = RenderOutput::Open(out, kind, settings, &error);
    if (!output) {
        ReportError(command, error);
        return RenderResult::Failed;
    }
    std::vector<std::uint8_t> frame;
    std::vector<std::int32_t> samples;
    const double length = timeline.RangeEnd() - timeline.RangeStart();
    for (std::int64_t k = 0; k < spans; ++k) {
        timeline.RenderSpan(k, &frame, &samples);
        if (!output->Write(frame, samples, &error)) {
            if (progress) std::fputc('\n', stderr);
            ReportError(command, error);
            return RenderResult::Failed;
        }
        // The last span is drawn whatever its number, because that call ends the bar's line. It
        // may also reach past the range: with 0.3 s spans over 1 s, a fourth span gives 1.2, which
        // is shown as 1.0.
        if (progress && (k % 5 == 0 || k + 1 == spans))
            Progress(std::min(double(k + 1) * settings.span, length), length, k + 1 == spans);
    }
    timeline.Finish();
    if (!output->Finish(&error)) {
        ReportError(command, error);
        return RenderResult::Failed;
    }
    char line[256];
    // An output without pictures is counted in spans and shown without a frame size, since the
    // size in settings says nothing about it.
    if (kind == OutputKind::Wav || settings.audioOnly)
        std::snprintf(line, sizeof line, "%s (%s), %lld spans, %.3f s", OutputKindName(kind),
                      output->Description().c_str(), static_cast<long long>(spans), length);
    else
        std::snprintf(line, sizeof line, "%s (%s), %dx%d, %lld frames, %.3f s",
                      OutputKindName(kind), output->Description().c_str(), settings.width,
                      settings.height, static_cast<long long>(spans), length);
    *summary = line;
    // *summary is already set at this point, so a partial render has one as well.
    const std::vector<std::string> leftOut = timeline.LeftOut();
    if (leftOut.empty()) return RenderResult::Complete;
    std::string list;
    for (const std::string& item : leftOut) list += (list.empty() ? "" : "; ") + item;
    ReportError(command, out + " was written without " + std::to_string(leftOut.size()) +
                             (leftOut.size() == 1 ? " item" : " items") + ": " + list);
    return RenderResult::Partial;
}

}  // namespace zmhost
