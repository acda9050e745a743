// A host that plays a project file written by `zmhost project`: it reads the file's items,
// creates each item's class from the header of its object record and loads it from the
// record, lays the items on a timeline (one video track, audio items at their start offsets),
// pulls every item's samples span by span through IMediaSampleSource and writes the frames as
// a YUV4MPEG2 stream and the mixed audio as a WAV file. With --delete N it then deletes item N
// as a user would: it listens on the item's events, calls its Delete, and releases the item
// when the item's RequestRelease arrives.
//
//   project_render PROJECT.zmp OUT.y4m OUT.wav [--size WxH] [--span SECONDS] [--delete N]
//
// Run `zmhost register` first. The project file's own layout (zmhost's: a 32-byte header, one
// 128-byte placement per item, then the items' object records) is described in zmhost's
// README; the records inside it are the library's (core/RecordLayout.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/RecordLayout.h"
#include "core/ResultCodes.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"
#include "runtime/Text.h"

namespace {

// ---- the project file -------------------------------------------------------------------------

constexpr char kMagic[8] = {'Z', 'M', 'P', 'R', 'O', 'J', '\x1a', '\n'};
constexpr std::size_t kProjectHeaderSize = 32;
constexpr std::size_t kPlacementSize = 128;
constexpr std::uint32_t kMaxItems = 10000;

// The kinds of item a placement names.
enum Kind : std::uint32_t {
    kVideoSegment = 1,
    kStill = 2,
    kTitle = 3,
    kWavSegment = 4,
    kMp3Segment = 5,
    kMovie = 6
};
bool OnVideoTrack(std::uint32_t kind) { return kind >= kVideoSegment && kind <= kTitle; }
bool IsAudio(std::uint32_t kind) { return kind == kWavSegment || kind == kMp3Segment; }

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | std::uint64_t(Le32(p + 4)) << 32; }
double LeDouble(const std::uint8_t* p) {
    const std::uint64_t v = Le64(p);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

struct Placement {
    std::uint32_t kind = 0;
    double start = 0, length = 0, editIn = 0, editOut = 1;
    std::string segmentName;
    std::uint64_t record = 0;  // where the item's object record begins
};

// The payload size of a record of the class, for the first version of the file, whose records
// follow one another with no offsets; 0 for a class that writes none.
std::size_t PayloadSize(const CLSID& clsid, const std::vector<std::uint8_t>& file,
                        std::size_t payload) {
    if (clsid == CLSID_AudioSegment || clsid == CLSID_MPEG3AudioSegment ||
        clsid == CLSID_StillImage)
        return ZM_MEDIA_FILE_PAYLOAD_SIZE;
    if (clsid == CLSID_VideoFile) return ZM_VIDEO_FILE_PAYLOAD_SIZE;
    if (clsid == CLSID_TitleImage) return ZM_TITLE_PAYLOAD_SIZE;
    if (clsid == CLSID_MovieFile && payload + ZM_MOVIE_PAYLOAD_SIZE <= file.size()) {
        const std::uint32_t count = Le32(&file[payload + ZM_MOVIE_FILE_COUNT_OFFSET]);
        return ZM_MOVIE_PAYLOAD_SIZE + ZM_MOVIE_ENTRY_SIZE * std::min<std::uint32_t>(count, 64);
    }
    return 0;
}

// The header of the object record at `at`: false when it lies outside the file or its version
// fields are not the ones the library writes.
bool ReadRecordHeader(const std::vector<std::uint8_t>& file, std::uint64_t at, CLSID* clsid) {
    if (at > file.size() || file.size() - at < ZM_RECORD_HEADER_SIZE) return false;
    ZmRecordHeader header;
    std::memcpy(&header, &file[at], sizeof header);  // little-endian, as the file is
    if (header.versionMajor != ZM_RECORD_VERSION_MAJOR ||
        header.versionMinor != ZM_RECORD_VERSION_MINOR)
        return false;
    *clsid = header.clsid;
    return true;
}

bool ReadPlacements(const std::vector<std::uint8_t>& file, std::vector<Placement>* out,
                    std::string* error) {
    if (file.size() < kProjectHeaderSize || std::memcmp(file.data(), kMagic, 8) != 0)
        return *error = "not a project file", false;
    const std::uint32_t version = Le32(&file[8]), count = Le32(&file[12]);
    if (version != 1 && version != 2) return *error = "unknown version", false;
    if (count > kMaxItems || file.size() < kProjectHeaderSize + count * kPlacementSize)
        return *error = "damaged project file", false;
    std::uint64_t next = kProjectHeaderSize + count * kPlacementSize;  // version 1
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &file[kProjectHeaderSize + i * kPlacementSize];
        Placement pl;
        pl.kind = Le32(p);
        pl.start = LeDouble(p + 8);
        pl.length = LeDouble(p + 16);
        pl.editIn = LeDouble(p + 24);
        pl.editOut = LeDouble(p + 32);
        pl.segmentName.assign(reinterpret_cast<const char*>(p + 40),
                              strnlen(reinterpret_cast<const char*>(p + 40), 80));
        pl.record = version == 2 ? Le64(p + 120) : next;
        CLSID clsid;
        if (!ReadRecordHeader(file, pl.record, &clsid))
            return *error = "item " + std::to_string(i + 1) + " has no record", false;
        next = pl.record + ZM_RECORD_HEADER_SIZE +
               PayloadSize(clsid, file, pl.record + ZM_RECORD_HEADER_SIZE);
        out->push_back(pl);
    }
    return true;
}

