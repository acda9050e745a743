// The preview player: a timeline on a project of its own (loaded from a snapshot of the
// editor's project, so the editor's objects stay on GTK's thread), rendered span by span.
#include "studio/Preview.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <vector>

#include "host/Project.h"
#include "host/Timeline.h"
#include "studio/Textures.h"

namespace zmstudio {

Preview::Preview(GtkPicture* picture, int width, int height)
    : picture_(picture), width_(width), height_(height) {
    audio_ = std::make_unique<AudioOut>([this](const std::string& m) { PostMessage(m); });
}

Preview::~Preview() {
    Stop();
    audio_.reset();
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
            PreviewStats stats;
            const double span = settings.span;
            // A still has no sound; a play opens a stream when the server is there.
            bool sound = !single && audio_->Open(settings.sampleRate, settings.channels);
            stats.sound = sound;
            struct Ready {
                std::int64_t k;
                GdkTexture* texture;
            };
            std::deque<Ready> ready;  // rendered, waiting for their time
            std::vector<std::uint8_t> frame;
            std::vector<std::int32_t> samples;
            auto start = Clock::now();
            auto playStart = start;
            double wallBase = 0.0;  // the position the wall clock counts on from
            double lastPlayed = -1.0;
            auto lastMoved = Clock::now();
            std::int64_t rendered = 0, shown = 0;
            bool flushed = false;
            auto lose = [&](const char* why, double at) {
                // The sound failed or stalled: the play goes on silent on the wall clock.
                // A server that went away has said so already, once.
                if (audio_->Connected())
                    PostMessage(std::string("preview: ") + why + "; the play goes on silent");
                audio_->Close();
                sound = false;
                wallBase = at;
                start = Clock::now();
            };
            auto clock = [&]() {
                return wallBase + std::chrono::duration<double>(Clock::now() - start).count();
            };
            while (shown < spans && !stop_) {
                // Renders ahead while the sound takes more (one frame ahead on the wall clock).
                const bool room = sound ? (ready.size() < 16 && rendered < spans &&
                                           (rendered == 0 || audio_->Writable() > 0))
                                        : (ready.empty() && rendered < spans);
                if (room) {
                    timeline.RenderSpan(rendered, &frame, &samples);
                    if (sound && !audio_->Write(samples))
                        lose("the sound server went away", std::max(lastPlayed, 0.0));
                    // The play's clock starts with its first frame (opening the files first).
                    if (rendered == 0) start = playStart = lastMoved = Clock::now();
                    ready.push_back({rendered, TextureOfFrame(frame, width_, height_)});
                    ++rendered;
                    if (sound && rendered == spans && !flushed) {
                        audio_->Flush();
                        flushed = true;
                    }
                    if (sound) continue;
                }
                if (ready.empty()) {
                    // The sound's buffer is full and every frame rendered is up: wait for it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                    continue;
                }
                const double due = double(ready.front().k) * span;
                double now;
                if (sound) {
                    now = audio_->Played();
                    if (now < 0.0) {
                        lose("the sound server went away", std::max(lastPlayed, 0.0));
                        now = clock();
                    } else if (now != lastPlayed) {
                        lastPlayed = now;
                        lastMoved = Clock::now();
                    } else if (Clock::now() - lastMoved > std::chrono::seconds(1)) {
                        // Not a sample played for a second: a stream that is stuck.
                        if (!flushed) {
                            audio_->Flush();
                            flushed = true;
                            lastMoved = Clock::now();
                        } else if (rendered < spans) {
                            lose("the sound stopped playing", std::max(lastPlayed, 0.0));
                            now = clock();
                        }
                    } else if (rendered == spans &&
                               Clock::now() - lastMoved > std::chrono::milliseconds(100)) {
                        // The last of the sound is out: the last frames go on the wall clock.
                        sound = false;
                        wallBase = lastPlayed;
                        start = Clock::now();
                        now = clock();
                    }
                } else {
                    now = clock();
                }
                if (now + 1e-9 < due) {
                    if (sound) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(4));
                    } else {
                        std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
                    }
                    continue;
                }
                if (now > due + span) ++stats.late;
                Ready r = ready.front();
                ready.pop_front();
                const bool more = !single && r.k + 1 < spans;
                Post(r.texture, timeline.RangeStart() + double(r.k) * span, more);
                if (stats.frames == 0) stats.firstFrameMicros = g_get_monotonic_time();
                ++stats.frames;
                ++shown;
            }
            for (Ready& r : ready) g_object_unref(r.texture);
            stats.soundBytes = audio_->Written();
            // Stop and seek drop the queued sound at once; the end waits for it to play out.
            if (sound && !stop_) {
                const double total = double(spans) * span;
                auto limit = Clock::now() + std::chrono::milliseconds(300);
                while (!stop_ && Clock::now() < limit) {
                    const double p = audio_->Played();
                    if (p < 0.0 || p + 0.005 >= total) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
            }
            audio_->Close();
            const std::int64_t k = shown;
            timeline.Finish();
            stats.seconds = std::chrono::duration<double>(Clock::now() - playStart).count();
            stats.position = timeline.RangeStart() + double(k) * span;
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
    positionDue_ = true;
    if (!idle_) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Preview::ShowPending, this, nullptr);
}

// A line for the log pane, from the worker or the sound thread.
void Preview::PostMessage(const std::string& message) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pendingMessage_.empty()) pendingMessage_ += "\n";
    pendingMessage_ += message;
    if (!idle_) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Preview::ShowPending, this, nullptr);
}

gboolean Preview::ShowPending(gpointer data) {
    auto* self = static_cast<Preview*>(data);
    GdkTexture* texture;
    double position;
    bool playing;
    bool due;
    std::string message;
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        texture = self->pending_;
        self->pending_ = nullptr;
        position = self->pendingPosition_;
        playing = self->pendingPlaying_;
        due = self->positionDue_;
        self->positionDue_ = false;
        message.swap(self->pendingMessage_);
        self->idle_ = 0;
    }
    if (texture) {
        gtk_picture_set_paintable(self->picture_, GDK_PAINTABLE(texture));
        g_object_unref(texture);
    }
    if (!message.empty() && self->onMessage) self->onMessage(message);
    if (due && self->onPosition) self->onPosition(position, playing);
    return G_SOURCE_REMOVE;
}

}  // namespace zmstudio
