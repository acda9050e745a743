// The WAV audio segment.
#include "audio/AudioSegment.h"

#include <algorithm>
#include <cstring>

#include "core/MediaObject.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "platform/io/ByteOrder.h"
#include "runtime/Result.h"

namespace zm {

namespace {
// Opens a WAVE file, keeps its format record, and feeds the bytes of its data chunk to a converter
// that renders spans in the requested PCM format. A pass starts in BeginRender, called by the host
// or by the first GetSamples; it opens the file, then the conversion, which needs the format just
// read. GetSamples hands the converter and the nested DataSource to the renderer, which pulls
// bytes back through SeekToFrame and Read. The file handle, the chunk records and the format are
// shared by all these steps, so they are reset together.
constexpr std::uint32_t kFormatFieldBytes = 18;  // the record with its cbSize field
constexpr std::uint32_t kCbSizeBytes = 2;

}  // namespace

// ---- ITrimMedia -----------------------------------------------------------------------------

HRESULT CAudioSegment::GetTrimPoints(double* trimIn, double* trimOut) noexcept {
    // Either pointer may be null, and its value is then skipped. The points are the constants 0
    // and 1.
    if (trimIn) *trimIn = trimIn_;
    if (trimOut) *trimOut = trimOut_;
    return S_OK;
}

// ---- IMediaSampleSource ---------------------------------------------------------------------

HRESULT CAudioSegment::SetImageFormat(int, int) noexcept { return S_OK; }

// Stores the request unchecked. It takes effect at the next BeginRender, where a value that does
// not fit its field gives MEDIA_E_AUDIOCONVERT.
HRESULT CAudioSegment::SetAudioFormat(int numChannels, int sampleRate, int numSampleBits) noexcept {
    outputAudio_ = {numChannels, sampleRate, numSampleBits};
    return S_OK;
}

HRESULT CAudioSegment::GetStreamsAvail(int* streams) noexcept {
    if (!streams) return E_POINTER;
    *streams = SAMPLE_STREAM_AUDIO;
    return S_OK;
}

// The chunk records go with the file, because their offsets and sizes mean nothing once it is
// closed.
void CAudioSegment::CloseWave() noexcept {
    waveFile_.Close();
    dataChunk_ = {};
    riffChunk_ = {};
}

// Opens the file and reads its format; on failure the file is closed and no format is kept.
HRESULT CAudioSegment::OpenWave() noexcept {
    fileFormat_.clear();
    if (!waveFile_.Open(item_.filename.Utf8())) return MEDIA_E_WAVEOPEN;
    riffChunk_ = {};
    // A nonzero code from the reader is passed on unchanged as the result.
    if (int err = waveFile_.Descend(riffChunk_, nullptr, platform::RiffReader::Find::Next))
        return err;
    // The big-endian RIFX form is read as well: its numbers are turned little-endian below, and
    // the converter is told the byte order of its samples. So are RF64 and BW64, whose sizes
    // beyond 32 bits the reader takes from their ds64 chunk.
    const std::uint32_t form = riffChunk_.ckid;
    if ((form != platform::kFourCCRiff && form != platform::kFourCCRifx &&
         form != platform::kFourCCRf64 && form != platform::kFourCCBw64) ||
        riffChunk_.fccType != platform::kFourCCWave)
        return MEDIA_E_WAVEFORMAT;
    // Fields must be read in the file's own byte order until the whole record is swapped further
    // down.
    const bool bigEndian = waveFile_.BigEndian();
    auto number16 = [bigEndian](const std::uint8_t* p) {
        return bigEndian ? platform::Be16(p) : platform::Le16(p);
    };

    dataChunk_ = {};
    dataChunk_.ckid = platform::kFourCCFmt;
    if (int err = waveFile_.Descend(dataChunk_, &riffChunk_, platform::RiffReader::Find::Chunk))
        return err;
    if (dataChunk_.storedSize < platform::kWaveFormatHeadBytes) return MEDIA_E_WAVEFORMAT;
    std::uint8_t head[kFormatFieldBytes] = {};
    if (waveFile_.Read({head, platform::kWaveFormatHeadBytes}) !=
        static_cast<std::int64_t>(platform::kWaveFormatHeadBytes))
        return MEDIA_E_WAVEREAD;
    // A non-PCM format names its extra bytes; a 16-byte chunk has none. The extra bytes must
    // lie inside the chunk.
    std::uint16_t extra = 0;
    // PCM keeps extra at 0 even when its chunk is longer, so its record is 18 bytes with a zero
    // cbSize.
    if (number16(head) != platform::kWaveFormatPcm && dataChunk_.cksize >= kFormatFieldBytes) {
        if (waveFile_.Read({head + platform::kWaveFormatHeadBytes, kCbSizeBytes}) != kCbSizeBytes)
            return MEDIA_E_WAVEREAD;
        extra = number16(head + platform::kWaveFormatHeadBytes);
        // The subtraction cannot wrap, since the chunk is known to hold at least 18 bytes. A
        // 40-byte chunk allows up to 22 extra bytes.
        if (extra > dataChunk_.cksize - kFormatFieldBytes) return MEDIA_E_WAVEFORMAT;
    }
    try {
        fileFormat_.assign(kFormatFieldBytes + std::size_t{extra}, 0);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
    std::memcpy(fileFormat_.data(), head, platform::kWaveFormatHeadBytes);
    // The size is written back in the file's byte order so that the swap below can treat the
    // record uniformly. For extra = 22 a big-endian file gets 0 at index 16 and 22 at index 17.
    fileFormat_[bigEndian ? 17 : 16] = std::uint8_t(extra);
    fileFormat_[bigEndian ? 16 : 17] = std::uint8_t(extra >> 8);
    if (extra != 0 &&
        waveFile_.Read({fileFormat_.data() + kFormatFieldBytes, extra}) != std::int64_t{extra})
        return MEDIA_E_WAVEFORMAT;
    if (bigEndian) platform::SwapWaveFormatToLittleEndian(fileFormat_);
    if (int err = waveFile_.Ascend(dataChunk_)) return err;

    // Goes back to just after the four-byte form type, so the data chunk is found even when it
    // stands before the format chunk.
    if (!waveFile_.Seek(riffChunk_.dataOffset + 4)) return platform::kRiffErrorCannotSeek;
    dataChunk_ = {};
    dataChunk_.ckid = platform::kFourCCData;
    if (int err = waveFile_.Descend(dataChunk_, &riffChunk_, platform::RiffReader::Find::Chunk))
        return err;
    return S_OK;
}

// Drops whatever an earlier pass left open before starting again, so calling it twice restarts the
// pass. A failed open also discards the format, and a failed conversion closes the file, which
// makes GetSamples refuse to render.
HRESULT CAudioSegment::BeginRender() noexcept {
    CloseWave();
    conversionStream_.Close();
    const HRESULT opened = OpenWave();
    if (opened != S_OK) {
        CloseWave();
        fileFormat_.clear();
        return opened;
    }
    // The output record is filled first because the conversion is opened with it; a request that
    // does not fit stops here before the converter is touched.
    if (!AudioSpanRenderer::OutputFormat(outputAudio_, &outputFormat_) ||
        !conversionStream_.Open(fileFormat_, outputFormat_,
                                waveFile_.BigEndian()
                                    ? platform::AudioConverter::SampleOrder::BigEndian
                                    : platform::AudioConverter::SampleOrder::LittleEndian)) {
        CloseWave();
        return MEDIA_E_AUDIOCONVERT;
    }
    // An atom from an earlier pass takes the format this pass delivers.
    RETURN_IF_NONZERO(renderer_.FormatAtom(outputFormat_));
    // Set only when every step succeeded, so a first GetSamples whose start failed tries again on
    // the next call. EndRender leaves it set.
    renderBegun_ = true;
    return S_OK;
}

HRESULT CAudioSegment::GetSamples(IUnknown**, IUnknown** audio, double timeStart,
                                  double timeEnd) noexcept {
    if (!audio) return E_POINTER;
    if (!renderBegun_) RETURN_IF_NONZERO(BeginRender());
    // After EndRender the file stays closed until the next BeginRender.
    if (!waveFile_.IsOpen() || !conversionStream_.IsOpen()) return MEDIA_E_WAVEREAD;
    return renderer_.Render(conversionStream_, source_, outputFormat_, timeStart, timeEnd, audio);
}

// The converter stays open until the next BeginRender closes it. The closed file alone is enough
// to make GetSamples fail.
HRESULT CAudioSegment::EndRender() noexcept {
    CloseWave();
    renderer_.FreeBuffers();
    return S_OK;
}

// Goes to the start of the source block that holds the frame. With one frame per 3-byte block,
// frame 1000 is at byte 3000; with 505 frames per 256-byte block, frame 1200 is in block 2, at
// byte 512.
bool CAudioSegment::DataSource::SeekToFrame(std::uint64_t frame) {
    const std::uint64_t blockFrames = s_.conversionStream_.SourceBlockFrames();
    const std::uint64_t blockBytes = s_.conversionStream_.SourceBlockBytes();
    const std::uint64_t size = s_.dataChunk_.cksize;
    pos_ = 0;
    if (blockFrames > 0 && blockBytes > 0) {
        const std::uint64_t block = frame / blockFrames;
        // Comparing block counts avoids overflow in the multiplication. A frame past the end goes
        // to the chunk's end, where Read has nothing left to give.
        pos_ = block > size / blockBytes ? size : block * blockBytes;
    }
    return s_.waveFile_.Seek(s_.dataChunk_.dataOffset + pos_);
}

std::int64_t CAudioSegment::DataSource::Read(std::span<std::uint8_t> buffer) {
    // The inner minimum keeps the unsigned subtraction from wrapping. With 1000 bytes in the chunk
    // and pos_ at 900, a 256-byte buffer gets a request for 100.
    const std::uint64_t left = s_.dataChunk_.cksize - std::min(pos_, s_.dataChunk_.cksize);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    const std::int64_t got = s_.waveFile_.Read(buffer.first(n));
    // The position moves by what was really read, so a short read or an error does not skip data.
    if (got > 0) pos_ += static_cast<std::uint64_t>(got);
    return got;
}

}  // namespace zm