// ---- the items ----------------------------------------------------------------------------------

struct Item {
    std::size_t number = 0;  // 1-based, as in the project file
    std::uint32_t kind = 0;
    com::ComPtr<IMediaObject> object;
    com::ComPtr<IMediaObject> file;  // a video segment's video file
    com::ComPtr<IMediaSampleSource> source;
    double start = 0, end = 0;
    double sourceOffset = 0;  // a video segment plays from its file's time line
    bool begun = false, done = false, failed = false;
};

HRESULT Duration(IMediaObject* object, double* seconds) {
    *seconds = 0.0;
    return object->GetMediaDuration(seconds);
}

// The whole length of a video file, as its render source reads it.
HRESULT FileDuration(IMediaObject* file, double* seconds) {
    com::ComPtr<IMediaRenderSource> source;
    HRESULT hr = CoCreateInstance(CLSID_MediaRenderSource, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMediaRenderSource, source.put_void());
    if (hr == S_OK) hr = source->CreateRenderSource(file, 0, 0.0);
    if (hr == S_OK) hr = source->GetMediaDuration(seconds);
    return hr;
}

BSTR NewBstr(const std::string& utf8) { return SysAllocString(com::Utf8ToUtf16(utf8).c_str()); }

// Creates the class the item's record names and loads the item from the record.
HRESULT LoadItem(int fd, const std::vector<std::uint8_t>& bytes, const Placement& p, ZM_HWND window,
                 Item* item) {
    CLSID clsid;
    ReadRecordHeader(bytes, p.record, &clsid);
    com::ComPtr<IMediaObject> object;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject, object.put_void());
    if (hr != S_OK) return hr;
    com::ComPtr<ITitleImage> title;
    if (object.As(&title) == S_OK) title->SetOwner(LONG(window));  // titles draw for a window
    if (::lseek(fd, off_t(p.record + ZM_RECORD_HEADER_SIZE), SEEK_SET) < 0) return MEDIA_E_FILEIO;
    if ((hr = object->LoadFromDisk(fd)) != S_OK) return hr;
    item->kind = p.kind;
    if (p.kind != kVideoSegment) {
        item->object = object;
        return S_OK;
    }
    // The record is the segment's video file's: the segment is made anew on it.
    com::ComPtr<IVideoSegment> segment;
    hr = CoCreateInstance(CLSID_VideoSegment, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoSegment,
                          segment.put_void());
    if (hr == S_OK)
        hr = segment->CreateVideoSegment(object.get(), float(p.editIn), float(p.editOut));
    if (hr == S_OK) hr = segment->SetEditPoints(3, p.editIn, p.editOut);  // both, exactly
    if (hr == S_OK) hr = segment.As(&item->object);
    if (hr != S_OK) return hr;
    BSTR name = NewBstr(p.segmentName);
    item->object->SetMediaName(name);
    SysFreeString(name);
    item->file = object;
    double full = 0.0;
    if (FileDuration(object.get(), &full) == S_OK && std::isfinite(full))
        item->sourceOffset = p.editIn * full;
    return S_OK;
}

