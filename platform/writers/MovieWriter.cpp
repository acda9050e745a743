// Movie files through libavformat, libavcodec and libswscale.
#include "platform/writers/MovieWriter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/video/FFmpeg.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// A fixed thread count keeps the encoded bytes the same from one run to the next, whatever
// the machine's processor count. The H.264 encoder runs that many frames at once, and is the
// slowest stage of a render; the MPEG-4 Visual encoder splits frames into that many slices.
constexpr int kH264EncoderThreads = 8;
constexpr int kEncoderThreads = 2;
// Frames handed over and not yet encoded: enough to keep the converters and the encoder busy
// while the caller makes the next frame, few enough to bound the memory they take (large
// frames queue fewer, down to two).
constexpr std::size_t kQueuedFrames = 6;
constexpr std::size_t kLeastQueuedFrames = 2;
constexpr std::size_t kQueueBytes = 96u << 20;
// Frames and blocks of audio together (a movie without video queues only audio).
constexpr std::size_t kQueuedJobs = 4 * kQueuedFrames;
// Threads converting frames to the encoder's colour format, each with a scaler of its own.
constexpr int kConverterThreads = 2;
// The encoders compress what they are given, so the colour conversion takes its fast path
// rather than the exactly rounded one (a third of the time, and as close to the source once
// encoded); the frame size does not change, so the filter only shapes the colour planes'
// halving.
constexpr int kScalerFlags = SWS_BICUBIC;
constexpr int kMaxDimension = 8192;
// The quantiser of fixed key frame placement: about the quality of the default rate factor.
constexpr const char* kFixedQuantiser = "20";
constexpr int kFixedMpeg4Scale = 4;
constexpr int kMaxKeyFrameInterval = 100000;

// The instruction level the H.264 encoder is held to, as x264 names it, or null to let it
// choose for itself. x264's AVX-512 routines, with the macroblock tree on (as the default rate
// control has it), let bytes of its own buffers that nothing wrote decide how frames are
// coded: the same frames then come out differently whenever earlier users of that memory left
// other values in it, as renders running side by side in one process do. Its routines below
// AVX-512 code the same frames to the same bytes whatever memory held, so on a processor with
// AVX-512 the encoder takes the highest level below it that the processor has.
const char* H264InstructionLevel() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
        __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        return "AVX2";
    if (__builtin_cpu_supports("avx")) return "AVX";
    if (__builtin_cpu_supports("sse4.2")) return "SSE4.2";
    if (__builtin_cpu_supports("ssse3")) return "SSSE3";
    return "SSE2";
#else
    return nullptr;
#endif
}

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

class FfmpegMovieWriter final : public MovieWriter {
public:
    ~FfmpegMovieWriter() override {
        // A writer dropped before Finish is a cancelled one: its threads stop where they are.
        StopThreads();
        // The file is closed before an unfinished one is removed.
        oc_.reset();
        if (!finished_ && !path_.empty()) std::remove(path_.c_str());
    }

