// The preview pane's player: plays the project from any position by pulling its spans from
// the items exactly as a render does, on a thread of its own, and puts each frame on screen
// when its time comes (the project's span is one frame). The audio is pulled with the frames
// and played through the sound server when there is one (AudioOut); the frames then follow
// the audio's played position, else the wall clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "studio/AudioOut.h"

namespace zmstudio {

struct PreviewStats {
    std::int64_t frames = 0;            // frames put on screen
    std::int64_t late = 0;              // frames that were ready after their time
    double seconds = 0.0;               // wall time from the first frame's time to the last
    double position = 0.0;              // where the play stopped
    bool sound = false;                 // the play's audio went to the sound server
    std::int64_t soundBytes = 0;        // bytes of audio queued on the server
    std::int64_t firstFrameMicros = 0;  // when the first frame was put up (g_get_monotonic_time)
};

class Preview {
public:
    Preview(GtkPicture* picture, int width, int height);
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // Plays the project saved in `snapshot` from `from` seconds to its end (or until Stop);
    // single: only the frame at `from`. Replaces a play under way.
    void Start(const std::string& snapshot, double from, bool single);
    void Stop();
    bool Playing() const { return playing_; }

    // On GTK's thread, after each frame shown: its position, and whether the play goes on.
    std::function<void(double position, bool playing)> onPosition;
    // On GTK's thread: a message about the play (a project that cannot be loaded).
    std::function<void(const std::string&)> onMessage;
    // The figures of the last play, once it has ended.
    PreviewStats LastStats() const;

private:
    void Run(std::string snapshot, double from, bool single);
    void Post(GdkTexture* texture, double position, bool playing);
    void PostMessage(const std::string& message);
    static gboolean ShowPending(gpointer self);

    GtkPicture* picture_;
    int width_, height_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> playing_{false};

    mutable std::mutex lock_;
    GdkTexture* pending_ = nullptr;
    double pendingPosition_ = 0.0;
    bool pendingPlaying_ = false;
    bool positionDue_ = false;
    std::string pendingMessage_;
    guint idle_ = 0;
    PreviewStats stats_;
    // Made with the pane so that the connection is up by the first play; used by the worker.
    std::unique_ptr<AudioOut> audio_;
};

}  // namespace zmstudio