// ---- rendering ------------------------------------------------------------------------------

struct Format {
    int width = 320, height = 240, rate = 44100, channels = 2, bits = 16;
    double span = 0.04;
};

std::int64_t SampleAt(double t, int rate) { return std::llround(t * double(rate)); }

// Pulls one item's samples for [a, b) of the timeline: its frame into `frame` (when it is the
// video track's item of the span) and its audio added into `mix`, whose first sample is
// `mixFirst` on the timeline. Sources count samples from the times they are given, so each
// item is asked for its own times on the sample grid.
HRESULT Pull(Item& item, const Format& f, double a, double b, bool wantImage,
             std::vector<std::uint8_t>* frame, std::vector<std::int64_t>* mix,
             std::int64_t mixFirst) {
    const std::int64_t origin = SampleAt(item.start, f.rate);
    const double localA = item.sourceOffset + double(SampleAt(a, f.rate) - origin) / f.rate;
    const double localB = item.sourceOffset + double(SampleAt(b, f.rate) - origin) / f.rate;
    IUnknown *image = nullptr, *audio = nullptr;
    const HRESULT hr = item.source->GetSamples(&image, &audio, localA, localB);
    // Both are new references: owned from here on.
    const auto imageRef = com::ComPtr<IUnknown>::Adopt(image);
    const auto audioRef = com::ComPtr<IUnknown>::Adopt(audio);
    if (hr != S_OK) return hr;
    com::ComPtr<IMediaAtomImage> imageAtom;
    com::ComPtr<IMediaAtom> atom;
    if (wantImage && image &&
        image->QueryInterface(IID_IMediaAtomImage, imageAtom.put_void()) == S_OK &&
        image->QueryInterface(IID_IMediaAtom, atom.put_void()) == S_OK) {
        int w = 0, h = 0, d = 0;
        void* bits = nullptr;  // the atom's own buffer: read, never freed
        LONG size = 0;
        if (imageAtom->GetImageInfo(&w, &h, &d) == S_OK &&
            atom->GetBits(&bits, &size, nullptr) == S_OK && bits && d == 24 && w == f.width &&
            h == f.height && size >= LONG(w * h * 3))
            std::memcpy(frame->data(), bits, frame->size());
    }
    com::ComPtr<IMediaAtomAudio> audioAtom;
    if (audio && audio->QueryInterface(IID_IMediaAtomAudio, audioAtom.put_void()) == S_OK &&
        audio->QueryInterface(IID_IMediaAtom, atom.put_void()) == S_OK) {
        int ch = 0, rate = 0, bits = 0;
        void* data = nullptr;
        LONG size = 0;
        if (audioAtom->GetFormat(&ch, &rate, &bits) == S_OK &&
            atom->GetBits(&data, &size, nullptr) == S_OK && data && ch == f.channels &&
            rate == f.rate && bits == 16) {
            const std::int64_t first = SampleAt(a, f.rate) - mixFirst;
            const std::int64_t count = SampleAt(b, f.rate) - SampleAt(a, f.rate);
            const std::int64_t have = std::int64_t(size) / (2 * ch);
            const std::int64_t mixFrames = std::int64_t(mix->size()) / f.channels;
            const auto* samples = static_cast<const std::int16_t*>(data);
            for (std::int64_t i = 0; i < std::min(count, have); ++i) {
                if (first + i < 0 || first + i >= mixFrames) continue;
                for (int c = 0; c < ch; ++c)
                    (*mix)[std::size_t((first + i) * ch + c)] += samples[i * ch + c];
            }
        }
    }
    return S_OK;
}