    bool Open(const std::string& path, const MovieSettings& s, std::string* error) {
        settings_ = s;
        const bool mp4 = s.container == MovieContainer::Mp4;
        if (s.video && (s.width <= 0 || s.height <= 0 || s.width > kMaxDimension ||
                        s.height > kMaxDimension || s.width % 2 || s.height % 2))
            return Fail(error, "the frame size must be even and at most 8192 x 8192");
        if (s.frameRateNum <= 0 || s.frameRateDen <= 0) return Fail(error, "bad frame rate");
        if (s.channels < 0 || s.channels > 8 || (s.channels > 0 && s.sampleRate <= 0))
            return Fail(error, "bad audio format");
        if (!s.video && s.channels == 0) return Fail(error, "neither video nor audio");
        if (s.keyFrameInterval < 0 || s.keyFrameInterval > kMaxKeyFrameInterval)
            return Fail(error, "bad key frame interval");
        AVFormatContext* oc = nullptr;
        if (avformat_alloc_output_context2(&oc, nullptr, mp4 ? "mp4" : "avi", path.c_str()) < 0 ||
            !oc)
            return Fail(error, "no muxer for this container");
        oc_.reset(oc);
        if (!s.comment.empty() && av_dict_set(&oc_->metadata, "comment", s.comment.c_str(), 0) < 0)
            return Fail(error, "out of memory");
        packet_.reset(av_packet_alloc());
        if (!packet_) return Fail(error, "out of memory");
        if (s.video && !OpenVideo(mp4, error)) return false;
        if (s.channels > 0 && !OpenAudio(mp4, error)) return false;
        // The path names a file, never a URL: a folder called "pipe:1" or "take:2" is a folder.
        int rc = avio_open(&oc_->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return Fail(error, "cannot create the file: " + AvError(rc));
        path_ = path;
        AVDictionary* options = nullptr;
        // No creation time or encoder build in the header: the same input gives the same bytes.
        av_dict_set(&options, "fflags", "+bitexact", 0);
        rc = avformat_write_header(oc_.get(), &options);
        av_dict_free(&options);
        if (rc < 0) return Fail(error, "cannot write the header: " + AvError(rc));
        return StartThreads(error);
    }

    // The frame is copied into the queue; a converter thread turns it into the encoder's
    // format and the encoder thread encodes it, in the order the frames came.
    bool WriteFrame(const std::uint8_t* bgr, std::ptrdiff_t stride) override {
        if (!video_ || !bgr || finished_) return false;
        std::unique_ptr<Job> job = TakeFreeJob();
        if (!job) return false;
        job->kind = Job::Video;
        job->state = Job::Waiting;
        const std::size_t row = std::size_t(settings_.width) * 3;
        job->bgr.resize(row * std::size_t(settings_.height));
        // Kept bottom row first, as given.
        for (int y = 0; y < settings_.height; ++y)
            std::memcpy(job->bgr.data() + std::size_t(y) * row, bgr + stride * y, row);
        job->pts = frameIndex_++;
        return Enqueue(std::move(job));
    }

    bool WriteAudio(std::span<const float> samples) override {
        if (!audio_ || finished_) return false;
        if (samples.empty()) return !Failed();
        std::unique_ptr<Job> job = TakeFreeJob();
        if (!job) return false;
        job->kind = Job::Audio;
        job->state = Job::Ready;
        job->samples.assign(samples.begin(), samples.end());
        return Enqueue(std::move(job));
    }

    bool Finish() override {
        if (finished_) return true;
        // Everything queued is encoded first; the threads end when the queue is empty.
        {
            std::unique_lock lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        JoinThreads();
        bool ok = !failed_;
        if (ok && audio_) {
            const int left = int(pendingAudio_.size() / std::size_t(settings_.channels));
            if (left > 0) {
                // The last frame goes short where the encoder allows it, else padded with silence.
                const bool small = audio_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
                pendingAudio_.resize(
                    std::size_t(small ? left : audioFrameSize_) * std::size_t(settings_.channels),
                    0.0f);
                ok = SendAudio(pendingAudio_.data(), small ? left : audioFrameSize_);
            }
            pendingAudio_.clear();
            ok = Encode(audio_.get(), audioStream_, nullptr) && ok;
        }
        if (ok && video_) ok = Encode(video_.get(), videoStream_, nullptr);
        ok = ok && av_write_trailer(oc_.get()) >= 0;
        ok = avio_closep(&oc_->pb) >= 0 && ok;
        finished_ = ok;
        return ok;
    }

    // The name of the encoder in use, such as libx264, not of the format it produces; empty
    // without video.
    std::string VideoCodec() const override { return video_ ? video_->codec->name : ""; }
    std::string AudioCodec() const override { return audio_ ? audio_->codec->name : ""; }

private:
    static bool Fail(std::string* error, const std::string& message) {
        if (error) *error = message;
        return false;
    }

    // One frame or one block of audio on its way to the encoders.
    struct Job {
        enum Kind { Video, Audio } kind = Video;
        enum State { Waiting, Converting, Ready } state = Waiting;
        std::vector<std::uint8_t> bgr;  // the frame as given, bottom row first
        FramePtr yuv;                   // the frame in the encoder's format
        std::vector<float> samples;     // interleaved audio
        std::int64_t pts = 0;
    };

    bool Failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

    // A job to fill, reusing the buffers of one already encoded.
    std::unique_ptr<Job> TakeFreeJob() {
        {
            std::lock_guard lock(mutex_);
            if (failed_) return nullptr;
            if (!free_.empty()) {
                std::unique_ptr<Job> job = std::move(free_.back());
                free_.pop_back();
                return job;
            }
        }
        try {
            return std::make_unique<Job>();
        } catch (...) {
            return nullptr;
        }
    }

    // Queues a job, waiting while the queue holds its most frames. False once the converting
    // or encoding has failed.
    bool Enqueue(std::unique_ptr<Job> job) {
        std::unique_lock lock(mutex_);
        const bool video = job->kind == Job::Video;
        room_.wait(lock, [&] {
            return failed_ || stopping_ ||
                   ((!video || queuedFrames_ < frameCapacity_) && queue_.size() < kQueuedJobs);
        });
        if (failed_ || stopping_) return false;
        if (video) ++queuedFrames_;
        try {
            queue_.push_back(std::move(job));
        } catch (...) {
            failed_ = true;
            room_.notify_all();
            work_.notify_all();
            return false;
        }
        lock.unlock();
        work_.notify_all();
        return true;
    }

    bool StartThreads(std::string* error) {
        // A queued frame holds its 24-bit copy and its converted form (12 bits a pixel).
        const std::size_t frameBytes =
            std::size_t(settings_.width) * std::size_t(settings_.height) * 9 / 2;
        frameCapacity_ = std::clamp(kQueueBytes / std::max<std::size_t>(frameBytes, 1),
                                    kLeastQueuedFrames, kQueuedFrames);
        try {
            const int converters = video_ ? kConverterThreads : 0;
            for (int i = 0; i < converters; ++i) {
                ScalerPtr scaler(sws_getContext(settings_.width, settings_.height, AV_PIX_FMT_BGR24,
                                                settings_.width, settings_.height, video_->pix_fmt,
                                                kScalerFlags, nullptr, nullptr, nullptr));
                if (!scaler) return Fail(error, "no colour conversion");
                threads_.emplace_back(
                    [this, sws = std::move(scaler)]() mutable { ConvertLoop(sws.get()); });
            }
            threads_.emplace_back([this] { EncodeLoop(); });
        } catch (...) {
            StopThreads();
            return Fail(error, "cannot start the encoding threads");
        }
        return true;
    }

    void JoinThreads() {
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

    void StopThreads() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        room_.notify_all();
        JoinThreads();
    }

    // Converts queued frames, the oldest waiting one first, until the writer stops or closes.
    void ConvertLoop(SwsContext* sws) {
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            work_.wait(lock, [&] {
                if (stopping_ || failed_) return true;
                for (auto& j : queue_)
                    if (j->kind == Job::Video && j->state == Job::Waiting) {
                        job = j.get();
                        return true;
                    }
                return closing_;
            });
            if (!job) return;
            job->state = Job::Converting;
            lock.unlock();
            const bool ok = Convert(sws, *job);
            lock.lock();
            job->state = Job::Ready;
            if (!ok) failed_ = true;
            work_.notify_all();
            if (!ok) room_.notify_all();
        }
    }

    bool Convert(SwsContext* sws, Job& job) {
        if (!job.yuv) {
            job.yuv.reset(av_frame_alloc());
            if (!job.yuv) return false;
            job.yuv->format = video_->pix_fmt;
            job.yuv->width = settings_.width;
            job.yuv->height = settings_.height;
            if (av_frame_get_buffer(job.yuv.get(), 0) < 0) return false;
        }
        // The encoder may still hold the buffers of this frame's last use.
        if (av_frame_make_writable(job.yuv.get()) < 0) return false;
        // Bottom row first: start at the last row in memory and walk backwards.
        const int row = settings_.width * 3;
        const std::uint8_t* src[1] = {job.bgr.data() + std::size_t(row) * (settings_.height - 1)};
        const int srcStride[1] = {-row};
        sws_scale(sws, src, srcStride, 0, settings_.height, job.yuv->data, job.yuv->linesize);
        job.yuv->pts = job.pts;
        return true;
    }

    // Encodes the queued jobs in their order, each once it is ready.
    void EncodeLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] {
                return stopping_ || failed_ ||
                       (!queue_.empty() && queue_.front()->state == Job::Ready) ||
                       (closing_ && queue_.empty());
            });
            if (stopping_ || failed_ || queue_.empty()) return;
            std::unique_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            const bool ok = job->kind == Job::Video
                                ? Encode(video_.get(), videoStream_, job->yuv.get())
                                : QueueAudio(job->samples);
            lock.lock();
            if (job->kind == Job::Video) --queuedFrames_;
            if (!ok) {
                failed_ = true;
                work_.notify_all();
            }
            try {
                free_.push_back(std::move(job));
            } catch (...) {
            }
            room_.notify_all();
        }
    }

    // Audio goes to the encoder in whole frames of its size; the rest waits for more.
    bool QueueAudio(const std::vector<float>& samples) {
        pendingAudio_.insert(pendingAudio_.end(), samples.begin(), samples.end());
        const std::size_t perFrame = std::size_t(audioFrameSize_) * std::size_t(settings_.channels);
        std::size_t at = 0;
        bool ok = true;
        while (ok && pendingAudio_.size() - at >= perFrame) {
            ok = SendAudio(pendingAudio_.data() + at, audioFrameSize_);
            at += perFrame;
        }
        pendingAudio_.erase(pendingAudio_.begin(), pendingAudio_.begin() + std::ptrdiff_t(at));
        return ok;
    }

    bool OpenVideo(bool mp4, std::string* error) {
        const AVCodec* codec = mp4 ? avcodec_find_encoder_by_name("libx264") : nullptr;
        if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec) return Fail(error, "no H.264 or MPEG-4 video encoder");
        video_.reset(avcodec_alloc_context3(codec));
        if (!video_) return Fail(error, "out of memory");
        video_->width = settings_.width;
        video_->height = settings_.height;
        video_->pix_fmt = AV_PIX_FMT_YUV420P;
        video_->time_base = AVRational{settings_.frameRateDen, settings_.frameRateNum};
        video_->framerate = AVRational{settings_.frameRateNum, settings_.frameRateDen};
        const int fixedKeys = settings_.keyFrameInterval;
        video_->gop_size = fixedKeys > 0 ? fixedKeys : 25;
        video_->thread_count =
            codec->id == AV_CODEC_ID_H264 ? kH264EncoderThreads : kEncoderThreads;
        video_->flags |= AV_CODEC_FLAG_BITEXACT;
        if (codec->id == AV_CODEC_ID_H264) {
            av_opt_set(video_->priv_data, "preset", kH264Preset, 0);
            std::string params;
            if (fixedKeys > 0) {
                // No scene-change key frames, and a quantiser that no earlier frame moves (the
                // rate factor's complexity history and the macroblock tree would): each group
                // of pictures is coded from its own frames alone. B-frames stay: the look-ahead
                // that places them stops at the next key frame.
                av_opt_set(video_->priv_data, "qp", kFixedQuantiser, 0);
                params = "keyint=" + std::to_string(fixedKeys) + ":scenecut=0:open-gop=0:mbtree=0";
            } else {
                av_opt_set_int(video_->priv_data, "crf", kH264Crf, 0);
            }
            if (const char* level = H264InstructionLevel())
                params += (params.empty() ? "asm=" : ":asm=") + std::string(level);
            if (!params.empty() &&
                av_opt_set(video_->priv_data, "x264-params", params.c_str(), 0) < 0)
                return Fail(error, "cannot set the H.264 encoder's options");
        } else {
            video_->max_b_frames = 0;
            if (fixedKeys > 0) {
                video_->flags |= AV_CODEC_FLAG_QSCALE;
                video_->global_quality = FF_QP2LAMBDA * kFixedMpeg4Scale;
                av_opt_set_int(video_.get(), "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
            } else {
                video_->bit_rate = 2000000;
            }
        }
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(video_.get(), codec, nullptr);
        if (rc < 0) return Fail(error, "cannot open the video encoder: " + AvError(rc));
        videoStream_ = avformat_new_stream(oc_.get(), nullptr);
        if (!videoStream_ ||
            avcodec_parameters_from_context(videoStream_->codecpar, video_.get()) < 0)
            return Fail(error, "cannot add the video stream");
        videoStream_->time_base = video_->time_base;
        videoStream_->avg_frame_rate = video_->framerate;
        return true;
    }

    bool OpenAudio(bool mp4, std::string* error) {
        const AVCodec* codec = avcodec_find_encoder(mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
        if (!codec) return Fail(error, mp4 ? "no AAC encoder" : "no PCM encoder");
        audio_.reset(avcodec_alloc_context3(codec));
        if (!audio_) return Fail(error, "out of memory");
        audio_->sample_rate = settings_.sampleRate;
        av_channel_layout_default(&audio_->ch_layout, settings_.channels);
        audio_->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        if (mp4) audio_->bit_rate = kAacBitRate;
        audio_->time_base = AVRational{1, settings_.sampleRate};
        audio_->flags |= AV_CODEC_FLAG_BITEXACT;
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(audio_.get(), codec, nullptr);
        if (rc < 0) return Fail(error, "cannot open the audio encoder: " + AvError(rc));
        audioStream_ = avformat_new_stream(oc_.get(), nullptr);
        if (!audioStream_ ||
            avcodec_parameters_from_context(audioStream_->codecpar, audio_.get()) < 0)
            return Fail(error, "cannot add the audio stream");
        audioStream_->time_base = audio_->time_base;
        audioFrameSize_ = audio_->frame_size > 0 ? audio_->frame_size : 1024;
        audioFrame_.reset(av_frame_alloc());
        if (!packet_) packet_.reset(av_packet_alloc());
        if (!audioFrame_ || !packet_) return Fail(error, "out of memory");
        return true;
    }

    // Takes frames as samples per channel. The frame is emptied and given a new buffer each time,
    // since the encoder may still refer to the old one; emptying also resets the fields, so they
    // are set again.
    bool SendAudio(const float* interleaved, int frames) {
        av_frame_unref(audioFrame_.get());
        audioFrame_->format = audio_->sample_fmt;
        audioFrame_->nb_samples = frames;
        audioFrame_->sample_rate = audio_->sample_rate;
        if (av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout) < 0) return false;
        if (av_frame_get_buffer(audioFrame_.get(), 0) < 0) return false;
        const int channels = settings_.channels;
        if (audio_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels; ++c) {
                float* plane = reinterpret_cast<float*>(audioFrame_->data[c]);
                for (int i = 0; i < frames; ++i) plane[i] = interleaved[i * channels + c];
            }
        } else {
            auto* out = reinterpret_cast<std::int16_t*>(audioFrame_->data[0]);
            for (int i = 0; i < frames * channels; ++i) {
                // Clamping first keeps the result within the 16-bit range. Halves round away from
                // zero: 0.5 becomes 16383.5 and is stored as 16384, and -0.5 as -16384.
                const float v = std::clamp(interleaved[i], -1.0f, 1.0f) * 32767.0f;
                out[i] = static_cast<std::int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
            }
        }
        // Counted in samples per channel, matching the 1/sampleRate time base: after a 1024-sample
        // frame, the next starts at 1024.
        audioFrame_->pts = audioSamples_;
        audioSamples_ += frames;
        return Encode(audio_.get(), audioStream_, audioFrame_.get());
    }

    // Sends one frame, or null to drain, then takes packets until the encoder wants more input or
    // has ended. Emptying it each time leaves it ready to accept the next frame.
    bool Encode(AVCodecContext* ctx, AVStream* stream, AVFrame* frame) {
        if (avcodec_send_frame(ctx, frame) < 0) return false;
        for (;;) {
            const int rc = avcodec_receive_packet(ctx, packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // For example, timestamp 3 at 1/25 s becomes 1536 if the stream counts in 1/12800 s.
            av_packet_rescale_ts(packet_.get(), ctx->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank for reuse. It may
            // hold packets back to order video and audio by time.
            if (av_interleaved_write_frame(oc_.get(), packet_.get()) < 0) return false;
        }
    }

    MovieSettings settings_;
    std::string path_;
    OutputFormatPtr oc_;
    CodecPtr video_;
    CodecPtr audio_;
    AVStream* videoStream_ = nullptr;  // owned by oc_
    AVStream* audioStream_ = nullptr;  // owned by oc_
    FramePtr audioFrame_;
    PacketPtr packet_;
    std::int64_t frameIndex_ = 0;  // the caller's
    // The encoder thread's, then Finish's once the threads have ended.
    std::int64_t audioSamples_ = 0;
    int audioFrameSize_ = 1024;
    // Interleaved samples still too few to fill an encoder frame.
    std::vector<float> pendingAudio_;
    bool finished_ = false;

    // The queue between the caller and the threads, guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable work_;  // a job to convert or encode, or the end
    std::condition_variable room_;  // room in the queue, or a failure
    std::deque<std::unique_ptr<Job>> queue_;
    std::vector<std::unique_ptr<Job>> free_;
    std::size_t queuedFrames_ = 0;
    std::size_t frameCapacity_ = kQueuedFrames;
    bool closing_ = false;   // Finish: the threads end once the queue is empty
    bool stopping_ = false;  // cancelled: the threads end now
    bool failed_ = false;    // a conversion or an encoding failed; nothing more is taken
    std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<MovieWriter> MovieWriter::Open(const std::string& path,
                                               const MovieSettings& settings, std::string* error) {
    // Encoders report through the library's log; only errors are worth a line.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    try {
        auto writer = std::make_unique<FfmpegMovieWriter>();
        // Returning null destroys the writer, and its destructor removes a file that was already
        // created.
        if (!writer->Open(path, settings, error)) return nullptr;
        return writer;
    } catch (...) {
        if (error) *error = "out of memory";
        return nullptr;
    }
}

}  // namespace platform
