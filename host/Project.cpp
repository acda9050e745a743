// The project file, the items' events and their release.
#include "host/Project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/Record.h"
#include "core/ResultCodes.h"
#include "host/HostSupport.h"

namespace zmhost {

namespace {

// Payload bytes of each class's object record.
constexpr std::uint64_t kMediaFilePayload = 340;
constexpr std::uint64_t kVideoFilePayload = 600;
constexpr std::uint64_t kTitlePayload = 1184;
constexpr std::uint64_t kMoviePayload = 1456;
constexpr std::uint64_t kMovieEntryBytes = 264;
constexpr std::uint64_t kMovieCountOffset = 1372;
constexpr std::size_t kSegmentNameBytes = 80;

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

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
void PutDouble(std::uint8_t* p, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
double GetDouble(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

bool ReadFull(int fd, void* buffer, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool WriteFull(int fd, const void* buffer, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

// The host's sink for both event interfaces of every item. It records what was asked; the
// project acts on release requests once the sending call has returned.
class EventSink final : public IDispatch {
public:
    explicit EventSink(Project* project) : project_(project) {}
    void Detach() { project_ = nullptr; }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__IMediaObjectEvents ||
            riid == IID__IEditObjectEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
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
        if (!project_ || !params) return S_OK;
        // Arguments come last first: the identity is the last one.
        const unsigned n = params->cArgs;
        IUnknown* identity = nullptr;
        if (n >= 1 && params->rgvarg) {
            const VARIANT& v = params->rgvarg[n - 1];
            if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) identity = v.punkVal;
        }
        try {
            if (id == 3001 || id == 4001) project_->OnRequestRelease(identity);
            if ((id == 3002 || id == 4002) && n >= 2)
                project_->OnSelected(identity, params->rgvarg[0].lVal);
        } catch (...) {
        }
        return S_OK;
    }

private:
    Project* project_;
    std::atomic<ULONG> refs_{1};
};

Project::Project() : sink_(new EventSink(this)) {
    onEvent = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
}

Project::~Project() {
    for (Entry& e : entries_) Disconnect(e);
    entries_.clear();
    sink_->Detach();
    sink_->Release();
}

std::string LoadFailure::Label() const {
    return "item " + std::to_string(index) + " (" + KindLabel(kind) +
           (path.empty() ? "" : ", " + path) + ")";
}

std::string Project::Label(std::size_t i) const {
    const Item& item = entries_[i].item;
    return std::to_string(i + 1) + " (" + KindLabel(item.kind) + " '" + ItemName(item) + "')";
}

void Project::Connect(Entry& e) {
    com::ComPtr<IUnknown> identity;
    if (e.item.object && e.item.object->QueryInterface(IID_IUnknown, identity.put_void()) == S_OK)
        e.identity = identity.get();
    com::ComPtr<IUnknown> fileIdentity;
    if (e.item.file && e.item.file->QueryInterface(IID_IUnknown, fileIdentity.put_void()) == S_OK)
        e.fileIdentity = fileIdentity.get();
    com::ComPtr<IConnectionPointContainer> container;
    if (e.item.object &&
        e.item.object->QueryInterface(IID_IConnectionPointContainer, container.put_void()) == S_OK) {
        for (const IID* iid : {&IID__IMediaObjectEvents, &IID__IEditObjectEvents}) {
            Link link;
            if (container->FindConnectionPoint(*iid, link.point.put()) != S_OK) continue;
            if (link.point->Advise(sink_, &link.cookie) == S_OK) e.links.push_back(std::move(link));
        }
    }
    // A segment listens to its video file: the file's release request reaches the segment,
    // which lets go of the file and asks the host to release the segment in turn.
    com::ComPtr<IConnectionPointContainer> fileContainer;
    if (e.item.file &&
        e.item.file->QueryInterface(IID_IConnectionPointContainer, fileContainer.put_void()) == S_OK) {
        Link link;
        if (fileContainer->FindConnectionPoint(IID__IMediaObjectEvents, link.point.put()) == S_OK &&
            link.point->Advise(e.item.object.get(), &link.cookie) == S_OK)
            e.links.push_back(std::move(link));
    }
}

void Project::Disconnect(Entry& e) {
    for (Link& link : e.links)
        if (link.point) link.point->Unadvise(link.cookie);
    e.links.clear();
}

void Project::Add(Item item) {
    Entry e;
    e.item = std::move(item);
    Connect(e);
    entries_.push_back(std::move(e));
}

std::ptrdiff_t Project::Find(IUnknown* identity) const {
    if (!identity) return -1;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].identity == identity || entries_[i].fileIdentity == identity)
            return std::ptrdiff_t(i);
    return -1;
}

void Project::OnRequestRelease(IUnknown* identity) {
    const std::ptrdiff_t i = Find(identity);
    if (i < 0) return;
    Entry& e = entries_[std::size_t(i)];
    if (onEvent) onEvent("RequestRelease from item " + Label(std::size_t(i)));
    e.releaseRequested = true;
}

void Project::OnSelected(IUnknown* identity, long selected) {
    const std::ptrdiff_t i = Find(identity);
    if (onEvent)
        onEvent("ObjectSetSelected from item " +
                (i < 0 ? std::string("?") : Label(std::size_t(i))) + ": selected=" +
                std::to_string(selected));
}

std::size_t Project::ApplyReleaseRequests() {
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < entries_.size();) {
        if (!entries_[i].releaseRequested) {
            ++i;
            continue;
        }
        Disconnect(entries_[i]);
        entries_.erase(entries_.begin() + std::ptrdiff_t(i));
        ++dropped;
    }
    return dropped;
}

void Project::Drop(std::size_t index) {
    if (index >= entries_.size()) return;
    Disconnect(entries_[index]);
    entries_.erase(entries_.begin() + std::ptrdiff_t(index));
}

bool Project::Save(const std::string& path, std::string* error) const {
    PendingOutput out;
    if (!out.Create(path, false, error)) return false;
    Fd fd(::open(out.TempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> head(kProjectHeaderBytes + kPlacementBytes * entries_.size(), 0);
    std::memcpy(head.data(), kProjectMagic, sizeof kProjectMagic);
    Put32(head.data() + 8, kProjectVersion);
    Put32(head.data() + 12, std::uint32_t(entries_.size()));
    double videoAt = 0.0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Item& item = entries_[i].item;
        std::uint8_t* p = head.data() + kProjectHeaderBytes + kPlacementBytes * i;
        Put32(p, std::uint32_t(item.kind));
        Put32(p + 4, OnVideoTrack(item.kind) ? 0 : IsAudioItem(item.kind) ? 1 : 2);
        const double length = PlayLength(item);
        PutDouble(p + 8, OnVideoTrack(item.kind) ? videoAt : item.start);
        PutDouble(p + 16, OnVideoTrack(item.kind) ? length : item.length);
        if (OnVideoTrack(item.kind)) videoAt += length;
        PutDouble(p + 24, item.editIn);
        PutDouble(p + 32, item.editOut);
        if (item.kind == ItemKind::VideoSegment) {
            const std::string name = ItemName(item);
            std::memcpy(p + 40, name.data(), std::min(name.size(), kSegmentNameBytes - 1));
        }
    }
    if (!WriteFull(fd.get(), head.data(), head.size())) {
        *error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Item& item = entries_[i].item;
        IMediaObject* writer = item.kind == ItemKind::VideoSegment ? item.file.get() : item.object.get();
        const HRESULT hr = writer ? writer->SaveToDisk(fd.get()) : E_POINTER;
        if (hr != S_OK) {
            *error =
                path + ": " + ItemLabel(item, i + 1) + " cannot be saved: " + CodeExplained(hr);
            return false;
        }
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        *error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return out.Commit(error);
}

bool Project::Load(const std::string& path, std::vector<LoadFailure>* failures,
                   std::string* error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a project file";
        return false;
    }
    const std::uint64_t fileSize = std::uint64_t(st.st_size);
    std::uint8_t header[kProjectHeaderBytes];
    if (!ReadFull(fd.get(), header, sizeof header) ||
        std::memcmp(header, kProjectMagic, sizeof kProjectMagic) != 0) {
        *error = path + ": not a project file";
        return false;
    }
    if (Get32(header + 8) != kProjectVersion) {
        *error = path + ": project file version " + std::to_string(Get32(header + 8)) + " is not supported";
        return false;
    }
    const std::uint32_t count = Get32(header + 12);
    if (count > kMaxProjectItems || kProjectHeaderBytes + std::uint64_t(count) * kPlacementBytes > fileSize) {
        *error = path + ": damaged project file (item count " + std::to_string(count) + ")";
        return false;
    }
    std::vector<std::uint8_t> placements(std::size_t(count) * kPlacementBytes);
    if (!ReadFull(fd.get(), placements.data(), placements.size())) {
        *error = path + ": damaged project file (placements)";
        return false;
    }
    std::uint64_t at = kProjectHeaderBytes + placements.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = placements.data() + std::size_t(i) * kPlacementBytes;
        const std::uint32_t rawKind = Get32(p);
        LoadFailure failure;
        failure.index = i + 1;
        failure.kind = IsValidKind(rawKind) ? ItemKind(rawKind) : ItemKind::Still;
        failure.start = GetDouble(p + 8);
        failure.length = GetDouble(p + 16);
        if (!std::isfinite(failure.start) || failure.start < 0) failure.start = 0.0;
        if (!std::isfinite(failure.length) || failure.length < 0 || failure.length > 1e7)
            failure.length = 0.0;
        auto fail = [&](const std::string& what, HRESULT hr) {
            failure.what = what;
            failure.hr = hr;
            if (failures) failures->push_back(failure);
        };
        if (!IsValidKind(rawKind)) {
            *error = path + ": damaged project file (item " + std::to_string(i + 1) + " has kind " +
                     std::to_string(rawKind) + ")";
            return false;
        }
        const ItemKind kind = ItemKind(rawKind);
        // The record header: the CLSID names the class to create.
        std::uint8_t recordHeader[kRecordHeaderBytes];
        if (::lseek(fd.get(), off_t(at), SEEK_SET) < 0 || !ReadFull(fd.get(), recordHeader, sizeof recordHeader)) {
            *error = path + ": damaged project file (item " + std::to_string(i + 1) + " has no record)";
            return false;
        }
        CLSID clsid;
        std::memcpy(&clsid, recordHeader, sizeof clsid);
        std::uint64_t payload = 0;
        if (clsid == CLSID_AudioSegment || clsid == CLSID_MPEG3AudioSegment || clsid == CLSID_StillImage)
            payload = kMediaFilePayload;
        else if (clsid == CLSID_videoFile)
            payload = kVideoFilePayload;
        else if (clsid == CLSID_TitleImage)
            payload = kTitlePayload;
        else if (clsid == CLSID_MovieFile) {
            std::uint8_t countBytes[4] = {};
            if (::pread(fd.get(), countBytes, 4, off_t(at + kRecordHeaderBytes + kMovieCountOffset)) != 4) {
                *error = path + ": damaged project file (item " + std::to_string(i + 1) + ")";
                return false;
            }
            payload = kMoviePayload + std::uint64_t(Get32(countBytes)) * kMovieEntryBytes;
        } else {
            *error = path + ": damaged project file (item " + std::to_string(i + 1) +
                     " has a record of unknown class " + GuidText(clsid) + ")";
            return false;
        }
        const std::uint64_t next = at + kRecordHeaderBytes + payload;
        if (next > fileSize) {
            *error = path + ": damaged project file (item " + std::to_string(i + 1) + " is cut short)";
            return false;
        }
        const std::uint64_t recordStart = at;
        at = next;
        // The records of the classes that play a file (the still, the audio segments and the
        // video file) begin their payload with its path.
        if (clsid != CLSID_TitleImage && clsid != CLSID_MovieFile) {
            char path[zm::record::kPathWidth] = {};
            if (::pread(fd.get(), path, sizeof path,
                        off_t(recordStart + kRecordHeaderBytes +
                              zm::record::kMediaFilePathOffset)) == ssize_t(sizeof path))
                failure.path.assign(path, strnlen(path, sizeof path));
        }
        if (!(clsid == RecordClass(kind))) {
            // No code: the file itself is inconsistent.
            fail("its record is of class " + GuidText(clsid) + ", not a " + KindLabel(kind) + "'s",
                 S_OK);
            continue;
        }
        com::ComPtr<IMediaObject> object;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject, object.put_void());
        if (hr != S_OK) {
            fail("creating its class", hr);
            continue;
        }
        if (kind == ItemKind::Title) GiveTitleOwner(object.get());
        ::lseek(fd.get(), off_t(recordStart + kRecordHeaderBytes), SEEK_SET);
        hr = object->LoadFromDisk(fd.get());
        if (hr != S_OK) {
            fail("LoadFromDisk", hr);
            continue;
        }
        Item item;
        item.kind = kind;
        const double start = GetDouble(p + 8), length = GetDouble(p + 16);
        item.start = std::isfinite(start) && start >= 0 ? start : 0.0;
        item.length = std::isfinite(length) && length > 0 && length < 1e7 ? length : 0.0;
        if (kind == ItemKind::VideoSegment) {
            std::string what;
            double in = GetDouble(p + 24), out = GetDouble(p + 32);
            if (!std::isfinite(in)) in = 0.0;
            if (!std::isfinite(out)) out = 1.0;
            hr = MakeSegment(object, in, out, &item, &what);
            if (hr != S_OK) {
                fail(what, hr);
                continue;
            }
            const char* name = reinterpret_cast<const char*>(p + 40);
            const WideArg wideName(std::string(name, strnlen(name, kSegmentNameBytes)));
            item.object->SetMediaName(wideName);
        } else {
            item.object = object;
        }
        // A segment's length follows from its edit points; a still's duration is not in its
        // record, so its placement keeps how long it plays (and a title's, likewise).
        if (kind == ItemKind::VideoSegment) item.length = 0.0;
        Add(std::move(item));
    }
    return true;
}

}  // namespace zmhost
