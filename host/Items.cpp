// Item kinds, file classification and item creation.
#include "host/Items.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/ResultCodes.h"
#include "host/HostSupport.h"
#include "platform/audio/WaveFile.h"
#include "platform/draw/LogFont.h"
#include "runtime/Registry.h"

namespace zmhost {

namespace {

// Turns files on disk and filled-in specs into media objects held by an Item, and later asks those
// objects for their name, duration and streams. ClassifyFile chooses the kind from a file's bytes,
// and CreateFileItem makes the matching object, handing video files on to MakeSegment, which lays
// a segment with edit points over them. Titles and movie descriptions have their own creators. The
// creators run a chain of interface calls, stop at the first result other than S_OK and pass that
// code back through Fail together with the name of the call. The reporting functions work on a
// finished Item and return an empty string, -1, zero or an error code where the object gives no
// answer.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The interface id comes from the type of the pointer, so the interface asked for and the pointer
// that receives it cannot disagree.
template <class I>
HRESULT Create(REFCLSID clsid, com::ComPtr<I>* out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>(), out->put_void());
}

// Returns hr unchanged so that a caller can record the call and leave in one statement; what may
// be null. The callers compare with S_OK, so a success code such as S_FALSE also ends up here, and
// whoever receives it must compare with S_OK too, not use FAILED.
HRESULT Fail(std::string* what, const std::string& call, HRESULT hr) {
    if (what) *what = call;
    return hr;
}

}  // namespace

const char* KindLabel(ItemKind kind) {
    switch (kind) {
        case ItemKind::VideoSegment: return "video segment";
        case ItemKind::Still: return "still";
        case ItemKind::Title: return "title";
        case ItemKind::WavSegment: return "WAV segment";
        case ItemKind::Mp3Segment: return "MP3 segment";
        case ItemKind::Movie: return "movie description";
    }
    // Reached when a number outside the enumerators was cast to ItemKind; IsValidKind is the test
    // to make before such a cast.
    return "?";
}

bool OnVideoTrack(ItemKind k) {
    return k == ItemKind::VideoSegment || k == ItemKind::Still || k == ItemKind::Title;
}
bool IsAudioItem(ItemKind k) { return k == ItemKind::WavSegment || k == ItemKind::Mp3Segment; }
// The bounds are the first and last enumerator of ItemKind, which have no gaps; a new kind
// numbered 7 is refused until the upper bound follows.
bool IsValidKind(std::uint32_t v) { return v >= 1 && v <= 6; }

const CLSID& RecordClass(ItemKind kind) {
    switch (kind) {
        case ItemKind::VideoSegment: return CLSID_videoFile;
        case ItemKind::Still: return CLSID_StillImage;
        case ItemKind::Title: return CLSID_TitleImage;
        case ItemKind::WavSegment: return CLSID_AudioSegment;
        case ItemKind::Mp3Segment: return CLSID_MPEG3AudioSegment;
        case ItemKind::Movie: return CLSID_MovieFile;
    }
    return CLSID_MediaObject;
}

