// The four render outputs.
#include "host/RenderOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/HostSupport.h"
#include "platform/writers/MovieWriter.h"
#include "platform/writers/PngFile.h"

namespace zmhost {

namespace fs = std::filesystem;

namespace {

// Rendered spans become files here, in one of four formats behind a common interface.
// RenderOutput::Open picks the class for the kind and opens it; the caller then hands Write one
// span at a time, in order, and calls Finish once at the end. Each output holds a PendingOutput,
// writes under its TempPath and commits it only in Finish, after the last bytes are out. WAV and
// Y4M share a stdio file through their base class, while PNG and MP4 go through the platform
// writers. Frames arrive bottom row first with three bytes a pixel; WAV ignores them, and Y4M and
// PNG ignore the samples.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The size test comes first, so the data() of an empty vector, which may be null, is not handed to
// fwrite. A short write counts as a failure; bytes still held by stdio can fail later, which Close
// checks.
bool WriteBytes(std::FILE* f, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

// Owns the stdio file under the temporary name. file_ is null before OpenFile and after Close, so
// the destructor closes only a file that was abandoned halfway, and does so before out_ is
// destroyed.
class FileOutput : public RenderOutput {
protected:
    // PATH is the final name and is used for messages; the bytes go to TempPath, which exists only
    // after Create has succeeded.
    bool OpenFile(const std::string& path, std::string* error) {
        if (!out_.Create(path, false, error)) return false;
        file_ = std::fopen(out_.TempPath().c_str(), "wb");
        if (!file_) {
            *error = path + ": cannot write";
            return false;
        }
        return true;
    }
    bool Close(std::string* error) {
        // Buffered bytes may fail only when flushed, and the stream's error flag keeps any earlier
        // failure, so both are looked at before fclose discards the stream.
        const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        // Cleared even when closing failed, since a second fclose from the destructor would act on
        // a dead stream.
        file_ = nullptr;
        if (!ok || !closed) {
            *error = out_.FinalPath() + ": cannot write";
            return false;
        }
        return out_.Commit(error);
    }
    ~FileOutput() override {
        if (file_) std::fclose(file_);
    }
    PendingOutput out_;
    std::FILE* file_ = nullptr;
};

// A WAV file of the output format: the sizes are patched in when the data is complete.
class WavOutput final : public FileOutput {
public:
    bool Open(const std::string& path, const RenderSettings& s, std::string* error) {
        s_ = s;
        if (!OpenFile(path, error)) return false;
        // Zeros hold the place of the header, whose sizes are not known yet; Finish seeks back and
        // writes over these 44 bytes.
        std::uint8_t header[44] = {};
        // The comma expression stores the message and then yields false, so a failed write both
        // reports and returns failure.
        return WriteBytes(file_, header, sizeof header) ||
               (*error = path + ": cannot write", false);
    }
    bool Write(const std::vector<std::uint8_t>&, const std::vector<std::int32_t>& samples,
               std::string* error) override {
        const int bytes = s_.bits / 8;
        buffer_.resize(samples.size() * std::size_t(bytes));
        std::uint8_t* p = buffer_.data();
        for (std::int32_t v : samples) {
            // WAV keeps 8-bit samples unsigned around 128, so -128 becomes 0, 0 becomes 128 and
            // 127 becomes 255. The wider sizes are signed.
            if (bytes == 1) {
                *p++ = std::uint8_t(v + 128);
                continue;
            }
            // Low byte first, as WAV wants it. At 24 bits the value -2 gives FE FF FF; the fourth
            // byte is dropped, which loses nothing while the value is within 24 bits.
            for (int i = 0; i < bytes; ++i) *p++ = std::uint8_t(std::uint32_t(v) >> (8 * i));
        }
        dataBytes_ += buffer_.size();
        // The header's size fields have 32 bits, and the RIFF size adds 36 and perhaps a pad byte
        // to the data. This limit keeps that sum at 0xFFFFFFF0 or less, and it is tested before
        // the span is written.
        if (dataBytes_ > 0xFFFFFFF0ull - 36) {
            *error = out_.FinalPath() + ": more audio than a WAV file holds";
            return false;
        }
        if (!WriteBytes(file_, buffer_.data(), buffer_.size())) {
            *error = out_.FinalPath() + ": cannot write";
            return false;
        }
        return true;
    }
    bool Finish(std::string* error) override {
        // RIFF chunks take an even number of bytes. The pad byte counts in the RIFF size but not
        // in the data chunk's own size. A failure to write it stays in the stream's error flag,
        // which Close reads.
        if (dataBytes_ & 1) {
            const std::uint8_t pad = 0;
            WriteBytes(file_, &pad, 1);
        }
        std::uint8_t h[44];
        auto put32 = [&](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = std::uint8_t(v >> (8 * i));
        };
        auto put16 = [&](int at, std::uint32_t v) {
            h[at] = std::uint8_t(v);
            h[at + 1] = std::uint8_t(v >> 8);
        };
        // Bytes of one sample across all channels: 2 channels of 16 bits give 4, and at 48000 Hz a
        // byte rate of 192000.
        const std::uint32_t align = std::uint32_t(s_.channels * (s_.bits / 8));
        std::memcpy(h, "RIFF", 4);
        // The RIFF size leaves out its own tag and size field, 8 bytes, so 36 of the 44 header
        // bytes count.
        put32(4, std::uint32_t(36 + dataBytes_ + (dataBytes_ & 1)));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);  // PCM
        put16(22, std::uint32_t(s_.channels));
        put32(24, std::uint32_t(s_.sampleRate));
        put32(28, std::uint32_t(s_.sampleRate) * align);
        put16(32, align);
        put16(34, std::uint32_t(s_.bits));
        std::memcpy(h + 36, "data", 4);
        put32(40, std::uint32_t(dataBytes_));
        if (std::fseek(file_, 0, SEEK_SET) != 0 || !WriteBytes(file_, h, sizeof h)) {
            *error = out_.FinalPath() + ": cannot write";
            return false;
        }
        return Close(error);
    }
    std::string Description() const override {
        return "PCM " + std::to_string(s_.sampleRate) + " Hz, " + std::to_string(s_.channels) +
               " ch, " + std::to_string(s_.bits) + " bit";
    }

private:
    RenderSettings s_;
    std::uint64_t dataBytes_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// A YUV4MPEG2 stream with full-resolution colour (4:4:4), BT.601 studio range.
class Y4mOutput final : public FileOutput {
public:
    bool Open(const std::string& path, const RenderSettings& s, std::string* error) {
        s_ = s;
        if (!OpenFile(path, error)) return false;
        int num = 0, den = 0;
        // The rate goes into the header as a fraction, so a span of 0.04 s is written as F25:1.
        FrameRateOf(s.span, &num, &den);
        char header[128];
        const int n =
            std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C444\n", s.width,
                          s.height, num, den);
        // Four integers of at most 11 characters and the fixed text make no more than 74
        // characters, so n is the full length and the header is not cut.
        if (!WriteBytes(file_, header, std::size_t(n))) {
            *error = path + ": cannot write";
            return false;
        }
        return true;
    }
    bool Write(const std::vector<std::uint8_t>& frame, const std::vector<std::int32_t>&,
               std::string* error) override {
        // The output holds three full planes one after the other, Y, Cb and Cr, each of width
        // times height bytes. The frame must have the size given to Open, as the stream header
        // states it just once.
        const std::size_t plane = std::size_t(s_.width) * std::size_t(s_.height);
        planes_.resize(plane * 3);
        for (int y = 0; y < s_.height; ++y) {
            // The stream wants the top row first, so output row 0 reads the last row of the frame.
            const std::uint8_t* src =
                frame.data() + std::size_t(s_.height - 1 - y) * std::size_t(s_.width) * 3;
            for (int x = 0; x < s_.width; ++x, src += 3) {
                const int b = src[0], g = src[1], r = src[2];
                const std::size_t at = std::size_t(y) * std::size_t(s_.width) + std::size_t(x);
                // The weights are scaled by 256; 128 rounds and 4096 adds the offset of 16. Black
                // gives 4224 >> 8 = 16 and white gives 60324 >> 8 = 235.
                planes_[at] = std::uint8_t((66 * r + 129 * g + 25 * b + 128 + 4096) >> 8);
                // The weights of each colour plane add up to 0, so any grey gives 128. The added
                // 32768 is that 128 times 256, and it also keeps the sum positive before the
                // shift: the results run from 16 to 240.
                planes_[plane + at] = std::uint8_t((-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8);
                planes_[2 * plane + at] =
                    std::uint8_t((112 * r - 94 * g - 18 * b + 128 + 32768) >> 8);
            }
        }
        static const char kFrame[] = "FRAME\n";
        // Six bytes leave out the terminating zero of the string.
        if (!WriteBytes(file_, kFrame, 6) || !WriteBytes(file_, planes_.data(), planes_.size())) {
            *error = out_.FinalPath() + ": cannot write";
            return false;
        }
        return true;
    }
    bool Finish(std::string* error) override { return Close(error); }
    std::string Description() const override { return "YUV 4:4:4, no audio"; }

private:
    RenderSettings s_;
    std::vector<std::uint8_t> planes_;
};

// The pending output is a folder here, and the frames are written as separate files inside it. No
// file stays open between calls, so Finish has only the commit to do.
class PngFolderOutput final : public RenderOutput {
public:
    bool Open(const std::string& path, const RenderSettings& s, std::string* error) {
        s_ = s;
        return out_.Create(path, true, error);
    }
    bool Write(const std::vector<std::uint8_t>& frame, const std::vector<std::int32_t>&,
               std::string* error) override {
        char name[32];
        // Numbers start at 0 and are padded to six digits, so names sort in frame order up to
        // frame_999999.png. The counter moves on with each call and also feeds Description.
        std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(count_++));
        platform::PixelBuffer pixels;
        pixels.bits = const_cast<std::uint8_t*>(frame.data());
        pixels.width = s_.width;
        pixels.height = s_.height;
        pixels.stride = std::ptrdiff_t(s_.width) * 3;
        pixels.bytesPerPixel = 3;
        // The rows are passed on as they lie in memory and only marked as bottom first, so no
        // flipped copy is made as in Y4mOutput.
        pixels.bottomUp = true;
        if (!platform::WritePng((fs::path(out_.TempPath()) / name).string(), pixels)) {
            *error = out_.FinalPath() + ": cannot write " + name;
            return false;
        }
        return true;
    }
    bool Finish(std::string* error) override { return out_.Commit(error); }
    std::string Description() const override {
        return std::to_string(count_) + " PNG frames, no audio";
    }

private:
    RenderSettings s_;
    PendingOutput out_;
    std::int64_t count_ = 0;
};

// Members are destroyed in reverse order, so an abandoned writer goes before the pending output
// whose temporary file it was writing.
class Mp4Output final : public RenderOutput {
public:
    bool Open(const std::string& path, const RenderSettings& s, std::string* error) {
        s_ = s;
        if (!out_.Create(path, false, error)) return false;
        platform::MovieSettings ms;
        ms.container = platform::MovieContainer::Mp4;
        ms.width = s.width;
        ms.height = s.height;
        FrameRateOf(s.span, &ms.frameRateNum, &ms.frameRateDen);
        // A stream that is not wanted is switched off here, by 0 channels or by video = false.
        // Write tests the same two flags, and the two places must agree.
        ms.channels = s.videoOnly ? 0 : s.channels;
        ms.sampleRate = s.sampleRate;
        ms.video = !s.audioOnly;
        ms.keyFrameInterval = s.keyInterval;
        ms.comment = s.comment;
        std::string why;
        writer_ = platform::MovieWriter::Open(out_.TempPath(), ms, &why);
        if (!writer_) {
            *error = path + ": " + why;
            return false;
        }
        return true;
    }
    bool Write(const std::vector<std::uint8_t>& frame, const std::vector<std::int32_t>& samples,
               std::string* error) override {
        // Scales integers to floats from -1 to just under 1: at 16 bits the divisor is 32768, so
        // -32768 gives -1.0. The 64-bit shift keeps 1 << 31 positive for 32-bit samples.
        const double scale = 1.0 / double(std::int64_t(1) << (s_.bits - 1));
        audio_.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) audio_[i] = float(samples[i] * scale);
        if ((!s_.audioOnly && !writer_->WriteFrame(frame.data(), std::ptrdiff_t(s_.width) * 3)) ||
            (!s_.videoOnly && !writer_->WriteAudio(audio_))) {
            *error = out_.FinalPath() + ": the encoder failed";
            return false;
        }
        return true;
    }
    bool Finish(std::string* error) override {
        if (!writer_->Finish()) {
            *error = out_.FinalPath() + ": cannot complete the movie";
            return false;
        }
        // The codec names must be taken before the writer is destroyed, and the writer is
        // destroyed before the commit puts its file in place.
        const std::string video = writer_->VideoCodec(), audio = writer_->AudioCodec();
        // With one stream missing its name is empty, so joining the two gives just the other name.
        // Until Finish has come this far the description is empty.
        description_ = video.empty() || audio.empty() ? video + audio : video + " + " + audio;
        writer_.reset();
        return out_.Commit(error);
    }
    std::string Description() const override { return description_; }

private:
    RenderSettings s_;
    PendingOutput out_;
    std::unique_ptr<platform::MovieWriter> writer_;
    std::vector<float> audio_;
    std::string description_;
};

}  // namespace

