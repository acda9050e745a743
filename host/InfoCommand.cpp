// zmhost info and zmhost icon: what a file becomes as an item, and its icon as a PNG file.
#include <cstdio>
#include <filesystem>

#include "core/ResultCodes.h"
#include "host/Commands.h"
#include "host/Explain.h"
#include "host/HostSupport.h"
#include "host/Items.h"
#include "host/Pictures.h"
#include "platform/audio/WaveFile.h"

namespace zmhost {

// Shows what a file becomes as a library item, either as a printed description or as its icon in a
// PNG. Both commands first go through MakeFileItem, which classifies the file, creates the item
// over its whole length and reports a failure itself. RunInfo then queries the item and tries a
// first span of samples, going on to the next file after a failure; RunIcon handles one file and
// stops at the first error. Descriptions go to standard output and explanations of failures to
// standard error. A COM scope opened before any item encloses all of this.
const char kInfoUsage[] =
    "usage: zmhost info FILE...\n"
    "\n"
    "For each file: the item it becomes (a video segment cut from a video file, a WAV segment,\n"
    "an MP3 segment or a still), its class, display name, kind (the IID its GetMediaType\n"
    "writes), duration, stream mask and the formats it delivers samples in (the output formats\n"
    "of a first span at the default 320x240 and 44100 Hz, 2 channels, 16 bits). For a WAV\n"
    "file also the format the file holds and the length of the data it holds.\n"
    "A file that cannot become an item, or whose item cannot play, is explained on one line of\n"
    "standard error (the code, its meaning and the likely cause) and makes the exit status 1.\n";

const char kIconUsage[] =
    "usage: zmhost icon FILE -o OUT.png [--small]\n"
    "\n"
    "Writes the icon of the item FILE becomes (its small icon with --small) as a PNG file.\n"
    "A video file's icon is a frame from its middle, or its name drawn as a title when no\n"
    "frame can be read; a still's is its picture; audio segments show the audio icon.\n";

namespace {

struct KindName {
    const IID* iid;
    const char* name;
};
// Searched by value in KindText; an id that is not here is shown as its bare GUID.
const KindName kKinds[] = {
    {&IID_IMediaObject, "IMediaObject"},
    {&IID_IVideoFile, "IVideoFile"},
    {&IID_IVideoSegment, "IVideoSegment"},
    {&IID_IStillImage, "IStillImage"},
    {&IID_ITitleImage, "ITitleImage"},
    {&IID_IAudioSegment, "IAudioSegment"},
    {&IID_IMPEG3AudioSegment, "IMPEG3AudioSegment"},
    {&IID_IMovieFile, "IMovieFile"},
};

// Returns printable text in each case: when the object refuses, the code's text takes the place of
// the kind.
std::string KindText(IMediaObject* object) {
    GUID type{};
    const HRESULT hr = object->GetMediaType(&type);
    if (hr != S_OK) return CodeText(hr);
    for (const KindName& k : kKinds)
        if (*k.iid == type) return std::string(k.name) + " " + GuidText(type);
    return GuidText(type);
}

const char* ClassName(ItemKind kind) {
    switch (kind) {
        case ItemKind::VideoSegment:
            return "VideoSegment (Zorvansdk_media.VideoSegment.1) on a videoFile";
        case ItemKind::Still: return "StillImage (Zorvansdk_media.StillImage.1)";
        case ItemKind::Title: return "TitleImage (Zorvansdk_media.TitleImage.1)";
        case ItemKind::WavSegment: return "AudioSegment (Zorvansdk_media.AudioSegment.1)";
        case ItemKind::Mp3Segment: return "MPEG3AudioSegment (Zorvansdk_media.MPEG3AudioSegment.1)";
        case ItemKind::Movie: return "MovieFile (Zorvansdk_media.MovieFile.1)";
    }
    // Reached only by a value outside the cases above; the switch has no default.
    return "?";
}

// The formats of the samples a source delivers for its first span; *failure gets what failed
// and *failed its code when the source cannot deliver.
std::string DeliveredFormats(IMediaSampleSource* source, std::string* failure, HRESULT* failed) {
    std::string text;
    // EndRender is called only after this succeeds; the early return below skips it.
    HRESULT hr = source->BeginRender();
    if (hr != S_OK) {
        *failure = "cannot begin rendering";
        *failed = hr;
        return "cannot begin rendering: " + CodeText(hr);
    }
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    // Asks for the first tenth of a second. Either sample may come back null, which is why each is
    // tested before use.
    hr = source->GetSamples(&image, &audio, 0.0, 0.1);
    // Owned before hr is examined, so the samples are released on the failure path as well.
    auto imageRef = com::ComPtr<IUnknown>::Adopt(image);
    auto audioRef = com::ComPtr<IUnknown>::Adopt(audio);
    if (hr != S_OK) {
        *failure = "cannot deliver samples";
        *failed = hr;
        text = "cannot deliver samples: " + CodeText(hr);
    } else {
        com::ComPtr<IMediaAtomImage> img;
        int w = 0, h = 0, d = 0;
        if (image && image->QueryInterface(IID_IMediaAtomImage, img.put_void()) == S_OK &&
            img->GetImageInfo(&w, &h, &d) == S_OK)
            text += "image " + std::to_string(w) + "x" + std::to_string(h) + " " +
                    std::to_string(d) + "-bit";
        com::ComPtr<IMediaAtomAudio> aud;
        int c = 0, r = 0, b = 0;
        // The separator is added only if an image was described, so an audio segment's text starts
        // straight with "audio".
        if (audio && audio->QueryInterface(IID_IMediaAtomAudio, aud.put_void()) == S_OK &&
            aud->GetFormat(&c, &r, &b) == S_OK)
            text += std::string(text.empty() ? "" : "; ") + "audio " + std::to_string(c) + " ch " +
                    std::to_string(r) + " Hz " + std::to_string(b) + "-bit";
        // Success without a describable sample is not treated as a failure: *failed is left
        // untouched.
        if (text.empty()) text = "no samples for the first span";
    }
    source->EndRender();
    return text;
}

// The format a WAV file really holds, and how much of its data the file holds.
std::string WaveFileText(const std::string& path) {
    platform::WaveFileInfo info;
    std::string why;
    // An unreadable header becomes part of the printed line and does not by itself change the exit
    // status.
    if (!platform::ReadWaveFileInfo(path, &info, &why)) return "unreadable: " + why;
    std::string text = platform::DescribeWaveFormat(info.format);
    if (info.bigEndian) text += ", big-endian (RIFX)";
    if (info.wide) text += ", 64-bit sizes (RF64/BW64)";
    char buf[160];
    std::snprintf(buf, sizeof buf, "; %.3f s of data",
                  platform::WaveDataSeconds(info.format, info.dataBytes));
    text += buf;
    // The chunk header promises more than the file holds. For 16-bit stereo at 44100 Hz, 176400
    // bytes a second, a chunk naming 1764000 bytes with 882000 present prints 5.000 s of data and
    // then 10.000 s as the named length.
    if (info.claimedBytes > info.dataBytes) {
        std::snprintf(buf, sizeof buf, " (cut short: its data chunk names %.3f s)",
                      platform::WaveDataSeconds(info.format, info.claimedBytes));
        text += buf;
    }
    return text;
}

// Makes the item a file becomes; reports and returns false on failure.
bool MakeFileItem(const char* cmd, const std::string& path, Item* item, ItemKind* kind) {
    std::string why;
    // Empty when the file is no known kind; why then holds the reason for the message.
    const auto k = ClassifyFile(path, &why);
    if (!k) {
        ReportError(cmd, path + ": " + why);
        return false;
    }
    *kind = *k;
    std::string what;
    // From 0.0 to 1.0 takes the whole file.
    const HRESULT hr = CreateFileItem(path, *k, 0.0, 1.0, item, &what);
    if (hr != S_OK) {
        ReportError(cmd, FileItemFailure(path, *k, what, hr));
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for bad arguments, 1 if at least one file failed, and 0 otherwise.
int RunInfo(const Args& args) {
    const char* cmd = "info";
    if (args.empty()) {
        ReportError(cmd, "needs at least one FILE (see --help)");
        return 2;
    }
    // Checks all the arguments before any file is touched, so a mistyped option gives no partial
    // output.
    for (const std::string& a : args)
        if (!a.empty() && a[0] == '-') {
            ReportError(cmd, "unknown option '" + a + "' (see --help)");
            return 2;
        }
    ComScope com;
    int rc = 0;
    for (const std::string& path : args) {
        // Made anew for each file, so one file's objects are released before the next is opened.
        Item item;
        ItemKind kind;
        if (!MakeFileItem(cmd, path, &item, &kind)) {
            rc = 1;
            continue;
        }
        std::printf("%s\n", path.c_str());
        std::printf("  becomes   %s%s\n", KindLabel(kind),
                    kind == ItemKind::VideoSegment ? " (the whole of a video file)" : "");
        std::printf("  class     %s\n", ClassName(kind));
        std::printf("  name      %s\n", ItemName(item).c_str());
        std::printf("  kind      %s\n", KindText(item.object.get()).c_str());
        if (kind == ItemKind::WavSegment)
            std::printf("  file      %s\n", WaveFileText(path).c_str());
        double duration = 0.0;
        // Kept in hr until the end of the loop body, where it counts as the failure if sampling
        // raised none.
        const HRESULT hr = ItemDuration(item, &duration);
        if (hr == S_OK)
            std::printf("  duration  %.3f s%s\n", duration,
                        kind == ItemKind::WavSegment ? " (of the audio its file holds)"
                        : IsAudioItem(kind) ? " (of its file, read through a render source)"
                                            : "");
        else
            std::printf("  duration  unknown: %s\n", CodeText(hr).c_str());
        // The item's own streams come first. The streams of the file behind it are added for kinds
        // other than a still, and only when they can be read.
        std::printf("  streams   %s", StreamsText(ItemStreams(item)).c_str());
        int fileStreams = 0;
        if (kind != ItemKind::Still && FileStreams(item, &fileStreams) == S_OK)
            std::printf("; the file holds %s", StreamsText(fileStreams).c_str());
        std::printf("\n");
        // An item that cannot play is an error, explained on one line of standard error.
        std::string failure;
        HRESULT failed = S_OK;
        com::ComPtr<IMediaSampleSource> source;
        // An item without a sample source prints no formats line, and failed stays S_OK.
        if (item.object->QueryInterface(IID_IMediaSampleSource, source.put_void()) == S_OK)
            std::printf("  formats   %s\n",
                        DeliveredFormats(source.get(), &failure, &failed).c_str());
        // Standard output may be buffered while standard error is not. Flushing here keeps a
        // file's description ahead of its error when both go to the same place.
        std::fflush(stdout);
        // A sampling failure takes precedence over a missing duration, so a file gets one
        // explanation even when both went wrong.
        if (failed == S_OK && hr != S_OK) {
            failure = "reports no duration";
            failed = hr;
        }
        if (failed != S_OK) {
            ReportError(cmd, path + ": the " + KindLabel(kind) + " " + failure + ": " +
                                 ExplainItemFailure(failed, kind, ItemFilename(item)));
            rc = 1;
        }
    }
    return rc;
}

// Options and the file may come in any order; a repeated -o replaces the earlier one, while a
// second file name is refused.
int RunIcon(const Args& args) {
    const char* cmd = "icon";
    std::string file, out;
    bool small = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size()) {
                ReportError(cmd, a + " needs a value");
                return 2;
            }
            out = args[++i];
        } else if (a == "--small") {
            small = true;
        } else if (!a.empty() && a[0] == '-') {
            ReportError(cmd, "unknown option '" + a + "' (see --help)");
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            ReportError(cmd, "one FILE at a time ('" + a + "')");
            return 2;
        }
    }
    // Both are required, and an empty string counts as missing.
    if (file.empty() || out.empty()) {
        ReportError(cmd, "needs FILE and -o OUT.png (see --help)");
        return 2;
    }
    ComScope com;
    Item item;
    ItemKind kind;
    if (!MakeFileItem(cmd, file, &item, &kind)) return 1;
    // Asks the item's file object when it has one, otherwise the item itself. The pointer is
    // borrowed, so item must stay alive until the icon has been fetched.
    IMediaObject* owner = item.file ? item.file.get() : item.object.get();
    IUnknown* picture = nullptr;
    const HRESULT hr = small ? owner->GetSmallMediaIcon(&picture) : owner->GetMediaIcon(&picture);
    auto pictureRef = com::ComPtr<IUnknown>::Adopt(picture);
    if (hr != S_OK || !picture) {
        // A call can succeed and still return no picture. MEDIA_E_NOICON then stands in for S_OK,
        // which would explain nothing.
        ReportError(cmd, file + ": no " + (small ? "small " : "") + "icon: " +
                             ExplainItemFailure(hr != S_OK ? hr : MEDIA_E_NOICON, kind,
                                                ItemFilename(item)));
        return 1;
    }
    Image image;
    // Copies the picture's pixels into an Image, which is what SavePng writes and whose size is
    // printed below.
    const HRESULT got = PictureToImage(picture, &image);
    if (got != S_OK) {
        ReportError(cmd, file + ": the icon cannot be read: " + CodeExplained(got));
        return 1;
    }
    std::string error;
    if (!SavePng(out, image, &error)) {
        ReportError(cmd, error);
        return 1;
    }
    std::printf("wrote %s: %s icon of %s, %dx%d\n", out.c_str(), small ? "small" : "large",
                KindLabel(kind), image.width, image.height);
    return 0;
}

// Like the icon command below, visible to main.cpp because Commands.h declares it extern; a const
// object is otherwise local to its source file.
const Command kInfoCommand = {"info",
                              "what items files become: kind, name, duration, streams, formats",
                              kInfoUsage, &RunInfo};
const Command kIconCommand = {"icon", "write an item's icon as a PNG file", kIconUsage, &RunIcon};

}  // namespace zmhost
