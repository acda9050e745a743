// Conversion of a WAV file's encoding (PCM of any width and byte order, float, extensible,
// mu-law, A-law, ADPCM, GSM and whatever else the decoders know) to PCM of another rate,
// channel count and width, as one continuous stream: contiguous blocks join with no click, and
// a stream restarted at an output frame delivers the frames a conversion from the start would.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/WaveFormat.h"

namespace platform {

class AudioConverter {
public:
    AudioConverter();
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // The byte order of the source's samples: little-endian in RIFF files, big-endian in the
    // RIFX form (whose format record the caller has already turned little-endian).
    enum class SampleOrder { LittleEndian, BigEndian };

    // Opens a conversion from sourceFormat (the record with its cbSize extra bytes) to the PCM
    // format destination (tag 1; 8, 16, 24 or 32 bits). Integer PCM may be 1 to 64 bits in
    // containers of 1 to 8 bytes (valid bits fewer than the container's fill its top; 8 bits and
    // fewer are unsigned), float 32 or 64 bits. False when no conversion exists for the pair;
    // the converter is then closed.
    bool Open(std::span<const std::uint8_t> sourceFormat, const WAVEFORMATEX& destination,
              SampleOrder order = SampleOrder::LittleEndian);
    void Close();
    bool IsOpen() const;

    // Bytes of one independently decodable source block and the frames it decodes to; 0
    // frames when the encoding can only be decoded from the start of its data.
    std::uint32_t SourceBlockBytes() const;
    std::uint32_t SourceBlockFrames() const;
    const WAVEFORMATEX& Destination() const;

    // Starts the stream anew so that the next frame handed out is output frame `outputFrame`
    // (counted from the start of the source). Returns the source frame, a whole number of
    // blocks, from which the caller feeds source bytes; what precedes outputFrame (the
    // resampler's run-in) is converted and dropped.
    std::uint64_t Restart(std::uint64_t outputFrame);
    // The output frame that Take hands out next.
    std::uint64_t NextOutputFrame() const;
    // True after Finish: no more output will be produced.
    bool Finished() const;

    // Converts source bytes split anywhere; an incomplete block waits for the next call.
    // False when the stream cannot be converted.
    bool Convert(std::span<const std::uint8_t> source);
    // Ends the source: what the decoder and the resampler still hold becomes output.
    bool Finish();

    std::uint64_t BufferedFrames() const;
    // Moves up to out.size() / block-alignment whole frames out; returns the frames written.
    std::uint64_t Take(std::span<std::uint8_t> out);
    // Drops up to `frames` buffered frames; returns the frames dropped.
    std::uint64_t Drop(std::uint64_t frames);

    // Where Deliver takes source bytes from: positioned at a source frame (a whole number of
    // blocks), then read in order.
    class Source {
    public:
        virtual bool SeekToFrame(std::uint64_t frame) = 0;
        // Reads up to buffer.size() bytes; the count read, 0 at the end, -1 on an error.
        virtual std::int64_t Read(std::span<std::uint8_t> buffer) = 0;

    protected:
        ~Source() = default;
    };
    enum class DeliverResult { Ok, ReadFailed, ConvertFailed };

    // Fills out with the output frames from firstFrame on (out.size() / block alignment of
    // them): carries on from the last delivery when the frames follow or lie a little ahead of
    // it, and restarts the stream otherwise. Frames past the end of the source are silence.
    // readBuffer grows to what one read needs (std::bad_alloc is passed on).
    DeliverResult Deliver(std::uint64_t firstFrame, std::span<std::uint8_t> out, Source& source,
                          std::vector<std::uint8_t>& readBuffer);

private:
    struct Impl;
    bool positioned_ = false;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
