// The AVI reader and the video decompressor on arbitrary file bytes: open, read the format,
// find the key frame after the middle, read it and decompress it as a thumbnail would. Never
// reads out of bounds, never allocates without bound, never hangs.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "platform/video/AviFile.h"
#include "platform/video/VideoDecompressor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zmfuzz::MemFile file(data, size);
    if (!file.ok()) return 0;
    std::unique_ptr<platform::AviFile> avi;
    if (platform::AviFile::Open(file.path(), &avi) != S_OK) return 0;
    std::uint8_t header[40];
    LONG formatSize = 0;
    avi->ReadFormat(header, &formatSize);
    const LONG key = avi->FindKeyFrame(avi->Start() + avi->Length() / 2 + 1);
    if (key < 0) return 0;
    const std::int64_t sampleSize = avi->SampleSize(key);
    if (sampleSize <= 0 || sampleSize > (4 << 20)) return 0;
    std::vector<std::uint8_t> sample(static_cast<std::size_t>(sampleSize));
    LONG got = 0;
    if (avi->Read(key, sample, &got) != S_OK) return 0;
    auto d = platform::ICLocate(platform::ICTYPE_VIDEO, avi->StreamInfo().handler, avi->Format(),
                                nullptr, platform::ICMODE_DECOMPRESS);
    if (!d) return 0;
    platform::BITMAPINFOHEADER out{};
    if (d->GetFormat(&out) != platform::ICERR_OK || out.biSizeImage > (64u << 20)) return 0;
    if (d->Begin(out) != platform::ICERR_OK) return 0;
    std::vector<std::uint8_t> frame(out.biSizeImage);
    if (d->Decompress(0, sample, frame) != platform::ICERR_OK)
        d->Decompress(platform::ICDECOMPRESS_NOTKEYFRAME, sample, frame);
    d->End();
    return 0;
}