// The tests run from the surest evidence to the weakest: signatures first, the file extension
// last. Unlike the what of the creators, why is written without a null test, so the caller must
// pass a string.
std::optional<ItemKind> ClassifyFile(const std::string& path, std::string* why) {
    // With an error code argument the filesystem tests return false on failure instead of
    // throwing, so an unreachable path ends as a plain refusal.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *why = std::filesystem::exists(path, ec) ? "not a regular file" : "no such file";
        return std::nullopt;
    }
    unsigned char h[16] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot be read";
        return std::nullopt;
    }
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // A file shorter than 16 bytes makes the read fail, but gcount still tells how many bytes
    // arrived. The tests below use n, so the zeros left in h are not mistaken for content.
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    // Matches only when the whole magic lies within the bytes read: at(8, "WAVE") needs n to be at
    // least 12. The length comes from strlen, so signatures containing zero bytes, such as the
    // icon's 0 0 1 0, are compared byte by byte instead.
    auto at = [&](std::size_t offset, const char* magic) {
        const std::size_t len = std::strlen(magic);
        return n >= offset + len && std::memcmp(h + offset, magic, len) == 0;
    };
    // WAV files in the little-endian RIFF form, the big-endian RIFX form and the 64-bit forms:
    // the WAV segment says itself which it cannot read.
    if ((at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64") || at(0, "BW64")) && at(8, "WAVE"))
        return ItemKind::WavSegment;
    // AVI and WAV share the RIFF start; the form type at byte 8 tells them apart.
    if (at(0, "RIFF") && at(8, "AVI ")) return ItemKind::VideoSegment;
    if (at(0, "BM") || (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) || at(0, "GIF8") ||
        at(0, "\x89PNG") || (n >= 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0))
        return ItemKind::Still;
    // Without an ID3 tag an MP3 starts with a frame header: eleven set bits, then the version,
    // then layer bits that must be 01 for Layer III. For FF FB, FB & E0 is E0 and FB & 06 is 02,
    // so it matches; FF F1, as AAC streams use, gives 00 and does not.
    if (at(0, "ID3") || (n >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x06) == 0x02))
        return ItemKind::Mp3Segment;
    // In MP4 and QuickTime files a four-byte size precedes the box type, hence offset 4. MPEG
    // program and video streams start 0 0 1 like an icon, and only the fourth byte separates them.
    if (at(4, "ftyp") || at(4, "moov") || at(4, "mdat") ||
        (n >= 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[3] == 0xBA || h[3] == 0xB3)))
        return ItemKind::VideoSegment;
    if (at(0, "\x1A\x45\xDF\xA3")) return ItemKind::VideoSegment;  // Matroska, WebM
    // Reached when no signature matched, for instance with a transport stream. Lower lets ".TS"
    // match ".ts", and since the name alone decides here, the answer says nothing about whether
    // the content can be opened.
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    for (const char* e :
         {".avi", ".mpg", ".mpeg", ".mov", ".mp4", ".m4v", ".mkv", ".webm", ".vob", ".ts"})
        if (ext == e) return ItemKind::VideoSegment;
    *why = "not a video, WAV, MP3 or picture file";
    return std::nullopt;
}

HRESULT GiveTitleOwner(IMediaObject* title) {
    com::ComPtr<ITitleImage> t;
    HRESULT hr = title->QueryInterface(IID_ITitleImage, t.put_void());
    if (hr != S_OK) return hr;
    return t->SetOwner(static_cast<LONG>(HostMainWindow()));
}

// Takes the video file as an object, not as a path, so it serves both a file just created and one
// that already exists.
HRESULT MakeSegment(const com::ComPtr<IMediaObject>& file, double editIn, double editOut,
                    Item* item, std::string* what) {
    com::ComPtr<IVideoSegment> segment;
    HRESULT hr = Create(CLSID_VideoSegment, &segment);
    if (hr != S_OK) return Fail(what, "creating the video segment", hr);
    hr = segment->CreateVideoSegment(file.get(), float(editIn), float(editOut));
    if (hr != S_OK) return Fail(what, "CreateVideoSegment", hr);
    // CreateVideoSegment takes the in-point only, in single precision: set both exactly.
    hr = segment->SetEditPoints(3, editIn, editOut);
    if (hr != S_OK) return Fail(what, "SetEditPoints", hr);
    // These fields are filled before the last call. If that QueryInterface fails, kind, file and
    // edit points have already changed, so the item must not be used after any result but S_OK.
    item->kind = ItemKind::VideoSegment;
    item->file = file;
    item->editIn = editIn;
    item->editOut = editOut;
    return segment->QueryInterface(IID_IMediaObject, item->object.put_void());
}

HRESULT CreateFileItem(const std::string& path, ItemKind kind, double editIn, double editOut,
                       Item* item, std::string* what) {
    // Makes the name independent of the current directory and folds dots by text alone:
    // /a/./b/../c.wav becomes /a/c.wav, with symbolic links left unresolved.
    const WideArg wide(std::filesystem::absolute(path).lexically_normal().string());
    com::ComPtr<IMediaObject> object;
    HRESULT hr;
    switch (kind) {
        case ItemKind::VideoSegment:
            // For video the object made here is the file, not the item. It needs its name before
            // MakeSegment builds on it, and it ends up in item->file.
            if ((hr = Create(CLSID_videoFile, &object)) != S_OK)
                return Fail(what, "creating the video file", hr);
            if ((hr = object->SetMediaFilename(wide)) != S_OK)
                return Fail(what, "SetMediaFilename", hr);
            return MakeSegment(object, editIn, editOut, item, what);
        case ItemKind::Still: hr = Create(CLSID_StillImage, &object); break;
        case ItemKind::WavSegment: hr = Create(CLSID_AudioSegment, &object); break;
        case ItemKind::Mp3Segment: hr = Create(CLSID_MPEG3AudioSegment, &object); break;
        // Titles and movie descriptions land here, since they are made from a spec and not from a
        // path.
        default: return Fail(what, "creating the item", E_INVALIDARG);
    }
    if (hr != S_OK) return Fail(what, std::string("creating the ") + KindLabel(kind), hr);
    if ((hr = object->SetMediaFilename(wide)) != S_OK) return Fail(what, "SetMediaFilename", hr);
    item->kind = kind;
    item->object = object;
    return S_OK;
}

