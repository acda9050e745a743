// The still image as a host meets it: a 24-megapixel JPEG from SetMediaFilename to its first
// 320 x 240 frame through GetSamples, against djpeg decoding the same file at full size; and the
// memory the item keeps afterwards (its picture and its two atoms) and the growth of the
// process's resident set. A second row does the same for a 14 MB file of a detailed scene
// drawn into a 1280 x 720 frame. A third row sets the first path against djpeg's own 1/8 scaled
// decode, the least any decoder of that file does to draw it this small: the entropy-coded
// data is read in full at every scale.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

// The resident set of the process, once the allocator has handed back what it could.
double ResidentMB() {
    ::malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// One still of the file: file name, first frame of the size given. Reports once what the item
// keeps and how much the process's resident set grew for it.
bool FirstFrame(const std::string& file, int frameWidth, int frameHeight, bool* reported) {
    const double residentBefore = *reported ? 0.0 : ResidentMB();
    com::ComPtr<IMediaObject> still;
    if (zm::CreateCatalogueObject(CLSID_StillImage, &still) != S_OK) return false;
    zm::TaskString path(file);
    if (!path.text || still->SetMediaFilename(path.text) != S_OK) return false;
    com::ComPtr<IMediaSampleSource> source;
    if (still.As(&source) != S_OK || source->SetImageFormat(frameWidth, frameHeight) != S_OK)
        return false;
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    if (source->GetSamples(&image, &audio, 0.0, kSpanSeconds) != S_OK) return false;
    auto imageAtom = com::ComPtr<IUnknown>::Adopt(image);
    auto audioAtom = com::ComPtr<IUnknown>::Adopt(audio);
    const bool framed = AtomBytes(image) == frameWidth * frameHeight * 3;

    if (framed && !*reported) {
        *reported = true;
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
        std::error_code ec;
        std::printf(
            "  the process's resident set grew by %.2f MB for the still, its file %.2f MB\n",
            ResidentMB() - residentBefore,
            double(std::filesystem::file_size(file, ec)) / 1048576.0);
    }
    return framed;
}

bool Ours() {
    static bool reported = false;
    return FirstFrame(JpegPath(), 320, 240, &reported);
}

// A detailed scene's file, about 14 MB, drawn into a 1280 x 720 frame.
std::string LargeJpegPath() { return bench::WorkDir() + "/still24mp-14mb.jpg"; }

bool OursLarge() {
    static bool reported = false;
    return FirstFrame(LargeJpegPath(), 1280, 720, &reported);
}

const bench::Register kRow({
    .name = "Still item 6000x4000 JPEG -> first 320x240 frame",
    .mediaSeconds = 1.0,
    .prepare = MakeInput,
    .ours = Ours,
    .theirs = "djpeg -outfile /dev/null " + JpegPath(),
});

const bench::Register kLargeRow({
    .name = "Still item 14 MB 6000x4000 JPEG -> first 1280x720 frame",
    .mediaSeconds = 1.0,
    .prepare = [] { return bench::MakeCameraJpeg(LargeJpegPath(), 56); },
    .ours = OursLarge,
    .theirs = "djpeg -outfile /dev/null " + LargeJpegPath(),
});

const bench::Register kScaledRow({
    .name = "Still item 6000x4000 JPEG vs djpeg -scale 1/8",
    .mediaSeconds = 1.0,
    .prepare = [] { return true; },  // the row above made the file
    .ours = Ours,
    .theirs = "djpeg -scale 1/8 -outfile /dev/null " + JpegPath(),
});

}  // namespace
