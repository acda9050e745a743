// The ffmpeg command-line tools as an independent maker and decoder of media: tests make their
// fixtures with another program than our own writers, and compare what the library delivers
// with what the CLI decodes from the same file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestMedia.h"

extern char** environ;

namespace zmtest::cli {

struct RunResult {
    int status = -1;                // the exit status, or -1 when the program did not run
    std::vector<std::uint8_t> out;  // everything it wrote on stdout
    std::string err;                // the tail of what it wrote on stderr
};

// Runs PROGRAM with ARGS (no shell), feeding INPUT on stdin and collecting stdout and stderr.
inline RunResult Run(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::uint8_t>& input = {}) {
    RunResult r;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return r;
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    if (::pipe2(err, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    // Feed stdin and drain both outputs together, so a program that writes while it reads
    // never blocks on a full pipe.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buf[1 << 16];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int outAt = -1, errAt = -1, inAt = -1;
        if (outOpen) {
            fds[n] = {out[0], POLLIN, 0};
            outAt = n++;
        }
        if (errOpen) {
            fds[n] = {err[0], POLLIN, 0};
            errAt = n++;
        }
        if (inFd >= 0) {
            fds[n] = {inFd, POLLOUT, 0};
            inAt = n++;
        }
        if (::poll(fds, n, -1) < 0) break;
        if (inAt >= 0 && fds[inAt].revents) {
            const ssize_t w = (fds[inAt].revents & POLLOUT)
                                  ? ::write(inFd, input.data() + fed,
                                            std::min<std::size_t>(input.size() - fed, 1 << 16))
                                  : -1;
            if (w > 0) fed += static_cast<std::size_t>(w);
            if (w <= 0 || fed == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (outAt >= 0 && fds[outAt].revents) {
            const ssize_t k = ::read(out[0], buf, sizeof buf);
            if (k > 0)
                r.out.insert(r.out.end(), buf, buf + k);
            else
                outOpen = false;
        }
        if (errAt >= 0 && fds[errAt].revents) {
            const ssize_t k = ::read(err[0], buf, sizeof buf);
            if (k > 0) {
                r.err.append(buf, static_cast<std::size_t>(k));
                if (r.err.size() > 8192) r.err.erase(0, r.err.size() - 8192);
            } else {
                errOpen = false;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

// Whether the ffmpeg and ffprobe programs are on PATH.
inline bool Available() {
    return Run("ffmpeg", {"-hide_banner", "-version"}).status == 0 &&
           Run("ffprobe", {"-hide_banner", "-version"}).status == 0;
}

// Runs ffmpeg quietly with ARGS; true when it succeeded, else WHY holds its last words.
inline bool Ffmpeg(const std::vector<std::string>& args, std::string* why = nullptr,
                   const std::vector<std::uint8_t>& input = {}) {
    std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    if (!input.empty()) all.erase(all.begin() + 3);  // stdin carries the input
    all.insert(all.end(), args.begin(), args.end());
    const RunResult r = Run("ffmpeg", all, input);
    if (r.status != 0 && why) *why = "ffmpeg failed (" + std::to_string(r.status) + "): " + r.err;
    return r.status == 0;
}

// A frame rate as the CLI writes it ("30000/1001").
struct Rate {
    int num = 25;
    int den = 1;
    double value() const { return static_cast<double>(num) / den; }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// The numbered test pattern of TestMedia.h as one top-down bgr24 frame, the CLI's raw input.
inline void NumberedFrame(std::uint8_t* bgr, int width, int height, int number) {
    const int cw = width / kPatternCells, ch = height / kPatternCells;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int cell = std::min(y / ch, kPatternCells - 1) * kPatternCells +
                             std::min(x / cw, kPatternCells - 1);
            const bool on = (number >> cell) & 1;
            std::uint8_t* p = bgr + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = on ? 255 : 0;
            p[1] = on ? 255 : 0;
            p[2] = 255;
        }
}

// Encodes FRAMES numbered frames at RATE with ffmpeg into PATH. ENCODE holds the output
// options (codec, GOP, B-frames, container flags), for example {"-c:v", "mpeg4", "-q:v", "3"}.
// Frame n carries the number n, readable with PatternNumber after decoding.
inline bool MakeNumberedVideo(const std::string& path, Rate rate, int frames,
                              const std::vector<std::string>& encode, std::string* why = nullptr,
                              int width = 160, int height = 128) {
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
    std::vector<std::uint8_t> raw(frameBytes * frames);
    for (int n = 0; n < frames; ++n) NumberedFrame(raw.data() + frameBytes * n, width, height, n);
    std::vector<std::string> args{"-f",       "rawvideo",
                                  "-pix_fmt", "bgr24",
                                  "-s",       std::to_string(width) + "x" + std::to_string(height),
                                  "-r",       rate.text(),
                                  "-i",       "-"};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(path);
    return Ffmpeg(args, why, raw);
}

// The PCM the CLI decodes from PATH as interleaved signed 16-bit samples at RATE and CHANNELS
// (0 keeps the file's own); EXTRA goes before the output (for example a resampler choice).
inline std::vector<std::int16_t> DecodePcm(const std::string& path, int rate = 0, int channels = 0,
                                           const std::vector<std::string>& extra = {},
                                           std::string* why = nullptr) {
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-nostdin",
                                  "-i",           path,        "-vn"};
    if (rate > 0) args.insert(args.end(), {"-ar", std::to_string(rate)});
    if (channels > 0) args.insert(args.end(), {"-ac", std::to_string(channels)});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "s16le", "-acodec", "pcm_s16le", "-"});
    const RunResult r = Run("ffmpeg", args);
    std::vector<std::int16_t> pcm;
    if (r.status != 0) {
        if (why) *why = r.err;
        return pcm;
    }
    pcm.resize(r.out.size() / 2);
    std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
    return pcm;
}

// Every frame the CLI decodes from PATH, top-down bgr24 at the file's size (or WIDTH x HEIGHT
// with nearest-neighbour scaling when given), one entry per decoded frame with no rate change.
inline std::vector<std::vector<std::uint8_t>> DecodeFrames(const std::string& path, int width,
                                                           int height, bool scale = false) {
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error",     "-nostdin",   "-i",
                                  path,           "-an",       "-fps_mode", "passthrough"};
    if (scale)
        args.insert(args.end(), {"-vf", "scale=" + std::to_string(width) + ":" +
                                            std::to_string(height) + ":flags=neighbor"});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    const RunResult r = Run("ffmpeg", args);
    std::vector<std::vector<std::uint8_t>> frames;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
    if (r.status != 0 || bytes == 0) return frames;
    for (std::size_t at = 0; at + bytes <= r.out.size(); at += bytes)
        frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                            r.out.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    return frames;
}

// The presentation times (seconds) of every video frame the file holds, in display order: the
// frame's own pts, else the decoder's best-effort time, else (a frame with neither, such as
// the last of some B-frame streams) the time after the frame before it.
inline std::vector<double> FrameTimes(const std::string& path) {
    const RunResult r = Run(
        "ffprobe",
        {"-hide_banner", "-loglevel", "error", "-select_streams", "v:0", "-show_entries",
         "frame=pts_time,best_effort_timestamp_time,pkt_duration_time", "-of", "csv=p=0", path});
    std::vector<double> times;
    double nextTime = -1.0;
    std::string line;
    auto field = [](const std::vector<std::string>& f, std::size_t i, double* v) {
        if (i >= f.size() || f[i].empty() || f[i] == "N/A") return false;
        *v = std::strtod(f[i].c_str(), nullptr);
        return true;
    };
    for (std::uint8_t c : r.out) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // Fields in the order the entries are asked for; a frame with side data adds more.
        std::vector<std::string> f{""};
        for (char ch : line) {
            if (ch == ',')
                f.emplace_back();
            else
                f.back().push_back(ch);
        }
        line.clear();
        if (f.size() < 3) continue;  // a side-data line, not a frame
        double t = 0.0, duration = 0.0;
        if (!field(f, 0, &t) && !field(f, 1, &t)) {
            if (nextTime < 0.0) continue;
            t = nextTime;
        }
        times.push_back(t);
        nextTime = field(f, 2, &duration) ? t + duration : -1.0;
    }
    return times;
}

// The signal-to-noise ratio in dB of GOT against REF over their common length.
inline double SnrDb(const std::int16_t* ref, const std::int16_t* got, std::size_t n) {
    double s = 0, e = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<double>(ref[i]) * ref[i];
        const double d = static_cast<double>(ref[i]) - got[i];
        e += d * d;
    }
    if (e == 0) return 200.0;
    return 10.0 * std::log10(s / e);
}

// The peak signal-to-noise ratio in dB of two 8-bit pictures of the same size.
inline double PsnrDb(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double e = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        e += d * d;
    }
    if (e == 0) return 200.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / e);
}

}  // namespace zmtest::cli
