// The still image as a host meets it: a 24-megapixel JPEG from SetMediaFilename to its first
// 320 x 240 frame through GetSamples, against djpeg decoding the same file at full size; and the
// memory the item keeps afterwards (its picture and its two atoms). A second row sets the same
// path against djpeg's own 1/8 scaled decode, the least any decoder of that file does to
// draw it this small: the entropy-coded data is read in full at every scale.
#include <cstdio>
#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "bench/BenchTable.h"
#include "bench/CameraJpeg.h"
#include "core/MediaString.h"
#include "module/Catalogue.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace {

constexpr int kWidth = bench::kCameraWidth, kHeight = bench::kCameraHeight;
constexpr double kSpanSeconds = 0.04;  // one frame at 25 per second

std::string JpegPath() { return bench::WorkDir() + "/still24mp.jpg"; }

bool MakeInput() { return bench::MakeCameraJpeg(JpegPath()); }

LONG AtomBytes(IUnknown* atom) {
    com::ComPtr<IMediaAtom> a;
    LONG size = 0;
    if (com::QueryTo(atom, &a) == S_OK) a->GetSampleSize(&size);
    return size;
}

// One still: file name, first frame. Reports what the item keeps once.
bool Ours() {
    com::ComPtr<IMediaObject> still;
    if (zm::CreateCatalogueObject(CLSID_StillImage, &still) != S_OK) return false;
    zm::TaskString path(JpegPath());
    if (!path.text || still->SetMediaFilename(path.text) != S_OK) return false;
    com::ComPtr<IMediaSampleSource> source;
    if (still.As(&source) != S_OK) return false;
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    if (source->GetSamples(&image, &audio, 0.0, kSpanSeconds) != S_OK) return false;
    auto imageAtom = com::ComPtr<IUnknown>::Adopt(image);
    auto audioAtom = com::ComPtr<IUnknown>::Adopt(audio);
    const bool framed = AtomBytes(image) == 320 * 240 * 3;

    static bool reported = false;
    if (framed && !reported) {
        reported = true;
        IUnknown* icon = nullptr;
        still->GetMediaIcon(&icon);
        com::ComPtr<IPicture> picture;
        com::QueryTo(icon, &picture);
        if (icon) icon->Release();
        const double pictureBytes = double(platform::PictureKeptBytes(picture.get()));
        const double kept = pictureBytes + AtomBytes(image) + AtomBytes(audio);
        std::printf(
            "  still keeps %.2f MB after its first frame (picture %.2f MB, atoms %.2f MB; "
            "a full decode is %.1f MB)\n",
            kept / 1048576.0, pictureBytes / 1048576.0, (kept - pictureBytes) / 1048576.0,
            kWidth * double(kHeight) * 4 / 1048576.0);
    }
    return framed;
}

const bench::Register kRow({
    .name = "Still item 6000x4000 JPEG -> first 320x240 frame",
    .mediaSeconds = 1.0,
    .prepare = MakeInput,
    .ours = Ours,
    .theirs = "djpeg -outfile /dev/null " + JpegPath(),
});

const bench::Register kScaledRow({
    .name = "Still item 6000x4000 JPEG vs djpeg -scale 1/8",
    .mediaSeconds = 1.0,
    .prepare = [] { return true; },  // the row above made the file
    .ours = Ours,
    .theirs = "djpeg -scale 1/8 -outfile /dev/null " + JpegPath(),
});

}  // namespace
