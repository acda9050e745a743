// The export thread: loads the snapshot into objects of its own and calls the render code of
// `zmhost render`, with a progress callback that also carries the cancel.
#include "studio/ExportJob.h"

#include <glib.h>

#include "host/ProjectRender.h"

namespace zmstudio {

// Cancelling takes effect at the next progress report, so the join can last until then. The lock
// is taken only after the join because Run needs it to finish. With the worker gone no new idle
// call can be added, and removing a pending one keeps Deliver from running on a destroyed object.
ExportJob::~ExportJob() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_) g_source_remove(idle_);
}

// running_ stays true until Deliver has handled the end on GTK's thread, so a new export is
// refused even when the worker has finished but its result is not yet told. error must not be
// null.
bool ExportJob::Start(const std::string& snapshot, const std::string& out,
                      const zmhost::RenderSettings& settings, std::string* error) {
    if (running_) {
        *error = "an export is running";
        return false;
    }
    zmhost::OutputKind kind;
    // Kinds that OutputKindOf knows but that are neither MP4 nor WAV are refused too.
    if (!zmhost::OutputKindOf(out, &kind) ||
        (kind != zmhost::OutputKind::Mp4 && kind != zmhost::OutputKind::Wav)) {
        *error = out + ": export writes .mp4 or .wav files";
        return false;
    }
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
    running_ = true;
    finished_ = false;
    worker_ = std::thread(&ExportJob::Run, this, snapshot, out, settings);
    return true;
}

void ExportJob::Run(std::string snapshot, std::string out, zmhost::RenderSettings settings) {
    CoInitialize(nullptr);
    bool written = false;
    std::string message;
    {
        // The project lives in this inner scope so that its objects are released before
        // CoUninitialize.
        zmhost::Project project;
        project.onEvent = [](const std::string&) {};
        std::vector<zmhost::LoadFailure> failed;
        zmhost::OutputKind kind = zmhost::OutputKind::Mp4;
        zmhost::OutputKindOf(out, &kind);
        if (zmhost::LoadProjectReporting(project, snapshot, "export", &failed)) {
            std::string summary;
            const zmhost::RenderResult result =
                zmhost::RenderToFile(project, out, kind, settings, false, "export", &summary,
                                     failed, [this](double done, double total) {
                                         std::lock_guard<std::mutex> hold(lock_);
                                         done_ = done;
                                         total_ = total;
                                         // At most one idle call is pending, so reports at 1.0,
                                         // 1.5 and 2.0 seconds may reach onProgress as just 2.0.
                                         // Adding it under the lock matters: Deliver may start at
                                         // once, but cannot clear idle_ before it is assigned.
                                         if (!idle_) idle_ = g_idle_add(&ExportJob::Deliver, this);
                                         return !cancel_.load();
                                     });
            written = result != zmhost::RenderResult::Failed;
            // cancel_ is looked at only when nothing was written, so a cancel that comes too late
            // still reports the finished file.
            message = written   ? "wrote " + out + ": " + summary
                      : cancel_ ? "export cancelled: nothing was written"
                                : "export failed: " + out + " was not written";
            if (result == zmhost::RenderResult::Partial) message += " (with items left out)";
        } else {
            message = "export failed: the project cannot be read";
        }
    }
    CoUninitialize();
    std::lock_guard<std::mutex> hold(lock_);
    finished_ = true;
    written_ = written;
    message_ = message;
    // A progress call still pending is enough, because it reads finished_ and the message under
    // the same lock.
    if (!idle_) idle_ = g_idle_add(&ExportJob::Deliver, this);
}

gboolean ExportJob::Deliver(gpointer data) {
    auto* self = static_cast<ExportJob*>(data);
    double done, total;
    bool finished, written;
    std::string message;
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        done = self->done_;
        total = self->total_;
        finished = self->finished_;
        written = self->written_;
        message = self->message_;
        // The source goes away when this function returns, so its id is forgotten and the next
        // report can add a new one.
        self->idle_ = 0;
    }
    if (self->onProgress) self->onProgress(done, total);
    if (finished) {
        // Joined and marked as not running before onFinished, so that the handler can start
        // another export.
        if (self->worker_.joinable()) self->worker_.join();
        self->running_ = false;
        if (self->onFinished) self->onFinished(written, message);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace zmstudio