bool Begin(Item& item, const Format& f) {
    if (item.begun) return !item.failed;
    item.begun = true;
    // The formats go before BeginRender, and again after it for the video segment, whose
    // render source exists only from BeginRender on.
    item.source->SetImageFormat(f.width, f.height);
    item.source->SetAudioFormat(f.channels, f.rate, f.bits);
    HRESULT hr = item.source->BeginRender();
    if (hr == S_OK) hr = item.source->SetImageFormat(f.width, f.height);
    if (hr == S_OK) hr = item.source->SetAudioFormat(f.channels, f.rate, f.bits);
    if (hr != S_OK) {
        std::fprintf(stderr, "project_render: item %zu cannot begin rendering: 0x%08X\n",
                     item.number, unsigned(hr));
        item.failed = true;
    }
    return !item.failed;
}

void End(Item& item) {
    if (item.begun && !item.done && !item.failed) item.source->EndRender();
    item.done = true;
}

// The frame as one YUV4MPEG2 frame, full-resolution colour, BT.601 studio range; the frame's
// rows come bottom row first.
void WriteY4mFrame(std::FILE* out, const std::vector<std::uint8_t>& frame, const Format& f,
                   std::vector<std::uint8_t>* planes) {
    const std::size_t plane = std::size_t(f.width) * std::size_t(f.height);
    planes->resize(plane * 3);
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* src = frame.data() + std::size_t(f.height - 1 - y) * f.width * 3;
        for (int x = 0; x < f.width; ++x, src += 3) {
            const int b = src[0], g = src[1], r = src[2];
            const std::size_t at = std::size_t(y) * f.width + x;
            (*planes)[at] = std::uint8_t((66 * r + 129 * g + 25 * b + 128 + 4096) >> 8);
            (*planes)[plane + at] = std::uint8_t((-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8);
            (*planes)[2 * plane + at] =
                std::uint8_t((112 * r - 94 * g - 18 * b + 128 + 32768) >> 8);
        }
    }
    std::fputs("FRAME\n", out);
    std::fwrite(planes->data(), 1, planes->size(), out);
}

void PutLe(std::vector<std::uint8_t>* out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(std::uint8_t(v >> (8 * i)));
}

bool WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, const Format& f) {
    std::vector<std::uint8_t> head;
    const std::uint32_t data = std::uint32_t(samples.size() * 2);
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    PutLe(&head, 36 + data, 4);
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(&head, 16, 4);
    PutLe(&head, 1, 2);  // PCM
    PutLe(&head, std::uint32_t(f.channels), 2);
    PutLe(&head, std::uint32_t(f.rate), 4);
    PutLe(&head, std::uint32_t(f.rate * f.channels * 2), 4);
    PutLe(&head, std::uint32_t(f.channels * 2), 2);
    PutLe(&head, 16, 2);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    PutLe(&head, data, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
    return bool(out);
}

// ---- events ---------------------------------------------------------------------------------

// The host's sink for an item's _IMediaObjectEvents. Advise asks it for the event interface,
// so it answers that IID as well as IUnknown and IDispatch.
class ReleaseSink final : public IDispatch {
public:
    IUnknown* requested = nullptr;  // the identity a RequestRelease named (not held)

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__IMediaObjectEvents))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++refs_; }
    ULONG Release() noexcept override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(unsigned int* n) noexcept override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned int, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, unsigned int, LCID, DISPID*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   unsigned int*) noexcept override {
        // The arguments come last first: RequestRelease(object) has the one.
        if (id == DISPID_IMediaObjectEvents_RequestRelease && params && params->cArgs == 1 &&
            (params->rgvarg[0].vt == VT_UNKNOWN || params->rgvarg[0].vt == VT_DISPATCH))
            requested = params->rgvarg[0].punkVal;
        return S_OK;
    }

