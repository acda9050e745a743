// The project's items and the project file: saving each item's record after the placements,
// and loading the items back into new objects, each item on its own.
#include "host/Project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/ResultCodes.h"
#include "host/HostSupport.h"

namespace zmhost {

namespace {

bool WriteAt(int fd, std::uint64_t at, const void* buffer, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += std::uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The header and the placements, as one block at the start of the file.
bool WriteHead(int fd, const ProjectHeader& header, const std::vector<Placement>& placements) {
    std::vector<std::uint8_t> head(kProjectHeaderBytes + kPlacementBytes * placements.size());
    std::uint8_t headerBytes[kProjectHeaderBytes];
    EncodeProjectHeader(header, headerBytes);
    std::memcpy(head.data(), headerBytes, sizeof headerBytes);
    for (std::size_t i = 0; i < placements.size(); ++i) {
        std::uint8_t one[kPlacementBytes];
        EncodePlacement(placements[i], one);
        std::memcpy(head.data() + kProjectHeaderBytes + kPlacementBytes * i, one, sizeof one);
    }
    return WriteAt(fd, 0, head.data(), head.size());
}

// The size of the project file open on fd; false with *error when it could not be opened or
// is no plain file.
bool ProjectFileSize(const std::string& path, int fd, std::uint64_t* size, std::string* error) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a project file";
        return false;
    }
    *size = std::uint64_t(st.st_size);
    return true;
}

// A stored time the placement may hold anything in: negative and non-finite values read as 0.
double StoredStart(double start) { return std::isfinite(start) && start >= 0 ? start : 0.0; }

// What is known of an item before its object is made, for the report if it fails.
LoadFailure FailureOf(std::size_t index, const ProjectFileItem& stored) {
    LoadFailure failure;
    failure.index = index + 1;
    failure.kind = ItemKind(stored.placement.kind);
    failure.path = stored.mediaPath;
    failure.start = StoredStart(stored.placement.start);
    const double length = stored.placement.length;
    failure.length = std::isfinite(length) && length >= 0 && length <= 1e7 ? length : 0.0;
    return failure;
}

// What a record's media path names when it is neither a plain file, a folder nor missing: a
// FIFO, a device or a socket, which the classes must not be handed (opening a FIFO waits for
// a writer). Empty for the paths they are given.
std::string SpecialFileKind(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

}  // namespace

std::string LoadFailure::Label() const {
    return "item " + std::to_string(index) + " (" + KindLabel(kind) +
           (path.empty() ? "" : ", " + path) + ")";
}

std::string Project::Label(std::size_t i) const {
    const Item& item = entries_[i].item;
    return std::to_string(i + 1) + " (" + KindLabel(item.kind) + " '" + ItemName(item) + "')";
}

void Project::Add(Item item) {
    Entry e;
    e.item = std::move(item);
    Connect(e);
    entries_.push_back(std::move(e));
}

std::vector<Placement> Project::Placements() const {
    std::vector<Placement> placements;
    double videoAt = 0.0;
    for (const Entry& e : entries_) {
        const Item& item = e.item;
        Placement p;
        p.kind = std::uint32_t(item.kind);
        const double length = PlayLength(item);
        if (OnVideoTrack(item.kind)) {
            // The video track's items play one after another.
            p.track = PlacementTrack::Video;
            p.start = videoAt;
            p.length = length;
            videoAt += length;
        } else {
            p.track = IsAudioItem(item.kind) ? PlacementTrack::Audio : PlacementTrack::None;
            p.start = item.start;
            p.length = item.length;
        }
        p.editIn = item.editIn;
        p.editOut = item.editOut;
        if (item.kind == ItemKind::VideoSegment) p.segmentName = ItemName(item);
        placements.push_back(std::move(p));
    }
    return placements;
}

bool Project::Save(const std::string& path, std::string* error) const {
    PendingOutput out;
    if (!out.Create(path, false, error)) return false;
    Fd fd(::open(out.TempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    auto cannotWrite = [&] {
        *error = path + ": cannot write: " + std::strerror(errno);
        return false;
    };
    // The placements are written twice: first to hold their place, then with the offsets of
    // the records that follow them.
    std::vector<Placement> placements = Placements();
    ProjectHeader header;
    header.count = std::uint32_t(placements.size());
    if (!WriteHead(fd.get(), header, placements)) return cannotWrite();
    const std::uint64_t firstRecord = kProjectHeaderBytes + kPlacementBytes * placements.size();
    if (::lseek(fd.get(), off_t(firstRecord), SEEK_SET) < 0) return cannotWrite();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Item& item = entries_[i].item;
        const off_t at = ::lseek(fd.get(), 0, SEEK_CUR);
        if (at < 0) return cannotWrite();
        placements[i].recordOffset = std::uint64_t(at);
        IMediaObject* writer =
            item.kind == ItemKind::VideoSegment ? item.file.get() : item.object.get();
        const HRESULT hr = writer ? writer->SaveToDisk(fd.get()) : E_POINTER;
        if (hr != S_OK) {
            *error =
                path + ": " + ItemLabel(item, i + 1) + " cannot be saved: " + CodeExplained(hr);
            return false;
        }
    }
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    if (end < 0) return cannotWrite();
    header.recordsEnd = std::uint64_t(end);
    if (!WriteHead(fd.get(), header, placements)) return cannotWrite();
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return cannotWrite();
    return out.Commit(error);
}

bool Project::LoadItem(int fd, const ProjectFileItem& stored, Item* item,
                       LoadFailure* failure) const {
    auto fail = [&](const std::string& what, HRESULT hr) {
        failure->what = what;
        failure->hr = hr;
        return false;
    };
    const ItemKind kind = ItemKind(stored.placement.kind);
    if (!(stored.recordClass == RecordClass(kind))) {
        // No code: the file itself is inconsistent.
        return fail("its record is of class " + GuidText(stored.recordClass) + ", not a " +
                        KindLabel(kind) + "'s",
                    S_OK);
    }
    if (const std::string special = SpecialFileKind(stored.mediaPath); !special.empty())
        return fail("its record names " + special + ", not a media file", S_OK);
    // The object, made by the class its record names and restored from the record.
    com::ComPtr<IMediaObject> object;
    HRESULT hr = CoCreateInstance(stored.recordClass, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMediaObject, object.put_void());
    if (hr != S_OK) return fail("creating its class", hr);
    if (kind == ItemKind::Title) GiveTitleOwner(object.get());
    if (::lseek(fd, off_t(stored.recordStart + kRecordHeaderBytes), SEEK_SET) < 0)
        return fail("LoadFromDisk", MEDIA_E_FILEIO);
    hr = object->LoadFromDisk(fd);
    if (hr != S_OK) return fail("LoadFromDisk", hr);

    // Its place, as the placement says: a still's duration is not in its record, so its
    // placement keeps how long it plays (and a title's, likewise).
    const Placement& p = stored.placement;
    item->kind = kind;
    item->start = StoredStart(p.start);
    item->length = std::isfinite(p.length) && p.length > 0 && p.length < 1e7 ? p.length : 0.0;
    if (kind != ItemKind::VideoSegment) {
        item->object = object;
        return true;
    }
    // A video segment is made anew on its loaded video file, with its edit points and name;
    // its length follows from its edit points.
    std::string what;
    const double in = std::isfinite(p.editIn) ? p.editIn : 0.0;
    const double out = std::isfinite(p.editOut) ? p.editOut : 1.0;
    hr = MakeSegment(object, in, out, item, &what);
    if (hr != S_OK) return fail(what, hr);
    const WideArg name(p.segmentName);
    item->object->SetMediaName(name);
    item->length = 0.0;
    return true;
}

bool Project::Load(const std::string& path, std::vector<LoadFailure>* failures,
                   std::string* error) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint64_t fileSize = 0;
    if (!ProjectFileSize(path, fd.get(), &fileSize, error)) return false;
    std::vector<ProjectFileItem> stored;
    std::string problem;
    if (!ReadProjectFile(fd.get(), fileSize, &stored, &problem)) {
        *error = path + ": " + problem;
        return false;
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        LoadFailure failure = FailureOf(i, stored[i]);
        Item item;
        if (LoadItem(fd.get(), stored[i], &item, &failure))
            Add(std::move(item));
        else if (failures)
            failures->push_back(std::move(failure));
    }
    return true;
}

}  // namespace zmhost