HRESULT CreateTitleItem(const TitleSpec& spec, Item* item, std::string* what) {
    com::ComPtr<IMediaObject> object;
    HRESULT hr = Create(CLSID_TitleImage, &object);
    if (hr != S_OK) return Fail(what, "creating the title", hr);
    if ((hr = GiveTitleOwner(object.get())) != S_OK) return Fail(what, "SetOwner", hr);
    platform::LOGFONTA font{};
    // In a LOGFONT a negative height means the height of the characters and a positive one that of
    // the whole cell, so 40 is passed as -40.
    font.lfHeight = -spec.height;
    font.lfWeight = platform::FW_BOLD;
    font.lfCharSet = platform::DEFAULT_CHARSET;
    font.lfQuality = platform::ANTIALIASED_QUALITY;
    // Copies at most one byte less than the field holds. The font was zeroed above, so the last
    // byte stays 0 and a longer face name is cut but still terminated.
    std::strncpy(font.lfFaceName, spec.face.c_str(), sizeof font.lfFaceName - 1);
    com::ComPtr<ITitleImage> title;
    if ((hr = object->QueryInterface(IID_ITitleImage, title.put_void())) != S_OK)
        return Fail(what, "QueryInterface(ITitleImage)", hr);
    const WideArg text(spec.text);
    hr = title->CreateTitle(31, reinterpret_cast<LONG_PTR>(&font), LONG(spec.fontColor),
                            LONG(spec.bkColor), spec.alignment, text);
    if (hr != S_OK) return Fail(what, "CreateTitle", hr);
    // The first line of the text becomes the name: "Hello\r\nWorld" gives "Hello". Without a line
    // break find_first_of returns npos and substr takes the whole text.
    std::string name = spec.text.substr(0, spec.text.find_first_of("\r\n"));
    if (name.size() > 40) name.resize(40);
    const WideArg wideName(name);
    if ((hr = object->SetMediaName(wideName)) != S_OK) return Fail(what, "SetMediaName", hr);
    item->kind = ItemKind::Title;
    item->object = object;
    return S_OK;
}

HRESULT CreateMovieItem(const MovieSpec& spec, Item* item, std::string* what) {
    com::ComPtr<IMovieFile> movie;
    HRESULT hr = Create(CLSID_MovieFile, &movie);
    if (hr != S_OK) return Fail(what, "creating the movie description", hr);
    const WideArg thumb(std::filesystem::absolute(spec.thumbnail).lexically_normal().string());
    if ((hr = movie->SetThumbnailFilename(thumb)) != S_OK)
        return Fail(what, "SetThumbnailFilename", hr);
    // One object, two interfaces: the name is set through IMediaObject, while the thumbnail,
    // description, length and files go through IMovieFile.
    com::ComPtr<IMediaObject> object;
    if ((hr = movie->QueryInterface(IID_IMediaObject, object.put_void())) != S_OK)
        return Fail(what, "QueryInterface(IMediaObject)", hr);
    const WideArg name(spec.name), description(spec.description);
    if ((hr = object->SetMediaName(name)) != S_OK) return Fail(what, "SetMediaName", hr);
    if ((hr = movie->SetMovieDescription(description)) != S_OK)
        return Fail(what, "SetMovieDescription", hr);
    if ((hr = movie->SetMovieLength(spec.length)) != S_OK) return Fail(what, "SetMovieLength", hr);
    // The second bound keeps the index inside the spec's array of four whatever fileCount says;
    // zero or a negative count adds no file.
    for (int i = 0; i < spec.fileCount && i < 4; ++i) {
        const WideArg file(std::filesystem::absolute(spec.files[i]).lexically_normal().string());
        if ((hr = movie->AddMovieFile(file, spec.encoding)) != S_OK)
            return Fail(what, "AddMovieFile", hr);
    }
    item->kind = ItemKind::Movie;
    item->object = object;
    return S_OK;
}

