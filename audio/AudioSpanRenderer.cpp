// Span delivery of the audio segments.
#include "audio/AudioSpanRenderer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/Result.h"
#include "samples/AudioBlock.h"

namespace zm {

// Turns a time span into whole output frames, fills a buffer with silence and converted audio, and
// passes it to an audio atom that is reused from span to span. Callers get the output record from
// OutputFormat, bring an existing atom to it with FormatAtom, then call Render for each span. Both
// span ends are mapped from absolute time, so neighbouring spans that share an end time share a
// frame number. FreeBuffers drops the working memory but keeps the atom.
bool AudioSpanRenderer::OutputFormat(const PcmFormat& format,
                                     platform::WAVEFORMATEX* out) noexcept {
    if (!format.FitsRecord()) return false;
    *out = format.ToRecord();
    return true;
}

// Without an atom there is nothing to change, because Render formats a new one when it creates it.
// An equal format is left alone.
HRESULT AudioSpanRenderer::FormatAtom(const platform::WAVEFORMATEX& f) noexcept {
    if (!audioAtom_) return S_OK;
    PcmFormat atom;
    RETURN_IF_NONZERO(audioAtom_->GetFormat(&atom.channels, &atom.sampleRate, &atom.bitsPerSample));
    const PcmFormat wanted = PcmFormat::FromRecord(f);
    if (atom == wanted) return S_OK;
    return audioAtom_->SetFormat(wanted.channels, wanted.sampleRate, wanted.bitsPerSample);
}

void AudioSpanRenderer::FreeBuffers() noexcept {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(readBuffer_);
    convertBuffer_.reset();
}

HRESULT AudioSpanRenderer::Render(platform::AudioConverter& converter,
                                  platform::AudioConverter::Source& source,
                                  const platform::WAVEFORMATEX& out, double timeStart,
                                  double timeEnd, IUnknown** audio) noexcept {
    if (!audio) return E_POINTER;
    const std::uint32_t align = out.nBlockAlign;
    std::int64_t first = 0, last = 0;
    if (align == 0 || !AudioFrameAt(out.nSamplesPerSec, timeStart, &first) ||
        !AudioFrameAt(out.nSamplesPerSec, timeEnd, &last))
        return MEDIA_E_OUTOFMEMORY;
    // A reversed span counts as empty, not as an error.
    const std::int64_t frames = last > first ? last - first : 0;
    // The limit is compared in frames, before the multiplication by the block size. At 44.1 kHz
    // 16-bit stereo, 4410 frames of 4 bytes make 17640.
    if (frames > kMaxAudioBlockBytes / align) return MEDIA_E_OUTOFMEMORY;
    const std::size_t bytes = static_cast<std::size_t>(frames) * align;

    // The buffer grows when a span needs more than an earlier one did.
    if (convertBuffer_.size() < bytes || convertBuffer_.empty()) {
        // An empty span still allocates one frame, so the atom is given a real pointer.
        if (!convertBuffer_.FreeAndAllocate(bytes ? bytes : align)) return MEDIA_E_OUTOFMEMORY;
    }
    if (!audioAtom_) {
        if (CreateCatalogueObject(CLSID_MediaAtomAudio, &audioAtom_) != S_OK || !audioAtom_)
            return MEDIA_E_CREATEATOM;
        const HRESULT hr = audioAtom_->SetFormat(
            out.nChannels, static_cast<int>(out.nSamplesPerSec), out.wBitsPerSample);
        if (hr != S_OK) {
            // An atom that refused the format is dropped, so the next call creates a new one and
            // does not use it with the wrong format.
            audioAtom_.reset();
            return hr;
        }
    }

    auto* block = convertBuffer_.data();
    // Frames before the start of the media are silence.
    const std::int64_t before = first < 0 ? std::min(-first, frames) : 0;
    // 8-bit PCM is unsigned with its midpoint at 0x80; wider samples are signed and silent at 0.
    std::memset(block, out.wBitsPerSample == 8 ? 0x80 : 0,
                static_cast<std::size_t>(before) * align);
    if (frames > before) {
        platform::AudioConverter::DeliverResult r;
        try {
            // With first = -2205 and last = 2205, the first 2205 frames are silence and the
            // converter starts at media frame 0. A span wholly before the media never gets here.
            r = converter.Deliver(
                static_cast<std::uint64_t>(first + before),
                {block + before * align, bytes - static_cast<std::size_t>(before) * align}, source,
                readBuffer_);
        } catch (const std::bad_alloc&) {
            return MEDIA_E_OUTOFMEMORY;
        } catch (...) {
            return MEDIA_E_AUDIOCONVERT;
        }
        if (r == platform::AudioConverter::DeliverResult::ReadFailed) return MEDIA_E_WAVEREAD;
        if (r != platform::AudioConverter::DeliverResult::Ok) return MEDIA_E_AUDIOCONVERT;
    }

    // The span itself is the block's duration when the atom sizes it to exactly these frames;
    // otherwise the duration of the frames is passed, so the atom holds whole frames only.
    const PcmBlockFormat format{out.nAvgBytesPerSec, out.nBlockAlign};
    double timeLength = timeEnd - timeStart;
    AudioBlockSize size{};
    if (frames == 0) {
        timeLength = 0.0;
    } else if (SizeAudioBlock(format, timeLength, &size) != S_OK ||
               size.bufferBytes != static_cast<std::int64_t>(bytes) ||
               size.copyBytes != static_cast<std::int64_t>(bytes)) {
        // Rounding can make the raw span size to a different byte count than the buffer holds, so
        // the length is recomputed from the frame count.
        timeLength = AudioBlockTimeLength(format, frames);
    }
    RETURN_IF_NONZERO(audioAtom_->CreateNewAudioSample(timeLength, block));
    *audio = audioAtom_.get();
    (*audio)->AddRef();
    return S_OK;
}

}  // namespace zm
