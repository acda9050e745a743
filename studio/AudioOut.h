// The preview's sound: a connection to the machine's sound server, made and kept on a thread
// of its own (the sound library's event loop), and one playback stream per play. Nothing here
// waits on the server: the connection is asked for when the object is made and is given a few
// seconds; until it is up, or when there is no server or it goes away, plays are silent and the
// preview keeps the wall clock. What went wrong is told once through onMessage (on the event
// loop's thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

namespace zmstudio {

class AudioOut {
public:
    // Starts connecting at once; `onMessage` may be called from the event loop's thread.
    explicit AudioOut(std::function<void(const std::string&)> onMessage);
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // The calls below are made by one thread, the preview's worker.

    // Opens a playback stream of 16-bit interleaved samples; false (silent play) when the server
    // is not connected (yet, or any more) or the stream cannot be made.
    bool Open(int rate, int channels);
    // Bytes the stream takes now without growing its buffer past its target; 0 when closed.
    std::size_t Writable();
    // Queues samples (clipped to 16 bits); false when the stream has failed.
    bool Write(const std::vector<std::int32_t>& samples);
    // Starts playback of what is queued even if it is less than the start threshold (the end).
    void Flush();
    // Seconds of the stream played so far (the server's played position, interpolated);
    // < 0 when the stream has failed.
    double Played();
    // Whether the server is connected.
    bool Connected() const { return ready_; }
    // Whether the stream is up.
    bool Ok();
    // Drops what is queued and closes the stream at once.
    void Close();
    // Bytes queued on the stream so far.
    std::int64_t Written() const { return written_; }

private:
    static void ContextState(pa_context* c, void* self);
    static void StreamState(pa_stream* s, void* self);
    static void Connect(pa_mainloop_api* api, void* self);
    static void Timeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                        void* self);
    void Tell(const std::string& line);
    bool Start(int rate, int channels);
    bool WaitReady();

    std::function<void(const std::string&)> onMessage_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    std::atomic<bool> ready_{false};
    bool told_ = false;  // on the loop's thread (or under its lock)
    int channels_ = 2;
    int rate_ = 44100;
    std::atomic<std::int64_t> written_{0};
    std::vector<std::int16_t> buffer_;
};

}  // namespace zmstudio
