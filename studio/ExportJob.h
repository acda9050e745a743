// Export: the project rendered to a file by the same code as `zmhost render`, on a thread of
// its own, with its progress and its end told on GTK's thread; it can be cancelled.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>

#include "host/Timeline.h"

namespace zmstudio {

class ExportJob {
public:
    ExportJob() = default;
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // Renders the project saved in `snapshot` to `out` (its kind by its extension); false with
    // *error when out names no output kind or a job is running.
    bool Start(const std::string& snapshot, const std::string& out,
               const zmhost::RenderSettings& settings, std::string* error);
    void Cancel() { cancel_ = true; }
    bool Running() const { return running_; }

    // On GTK's thread: seconds done of all.
    std::function<void(double done, double total)> onProgress;
    // On GTK's thread, once: whether the output was written, and what to say about it.
    std::function<void(bool written, const std::string& message)> onFinished;

private:
    void Run(std::string snapshot, std::string out, zmhost::RenderSettings settings);
    static gboolean Deliver(gpointer self);

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    std::mutex lock_;
    double done_ = 0.0, total_ = 0.0;
    bool finished_ = false, written_ = false;
    std::string message_;
    unsigned idle_ = 0;
};

}  // namespace zmstudio