// The order of tests decides: a trailing '/' beats the extension, and a known extension beats an
// existing folder, so a folder named "a.mp4" counts as a movie unless the slash is given. Case
// does not matter for the extension. *kind is left alone when the result is false.
bool OutputKindOf(const std::string& path, OutputKind* kind) {
    const std::string ext = Lower(fs::path(path).extension().string());
    std::error_code ec;
    if (!path.empty() && path.back() == '/')
        *kind = OutputKind::PngFolder;
    else if (ext == ".mp4")
        *kind = OutputKind::Mp4;
    else if (ext == ".y4m")
        *kind = OutputKind::Y4m;
    else if (ext == ".wav")
        *kind = OutputKind::Wav;
    else if (ext.empty() || ext == ".png-folder" || fs::is_directory(path, ec))
        *kind = OutputKind::PngFolder;
    else
        return false;
    return true;
}

const char* OutputKindName(OutputKind kind) {
    switch (kind) {
        case OutputKind::Mp4: return "MP4";
        case OutputKind::Y4m: return "Y4M";
        case OutputKind::Wav: return "WAV";
        case OutputKind::PngFolder: return "PNG folder";
    }
    return "?";
}

// SPAN must be above 0. Close to a whole rate, the result is that rate over 1; otherwise the span
// is rounded to millionths of a second, so 1001/30000 s gives 1000000/33367. The test for at least
// 1 keeps a very long span from rounding to a rate of 0.
void FrameRateOf(double span, int* num, int* den) {
    const double fps = 1.0 / span;
    if (std::fabs(fps - std::round(fps)) < 1e-6 && fps >= 1.0) {
        *num = int(std::round(fps));
        *den = 1;
        return;
    }
    *num = 1000000;
    *den = std::max(1, int(std::llround(span * 1e6)));
}

// On failure the half-opened object is destroyed on return, which closes its file, and the caller
// gets null with the reason in *error. The Open of each class is not virtual, so it is called on
// the concrete type before the pointer turns into a RenderOutput.
std::unique_ptr<RenderOutput> RenderOutput::Open(const std::string& path, OutputKind kind,
                                                 const RenderSettings& settings,
                                                 std::string* error) {
    switch (kind) {
        case OutputKind::Mp4: {
            auto o = std::make_unique<Mp4Output>();
            return o->Open(path, settings, error) ? std::move(o) : nullptr;
        }
        case OutputKind::Y4m: {
            auto o = std::make_unique<Y4mOutput>();
            return o->Open(path, settings, error) ? std::move(o) : nullptr;
        }
        case OutputKind::Wav: {
            auto o = std::make_unique<WavOutput>();
            return o->Open(path, settings, error) ? std::move(o) : nullptr;
        }
        case OutputKind::PngFolder: {
            auto o = std::make_unique<PngFolderOutput>();
            return o->Open(path, settings, error) ? std::move(o) : nullptr;
        }
    }
    return nullptr;
}

}  // namespace zmhost
