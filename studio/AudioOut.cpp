// The sound server's connection for the preview, on the threaded event loop of the sound
// library: every call into the library from the preview's worker holds the loop's lock and
// none of them waits for the server.
#include "studio/AudioOut.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zmstudio {

namespace {

// How long the connection may take before the preview gives up on sound.
constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;
// How far ahead of the played position the stream is kept filled.
constexpr pa_usec_t kTarget = 200 * PA_USEC_PER_MSEC;

// Scoped hold on the event loop's lock. The loop's thread has the same lock while it runs
// callbacks, so library calls made under a Hold never overlap Connect, Timeout or ContextState,
// and those callbacks take no Hold of their own.
class Hold {
public:
    explicit Hold(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Hold() { pa_threaded_mainloop_unlock(loop_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

// On return loop_ and context_ are either both set or both null, so Open and the destructor need
// to test only loop_. Each failure undoes what was made before it.
AudioOut::AudioOut(std::function<void(const std::string&)> onMessage)
    : onMessage_(std::move(onMessage)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        Tell("cannot start the sound thread");
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "zmstudio");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "video");
    context_ = pa_context_new_with_proplist(api, "zmstudio", props);
    pa_proplist_free(props);
    if (!context_) {
        Tell("cannot make a sound server context");
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return;
    }
    // The callback is registered before the loop starts, so no state change of the context can be
    // missed.
    pa_context_set_state_callback(context_, &AudioOut::ContextState, this);
    // The connection is made from the loop's own thread so that nothing the library does while
    // connecting (reading its configuration, the socket) happens on the caller's.
    pa_mainloop_api_once(api, &AudioOut::Connect, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        Tell("cannot start the sound thread");
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

// Tears down in order of dependence: stream, timer, context, then the loop that drives them all.
AudioOut::~AudioOut() {
    if (!loop_) return;
    {
        Hold hold(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        // Null once Timeout has run or the context became ready, so the event is not freed twice.
        if (timer_) {
            pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
            timer_ = nullptr;
        }
        // Disconnecting moves the context to its terminated state, which ContextState would report
        // as a lost server if it were still registered.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stopping waits for the loop's thread to end, and that thread may need the lock to get there,
    // so the Hold above has to be gone by now.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void AudioOut::Connect(pa_mainloop_api* api, void* data) {
    auto* self = static_cast<AudioOut*>(data);
    // Never starts a server of its own: no server means a silent preview.
    if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        self->Tell(pa_strerror(pa_context_errno(self->context_)));
        return;
    }
    // The time limit starts only after the connection attempt was accepted; an attempt that fails
    // at once sets no timer.
    self->timer_ = pa_context_rttime_new(self->context_, pa_rtclock_now() + kConnectTimeout,
                                         &AudioOut::Timeout, self);
    (void)api;
}

void AudioOut::Timeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                       void* data) {
    auto* self = static_cast<AudioOut*>(data);
    api->time_free(event);
    // The event just freed is the one timer_ points to; a pointer left here would be freed again
    // by ContextState or the destructor.
    self->timer_ = nullptr;
    if (pa_context_get_state(self->context_) != PA_CONTEXT_READY) {
        // Told before disconnecting: the disconnect makes ContextState run with the terminated
        // state, and Tell then drops that second, less useful message.
        self->Tell("the sound server did not answer in time");
        pa_context_disconnect(self->context_);
    }
}

void AudioOut::ContextState(pa_context* c, void* data) {
    auto* self = static_cast<AudioOut*>(data);
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            self->ready_ = true;
            if (self->timer_) {
                pa_threaded_mainloop_get_api(self->loop_)->time_free(self->timer_);
                self->timer_ = nullptr;
            }
            if (self->onMessage_)
                self->onMessage_(
                    std::string("preview: sound through ") +
                    (pa_context_get_server(c) ? pa_context_get_server(c) : "the server"));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            // The old value separates a connection that was lost from one that never came up; only
            // the second has its reason in the context's error code.
            const bool was = self->ready_.exchange(false);
            self->Tell(was ? "the sound server went away"
                           : std::string(pa_strerror(pa_context_errno(c))));
            break;
        }
        default: break;
    }
}

void AudioOut::StreamState(pa_stream*, void* data) {
    auto* self = static_cast<AudioOut*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
}

// Keeps only the first reason, since later failures tend to follow from it. told_ is set even when
// there is no onMessage_ to call.
void AudioOut::Tell(const std::string& why) {
    if (told_) return;
    told_ = true;
    if (onMessage_) onMessage_("preview: no sound (" + why + "); the preview plays silent");
}

// Replaces any stream still open. ready_ is a cheap early test without the lock; Start asks the
// context again under it, because the server can go away in between.
bool AudioOut::Open(int rate, int channels) {
    Close();
    if (!loop_ || !ready_) return false;
    return Start(rate, channels) && WaitReady();
}

// Creates the stream and asks for its connection, without waiting for the answer. On false stream_
// is null, as Open has already closed the previous one.
bool AudioOut::Start(int rate, int channels) {
    Hold hold(loop_);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
    pa_sample_spec format;
    format.format = PA_SAMPLE_S16NE;
    format.rate = std::uint32_t(rate);
    format.channels = std::uint8_t(channels);
    if (!pa_sample_spec_valid(&format)) return false;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "preview", &format, &map);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &AudioOut::StreamState, this);
    pa_buffer_attr attr;
    // The largest 32-bit value leaves the choice to the server, here and for the two fields below
    // that use it.
    attr.maxlength = std::uint32_t(-1);
    // For 44100 Hz stereo, 200 ms is 8820 frames of 4 bytes, so 35280 bytes; the 80 ms start
    // threshold below is 14112 bytes.
    attr.tlength = std::uint32_t(pa_usec_to_bytes(kTarget, &format));
    // Playback starts once two frames' worth is queued (and again so after an underrun).
    attr.prebuf = std::uint32_t(pa_usec_to_bytes(80 * PA_USEC_PER_MSEC, &format));
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    // Automatic updates fetch the server's timing regularly and interpolation estimates between
    // them, so Played can advance smoothly without a round trip per call.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    // The count starts over with each stream; Close leaves it as it was.
    written_ = 0;
    return true;
}

// Polls up to 250 times with 2 ms sleeps, so it gives up after roughly half a second. A stream
// that fails or is too slow is closed, and Open then reports a silent play.
bool AudioOut::WaitReady() {
    // The server makes the stream in one round trip; one that takes longer is not waited for.
    for (int i = 0; i < 250 && stream_; ++i) {
        pa_stream_state_t st;
        {
            // Held only for the query: the loop's thread needs the lock to handle the server's
            // reply, so sleeping with it held would keep the state from changing.
            Hold hold(loop_);
            st = pa_stream_get_state(stream_);
        }
        if (st == PA_STREAM_READY) return true;
        if (st != PA_STREAM_CREATING && st != PA_STREAM_UNCONNECTED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Close();
    return false;
}

// A stream still being created counts as up; Writable and Write are stricter and need it ready.
bool AudioOut::Ok() {
    if (!stream_) return false;
    Hold hold(loop_);
    const pa_stream_state_t st = pa_stream_get_state(stream_);
    return st == PA_STREAM_READY || st == PA_STREAM_CREATING;
}

std::size_t AudioOut::Writable() {
    if (!stream_) return 0;
    Hold hold(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return 0;
    const std::size_t n = pa_stream_writable_size(stream_);
    // The library returns the largest size_t on error, which a caller would otherwise take for an
    // enormous free space.
    return n == std::size_t(-1) ? 0 : n;
}

// Clips and narrows the samples before taking the lock, so the conversion does not hold up the
// loop's thread. For example 40000 becomes 32767 and -40000 becomes -32768. An empty vector
// succeeds if the stream is ready.
bool AudioOut::Write(const std::vector<std::int32_t>& samples) {
    if (!stream_) return false;
    buffer_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        buffer_[i] = std::int16_t(std::clamp<std::int32_t>(samples[i], -32768, 32767));
    Hold hold(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
    if (buffer_.empty()) return true;
    const std::size_t bytes = buffer_.size() * sizeof(std::int16_t);
    // With no free callback given, the library copies the data, so buffer_ can be reused by the
    // next call.
    if (pa_stream_write(stream_, buffer_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return false;
    written_ += std::int64_t(bytes);
    return true;
}

void AudioOut::Flush() {
    if (!stream_) return;
    Hold hold(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // Dropping the operation does not cancel it; it only means that nobody waits for the result.
    if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
}

// Zero means not started or not known yet, while a negative value means there is no working
// stream, so callers must keep the two apart.
double AudioOut::Played() {
    if (!stream_) return -1.0;
    Hold hold(loop_);
    const pa_stream_state_t st = pa_stream_get_state(stream_);
    if (st == PA_STREAM_CREATING) return 0.0;
    if (st != PA_STREAM_READY) return -1.0;
    pa_usec_t t = 0;
    if (pa_stream_get_time(stream_, &t) < 0) return 0.0;  // no timing information yet
    return double(t) / double(PA_USEC_PER_SEC);
}

void AudioOut::Close() {
    if (!stream_) return;
    Hold hold(loop_);
    // Cleared first so that the disconnect below does not call back into this object.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    // Queued samples are dropped on the server when the stream goes.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    // Null marks the object as closed: a second Close does nothing and the other stream calls
    // return their closed values.
    stream_ = nullptr;
}

}  // namespace zmstudio