private:
    ULONG refs_ = 1;
};

// Deletes the item as a user would, and lets it go once it asks to be released. 0 when the
// RequestRelease arrived and named the item.
int DeleteItem(std::vector<Item>* items, std::size_t number) {
    auto it = std::find_if(items->begin(), items->end(),
                           [&](const Item& i) { return i.number == number; });
    if (it == items->end()) return std::fprintf(stderr, "project_render: no item %zu\n", number), 1;
    com::ComPtr<IUnknown> identity;
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    HRESULT hr = it->object.As(&identity);
    if (hr == S_OK) hr = it->object.As(&container);
    if (hr == S_OK) hr = container->FindConnectionPoint(IID__IMediaObjectEvents, point.put());
    auto* sink = new ReleaseSink;
    DWORD cookie = 0;
    if (hr == S_OK) hr = point->Advise(sink, &cookie);
    if (hr == S_OK) hr = it->object->Delete();
    const bool asked = hr == S_OK && sink->requested == identity.get();
    if (cookie) point->Unadvise(cookie);
    sink->Release();
    if (!asked) {
        std::fprintf(stderr, "project_render: item %zu: Delete gave 0x%08X%s\n", number,
                     unsigned(hr), hr == S_OK ? " but no RequestRelease named the item" : "");
        return 1;
    }
    // The item asked to be released: the host drops every reference it holds.
    point = nullptr;
    container = nullptr;
    identity = nullptr;
    items->erase(it);
    std::printf("item %zu deleted: RequestRelease received, item released; %zu items left\n",
                number, items->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: project_render PROJECT.zmp OUT.y4m OUT.wav [--size WxH] "
                     "[--span SECONDS] [--delete N]\n");
        return 2;
    }
    Format f;
    std::size_t deleteItem = 0;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size" && std::sscanf(argv[i + 1], "%dx%d", &f.width, &f.height) == 2 &&
            f.width > 0 && f.height > 0 && f.width <= 4096 && f.height <= 4096)
            continue;
        if (a == "--span" && (f.span = std::atof(argv[i + 1])) > 0.001 && f.span <= 10) continue;
        if (a == "--delete" && (deleteItem = std::strtoul(argv[i + 1], nullptr, 10)) > 0) continue;
        std::fprintf(stderr, "project_render: bad option %s %s\n", argv[i], argv[i + 1]);
        return 2;
    }

    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::vector<Placement> placements;
    std::string error;
    if (!in.good() && !in.eof()) error = "cannot read";
    if (error.empty()) ReadPlacements(bytes, &placements, &error);
    if (!error.empty())
        return std::fprintf(stderr, "project_render: %s: %s\n", argv[1], error.c_str()), 1;

    CoInitialize(nullptr);
    const ZM_HWND window = ZmCreateWindow();
    ZmSetMainWindow(window);
    int status = 0;
    {
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        std::vector<Item> items;
        double videoAt = 0.0, duration = 0.0;
        for (std::size_t i = 0; i < placements.size(); ++i) {
            const Placement& p = placements[i];
            Item item;
            item.number = i + 1;
            HRESULT hr = LoadItem(fd, bytes, p, window, &item);
            const bool played = OnVideoTrack(p.kind) || IsAudio(p.kind);
            if (hr == S_OK && played) hr = item.object.As(&item.source);
            if (hr != S_OK) {
                std::fprintf(stderr, "project_render: item %zu cannot be loaded: 0x%08X\n",
                             item.number, unsigned(hr));
                status = 1;
                // It keeps its place: the video track's next item plays where it did.
                if (OnVideoTrack(p.kind) && p.length > 0 && p.length < 1e7) videoAt += p.length;
                duration = std::max(duration, videoAt);
                continue;
            }
            if (!played) {  // a movie description: listed, not played
                items.push_back(std::move(item));
                continue;
            }
            // How long it plays: its placement says for stills, titles and audio given a
            // length, the item itself for the rest.
            double length =
                p.kind != kVideoSegment && p.length > 0 && p.length < 1e7 ? p.length : 0;
            if (length == 0 && Duration(item.object.get(), &length) != S_OK) length = 0;
            // An audio item reports no duration of its own: its file's is read.
            if (length == 0 && IsAudio(p.kind) && FileDuration(item.object.get(), &length) != S_OK)
                length = 0;
            if (!(length > 0 && length < 1e7)) length = 0;
            item.start = OnVideoTrack(p.kind) ? videoAt : std::max(p.start, 0.0);
            item.end = item.start + length;
            if (OnVideoTrack(p.kind)) videoAt = item.end;
            duration = std::max(duration, item.end);
            items.push_back(std::move(item));
        }
        if (fd >= 0) ::close(fd);

        std::FILE* y4m = std::fopen(argv[2], "wb");
        if (!y4m) return std::fprintf(stderr, "project_render: cannot write %s\n", argv[2]), 1;
        // A frame per span: spanMs / 1000 seconds each.
        const long spanMs = std::max(1L, std::lround(f.span * 1000.0));
        const long common = std::gcd(1000L, spanMs);
        std::fprintf(y4m, "YUV4MPEG2 W%d H%d F%ld:%ld Ip A1:1 C444\n", f.width, f.height,
                     1000L / common, spanMs / common);
        const std::int64_t spans = std::int64_t(std::ceil(duration / f.span - 1e-9));
        std::vector<std::uint8_t> frame, planes;
        std::vector<std::int16_t> audio;
        for (std::int64_t k = 0; k < spans; ++k) {
            const double t0 = double(k) * f.span, t1 = std::min(double(k + 1) * f.span, duration);
            frame.assign(std::size_t(f.width) * f.height * 3, 0);
            const std::int64_t first = SampleAt(t0, f.rate);
            const std::int64_t frames = std::max<std::int64_t>(SampleAt(t1, f.rate) - first, 0);
            std::vector<std::int64_t> mix(std::size_t(frames * f.channels), 0);
            for (Item& item : items) {
                if (item.done || !(OnVideoTrack(item.kind) || IsAudio(item.kind))) continue;
                if (item.end <= t0) {  // played out
                    End(item);
                    continue;
                }
                if (item.start >= t1 || !Begin(item, f)) continue;
                const double a = std::max(t0, item.start), b = std::min(t1, item.end);
                const bool wantImage = OnVideoTrack(item.kind) && item.start <= t0;
                if (const HRESULT hr = Pull(item, f, a, b, wantImage, &frame, &mix, first);
                    hr != S_OK) {
                    std::fprintf(stderr,
                                 "project_render: item %zu cannot deliver samples: 0x%08X\n",
                                 item.number, unsigned(hr));
                    item.failed = true;
                    status = 1;
                }
            }
            WriteY4mFrame(y4m, frame, f, &planes);
            for (std::int64_t v : mix)
                audio.push_back(std::int16_t(std::clamp<std::int64_t>(v, -32768, 32767)));
        }
        for (Item& item : items) End(item);
        const bool written = std::fclose(y4m) == 0 && WriteWav(argv[3], audio, f);
        if (!written) return std::fprintf(stderr, "project_render: cannot write the output\n"), 1;
        std::printf("%zu items, %.3f s, %lld frames of %dx%d, %zu audio frames at %d Hz\n",
                    items.size(), duration, static_cast<long long>(spans), f.width, f.height,
                    audio.size() / std::size_t(f.channels), f.rate);
        if (deleteItem && DeleteItem(&items, deleteItem) != 0) status = 1;
    }
    ZmDestroyWindow(window);
    CoUninitialize();
    return status;
}
