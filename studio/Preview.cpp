// The preview player: a timeline on a project of its own (loaded from a snapshot of the
// editor's project, so the editor's objects stay on GTK's thread), rendered span by span.
#include "studio/Preview.h"

#include <chrono>
#include <vector>

#include "host/Project.h"
#include "host/Timeline.h"
#include "studio/Textures.h"

namespace zmstudio {

Preview::Preview(GtkPicture* picture, int width, int height)
    : picture_(picture), width_(width), height_(height) {}

Preview::~Preview() {
    Stop();
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_) g_source_remove(idle_);
    if (pending_) g_object_unref(pending_);
}

void Preview::Start(const std::string& snapshot, double from, bool single) {
    Stop();
    stop_ = false;
    playing_ = !single;
    worker_ = std::thread(&Preview::Run, this, snapshot, from, single);
}

void Preview::Stop() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    playing_ = false;
}

PreviewStats Preview::LastStats() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stats_;
}

void Preview::Run(std::string snapshot, double from, bool single) {
    using Clock = std::chrono::steady_clock;
    CoInitialize(nullptr);
    {
        zmhost::Project project;
        project.onEvent = [](const std::string&) {};
        std::vector<zmhost::LoadFailure> failed;
        std::string error;
        if (!project.Load(snapshot, &failed, &error)) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                pendingMessage_ = "preview: " + error;
            }
            Post(nullptr, from, false);
        } else {
            zmhost::RenderSettings settings;
            settings.width = width_;
            settings.height = height_;
            settings.from = from;
            zmhost::Timeline timeline(project, settings, failed);
            timeline.onWarning = [](const std::string&) {};
            std::int64_t spans = timeline.SpanCount();
            if (single && spans > 1) spans = 1;
            std::vector<std::uint8_t> frame;
            std::vector<std::int32_t> samples;
            PreviewStats stats;
            auto start = Clock::now();
            const auto span = std::chrono::duration<double>(settings.span);
            std::int64_t k = 0;
            for (; k < spans && !stop_; ++k) {
                timeline.RenderSpan(k, &frame, &samples);
                // The play's clock starts with its first frame (opening the files comes first).
                if (k == 0) start = Clock::now();
                const auto due =
                    start + std::chrono::duration_cast<Clock::duration>(span * double(k));
                if (Clock::now() > due + std::chrono::duration_cast<Clock::duration>(span))
                    ++stats.late;
                else
                    std::this_thread::sleep_until(due);
                const bool more = !single && k + 1 < spans;
                Post(TextureOfFrame(frame, width_, height_),
                     timeline.RangeStart() + double(k) * settings.span, more);
                ++stats.frames;
            }
            timeline.Finish();
            stats.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            stats.position = timeline.RangeStart() + double(k) * settings.span;
            std::lock_guard<std::mutex> hold(lock_);
            stats_ = stats;
        }
    }
    CoUninitialize();
    playing_ = false;
    Post(nullptr, -1.0, false);
}

// Keeps only the newest frame: GTK's thread shows what is there when it gets to it.
void Preview::Post(GdkTexture* texture, double position, bool playing) {
    std::lock_guard<std::mutex> hold(lock_);
    if (texture) {
        if (pending_) g_object_unref(pending_);
        pending_ = texture;
    }
    if (position >= 0.0) pendingPosition_ = position;
    pendingPlaying_ = playing;
    if (!idle_) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Preview::ShowPending, this, nullptr);
}

gboolean Preview::ShowPending(gpointer data) {
    auto* self = static_cast<Preview*>(data);
    GdkTexture* texture;
    double position;
    bool playing;
    std::string message;
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        texture = self->pending_;
        self->pending_ = nullptr;
        position = self->pendingPosition_;
        playing = self->pendingPlaying_;
        message.swap(self->pendingMessage_);
        self->idle_ = 0;
    }
    if (texture) {
        gtk_picture_set_paintable(self->picture_, GDK_PAINTABLE(texture));
        g_object_unref(texture);
    }
    if (!message.empty() && self->onMessage) self->onMessage(message);
    if (self->onPosition) self->onPosition(position, playing);
    return G_SOURCE_REMOVE;
}

}  // namespace zmstudio
