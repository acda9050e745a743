// Image and audio atoms on arbitrary dimensions, depths, durations and formats, each source
// buffer exactly as large as the atom may read: never reads or writes out of bounds, and every
// audio block is a whole number of frames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "samples/AudioBlock.h"

namespace {

// Turns one input into an image stretch and an audio block, aborting when an atom's answer
// disagrees with the request or with the separately computed block size. Both steps draw their
// parameters from one shared cursor, so their order fixes what each byte means: the stretch takes
// the first 6 bytes, the audio step the next 14. Each step takes its bytes before it can return
// early, so a refused stretch does not shift the audio fields. Accepted atoms are then copied into
// a second atom, which must succeed.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Input that runs out is not an error: the missing bytes stay zero. With 3 bytes left, a
    // 4-byte value gets those 3 and a zero. Copying also avoids unaligned reads.
    template <class T>
    T Take() {
        T v{};
        const std::size_t n = std::min(sizeof(T), size_);
        std::memcpy(&v, data_, n);
        data_ += n;
        size_ -= n;
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Ordinary depths mixed with odd, zero and negative ones. The callers index with % 8, which must
// match the number of entries.
constexpr int kDepths[] = {16, 24, 32, 8, 15, 0, -24, 48};
constexpr std::int64_t kMaxFuzzBytes = 1 << 22;

void StretchOnce(Input& in) {
    const int srcWidth = in.Take<std::int8_t>();
    const int srcHeight = in.Take<std::int8_t>();
    const int srcDepth = kDepths[in.Take<std::uint8_t>() % 8];
    // The remainder keeps its sign, so the width ranges from -511 to 511 and negative sizes reach
    // the atom too.
    const int destWidth = in.Take<std::int16_t>() % 512;
    const int destHeight = in.Take<std::int8_t>();
    std::int64_t srcBytes = 0;
    // Each row is rounded down to whole bytes: width 3, height 2 at depth 15 gives 2 * (45 / 8) =
    // 10 bytes. A non-positive value leaves the buffer empty, and the atom then gets a null
    // pointer.
    if (srcWidth > 0 && srcHeight > 0 && srcDepth > 0)
        srcBytes = std::int64_t{srcHeight} * (std::int64_t{srcWidth} * srcDepth / 8);
    std::vector<std::uint8_t> src(static_cast<std::size_t>(srcBytes));
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 31);

    com::ComPtr<IMediaAtomImage> image;
    if (zm::CreateCatalogueObject(CLSID_MediaAtomImage, &image) != S_OK) std::abort();
    const HRESULT hr =
        image->StretchCopyImage(srcWidth, srcHeight, srcDepth, src.empty() ? nullptr : src.data(),
                                destWidth, destHeight, 24);
    // Refusing is a valid outcome; only a stretch reported as successful has to match the request.
    if (hr != S_OK) return;
    int w = 0, h = 0, d = 0;
    image->GetImageInfo(&w, &h, &d);
    if (w != destWidth || h != destHeight || d != 24) std::abort();

    // A copy reads the whole buffer the first atom reports.
    com::ComPtr<IMediaAtom> copy;
    if (zm::CreateCatalogueObject(CLSID_MediaAtomImage, &copy) != S_OK) std::abort();
    if (copy->CopySample(image.get()) != S_OK) std::abort();
}

void AudioOnce(Input& in) {
    const int channels = in.Take<std::uint8_t>() % 9;
    const int rate = static_cast<int>(in.Take<std::uint32_t>() % 200000);
    const int bits = kDepths[in.Take<std::uint8_t>() % 8];
    // Any bit pattern can arrive here, including NaN, infinities and negative lengths.
    const double timeLength = in.Take<double>();
    com::ComPtr<IMediaAtomAudio> audio;
    if (zm::CreateCatalogueObject(CLSID_MediaAtomAudio, &audio) != S_OK) std::abort();
    audio->SetFormat(channels, rate, bits);
    // The casts narrow as they go: a depth of -24 becomes 65512 in 16 bits.
    const zm::PcmBlockFormat format = zm::DerivePcmBlockFormat(static_cast<std::uint16_t>(channels),
                                                               static_cast<std::uint32_t>(rate),
                                                               static_cast<std::uint16_t>(bits));
    zm::AudioBlockSize size{};
    if (zm::SizeAudioBlock(format, timeLength, &size) != S_OK) {
        // The atom must refuse whatever length the size calculation refuses.
        if (audio->CreateNewAudioSample(timeLength, nullptr) == S_OK) std::abort();
        return;
    }
    // Stops before anything is allocated. The next check keeps copyBytes within bufferBytes, so
    // this limit bounds the source buffer as well.
    if (size.bufferBytes > kMaxFuzzBytes) return;
    if (size.copyBytes > size.bufferBytes) std::abort();
    // A zero blockAlign would make the remainder a division by zero.
    if (format.blockAlign != 0 && size.bufferBytes % format.blockAlign != 0) std::abort();
    // Exactly the bytes a caller must supply.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size.copyBytes), 0x5A);
    if (audio->CreateNewAudioSample(timeLength, data.empty() ? nullptr : data.data()) != S_OK)
        std::abort();
    com::ComPtr<IMediaAtom> atom;
    if (audio.As(&atom) != S_OK) std::abort();
    // Starts at -1 so that an unwritten result cannot pass for an empty block.
    LONG reported = -1;
    atom->GetSampleSize(&reported);
    if (reported != size.bufferBytes) std::abort();
    com::ComPtr<IMediaAtom> copy;
    if (zm::CreateCatalogueObject(CLSID_MediaAtomAudio, &copy) != S_OK) std::abort();
    if (copy->CopySample(audio.get()) != S_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    StretchOnce(in);
    AudioOnce(in);
    return 0;
}
