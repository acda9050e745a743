// The MPEG audio decoder on libmpg123.
#include "platform/audio/Mp3Decoder.h"

#include <mpg123.h>
#include <sys/stat.h>

#include <mutex>

namespace platform {

namespace {
mpg123_handle* H(void* h) { return static_cast<mpg123_handle*>(h); }
constexpr int kFloatBytes = 4;

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A decoder that trims the encoder's delay and padding and gives float samples.
mpg123_handle* NewHandle() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh) mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    return mh;
}
}  // namespace

Mp3Decoder::~Mp3Decoder() { Close(); }

void Mp3Decoder::Close() {
    if (handle_) {
        mpg123_close(H(handle_));
        mpg123_delete(H(handle_));
    }
    handle_ = nullptr;
    format_ = {};
    length_ = 0;
    lengthKnown_ = false;
    failed_ = false;
}

std::uint64_t Mp3Decoder::Length() {
    if (!handle_ || lengthKnown_) return length_;
    lengthKnown_ = true;
    // A second decoder on the file parses every frame header: a scan on the decoding one would
    // restart its decoding where it stands, without the frames a seek decodes ahead of its
    // target, and change the samples that follow.
    if (!IsRegularFile(path_)) return length_;
    mpg123_handle* mh = NewHandle();
    if (!mh) return length_;
    if (mpg123_open(mh, path_.c_str()) == MPG123_OK && mpg123_scan(mh) == MPG123_OK) {
        const off_t len = mpg123_length(mh);
        length_ = len > 0 ? static_cast<std::uint64_t>(len) : 0;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return length_;
}

bool Mp3Decoder::Open(const std::string& path) {
    Close();
    mpg123_handle* mh = NewHandle();
    if (!mh) return false;
    auto fail = [&] {
        mpg123_close(mh);
        mpg123_delete(mh);
        return false;
    };
    // Only a regular file is opened: the decoder would wait for ever on a FIFO with no writer.
    if (!IsRegularFile(path)) return fail();
    // No scan of the whole file here: a seek parses the frames up to its target (and indexes
    // them) when it first passes them, and Length scans when it is asked.
    if (mpg123_open(mh, path.c_str()) != MPG123_OK) return fail();
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return fail();
    if (rate <= 0 || channels < 1 || channels > 2) return fail();
    // Float output at every rate and channel count the decoder has: a stream that changes
    // format mid-way then announces the change (and Read ends the stream there) instead of
    // being converted to a forced format the decoder cannot always reach, which overruns its
    // own buffers.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    handle_ = mh;
    path_ = path;
    length_ = 0;
    lengthKnown_ = false;
    format_.wFormatTag = kWaveFormatIeeeFloat;
    format_.nChannels = static_cast<std::uint16_t>(channels);
    format_.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    format_.wBitsPerSample = 32;
    format_.nBlockAlign = static_cast<std::uint16_t>(channels * kFloatBytes);
    format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
    format_.cbSize = 0;
    return true;
}

// Whether the decoder's current output is still the format the stream was opened with.
bool Mp3Decoder::SameFormat() const {
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(H(handle_), &rate, &channels, &encoding);
    return rate == long(format_.nSamplesPerSec) && channels == format_.nChannels &&
           encoding == MPG123_ENC_FLOAT_32;
}

bool Mp3Decoder::Seek(std::uint64_t frame) {
    if (!handle_) return false;
    // A decoder that failed is replaced by a fresh one on the same file.
    if (failed_) {
        const std::string path = path_;
        if (!Open(path)) return false;
    }
    if (mpg123_seek(H(handle_), static_cast<off_t>(frame), SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    return true;
}

std::int64_t Mp3Decoder::Read(std::span<std::uint8_t> out) {
    if (!handle_ || format_.nBlockAlign == 0) return -1;
    // After the decoder has reported an error its state is not trusted again: the stream
    // ends there (a stream that changes its format mid-way ends at the change).
    if (failed_) return 0;
    const std::size_t frameBytes = format_.nBlockAlign;
    const std::size_t want = out.size() / frameBytes * frameBytes;
    std::size_t total = 0;
    while (total < want) {
        std::size_t done = 0;
        const int ret = mpg123_read(H(handle_), out.data() + total, want - total, &done);
        total += done;
        if (ret == MPG123_OK && done > 0) continue;
        if (ret == MPG123_NEW_FORMAT && SameFormat()) continue;
        if (ret != MPG123_DONE) failed_ = true;
        break;
    }
    return static_cast<std::int64_t>(total / frameBytes);
}

}  // namespace platform