std::string ItemName(const Item& item) {
    BSTR s = nullptr;
    // An item without an object and a failed call both give an empty string, which a caller cannot
    // tell from an empty name.
    if (!item.object || item.object->GetMediaName(&s) != S_OK) return {};
    return TakeString(s);
}

std::string ItemLabel(const Item& item, std::size_t number) {
    // A title has no media file, so it is not asked for one and its label ends after the name:
    // item 3 (title 'Hello').
    const std::string file = item.kind == ItemKind::Title ? std::string() : ItemFilename(item);
    return "item " + std::to_string(number) + " (" + KindLabel(item.kind) + " '" + ItemName(item) +
           "'" + (file.empty() ? "" : ", " + file) + ")";
}

std::string ItemFilename(const Item& item) {
    BSTR s = nullptr;
    if (!item.object || item.object->GetMediaFilename(&s) != S_OK) return {};
    return TakeString(s);
}

HRESULT ItemDuration(const Item& item, double* seconds) {
    if (!item.object) return E_POINTER;
    if (!IsAudioItem(item.kind)) {
        // The answer goes into a local first, so *seconds keeps its old value when the call fails.
        double d = -1.0;
        const HRESULT hr = item.object->GetMediaDuration(&d);
        if (hr == S_OK) *seconds = d;
        return hr;
    }
    // A PCM WAV file lasts the whole frames its data chunk holds, which is what the segment
    // delivers; the media reader does not open every layout the segment plays.
    platform::WaveFileInfo wave;
    // Filled by the WAV reader but not passed on: if the header cannot be read or the format is
    // not PCM, the render source below is tried instead.
    std::string why;
    if (item.kind == ItemKind::WavSegment &&
        platform::ReadWaveFileInfo(ItemFilename(item), &wave, &why) &&
        platform::IsPcmWaveFormat(wave.format)) {
        *seconds = platform::WaveDataSeconds(wave.format, wave.dataBytes);
        return S_OK;
    }
    com::ComPtr<IMediaRenderSource> source;
    HRESULT hr = Create(CLSID_MediaRenderSource, &source);
    if (hr != S_OK) return hr;
    if ((hr = source->CreateRenderSource(item.object.get(), 0, 0.0)) != S_OK) return hr;
    return source->GetMediaDuration(seconds);
}

double PlayLength(const Item& item) {
    if (item.length > 0.0) return item.length;
    double d = 0.0;
    // Writing the test as !(d > 0.0) also catches a NaN, and the upper bound of 1e7 seconds, about
    // 115 days, catches infinity. A result of 0.0 therefore means that no usable length is known.
    if (ItemDuration(item, &d) != S_OK || !(d > 0.0) || d > 1e7) return 0.0;
    return d;
}

int ItemStreams(const Item& item) {
    com::ComPtr<IMediaSampleSource> source;
    if (!item.object ||
        item.object->QueryInterface(IID_IMediaSampleSource, source.put_void()) != S_OK)
        return -1;
    int streams = 0;
    return source->GetStreamsAvail(&streams) == S_OK ? streams : -1;
}

HRESULT FileStreams(const Item& item, int* streams) {
    com::ComPtr<IMediaRenderSource> source;
    HRESULT hr = Create(CLSID_MediaRenderSource, &source);
    if (hr != S_OK) return hr;
    // For a video segment the object is the segment, so its file is taken instead; other kinds
    // leave file empty and are read through the object itself.
    IMediaObject* target = item.file ? item.file.get() : item.object.get();
    if ((hr = source->CreateRenderSource(target, 0, 0.0)) != S_OK) return hr;
    return source->GetMediaStreamsAvail(streams);
}

std::string GuidText(const GUID& guid) { return com::registry::GuidText(guid); }

std::string StreamsText(int mask) {
    // Negative is what ItemStreams returns for an item without a sample source. For other masks
    // the number comes first, so bits besides image and audio still show in the text.
    if (mask < 0) return "none (not a sample source)";
    std::string s = std::to_string(mask) + " (";
    if (mask & SAMPLE_STREAM_IMAGE) s += "image";
    if ((mask & SAMPLE_STREAM_IMAGE) && (mask & SAMPLE_STREAM_AUDIO)) s += " + ";
    if (mask & SAMPLE_STREAM_AUDIO) s += "audio";
    if (mask == 0) s += "nothing";
    return s + ")";
}

}  // namespace zmhost
