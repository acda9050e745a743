// The still image as a host meets it: a 24-megapixel JPEG from SetMediaFilename to its first
// 320 x 240 frame through GetSamples, against djpeg decoding the same file at full size; and the
// memory the item keeps afterwards (its picture and its two atoms). A second row sets the same
// path against djpeg's own 1/8 scaled decode, the least any decoder of that file does to
// draw it this small: the entropy-coded data is read in full at every scale.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "bench/BenchTable.h"
#include "core/MediaString.h"
#include "module/Catalogue.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kSpanSeconds = 0.04;  // one frame at 25 per second

std::string JpegPath() { return bench::WorkDir() + "/still24mp.jpg"; }

// A photo-like picture (smooth light, colour and grain) written as PPM and compressed by cjpeg.
bool MakeInput() {
    const std::string ppm = bench::WorkDir() + "/still24mp.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        std::vector<unsigned char> row(std::size_t(kWidth) * 3);
        std::uint32_t noise = 11;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = int(noise >> 28) - 8;
                const double u = double(x) / kWidth, v = double(y) / kHeight;
                const double light = 0.5 + 0.5 * std::sin(5.0 * u + 2.0 * v) * std::cos(3.0 * v);
                auto clamp = [](double c) {
                    return (unsigned char)(c < 0 ? 0 : c > 255 ? 255 : c);
                };
                row[std::size_t(x) * 3] = clamp(255 * light * (0.5 + 0.5 * u) + grain);
                row[std::size_t(x) * 3 + 1] = clamp(230 * light * (0.6 + 0.4 * v) + grain);
                row[std::size_t(x) * 3 + 2] = clamp(210 * (1 - light) + 30 * v + grain);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        if (!out) return false;
    }
    const std::string cmd = "cjpeg -quality 90 -outfile " + JpegPath() + " " + ppm;
    const bool made = std::system(cmd.c_str()) == 0;
    std::remove(ppm.c_str());
    return made;
}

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
