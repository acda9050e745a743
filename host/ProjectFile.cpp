// The bytes of the project file: header and placements, and where the items' records lie.
#include "host/ProjectFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Record.h"
#include "core/RecordLayout.h"
#include "host/Items.h"
#include "platform/io/ByteOrder.h"

namespace zmhost {

namespace {

// Encodes and decodes the fixed-size header and placements of a project file, and finds each
// item's object record without creating any object. ReadProjectFile drives the reading: the header
// first, then all placements in one read, then the records in item order. That order matters,
// since a version 1 record is found only by adding up the ones before it, and the end of a version
// 2 record is worked out from the offsets in all the placements. The first problem found ends the
// reading with a message in *error.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
// Moves the bit pattern through an integer, so that GetDouble gives back exactly the same value,
// negative zero included.
void PutDouble(std::uint8_t* p, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    Put64(p, v);
}
double GetDouble(const std::uint8_t* p) {
    const std::uint64_t v = platform::Le64(p);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// Field offsets of the header and of a placement.
constexpr std::size_t kVersionAt = 8, kCountAt = 12, kRecordsEndAt = 16;
constexpr std::size_t kKindAt = 0, kTrackAt = 4, kStartAt = 8, kLengthAt = 16, kEditInAt = 24,
                      kEditOutAt = 32, kNameAt = 40, kRecordOffsetAt = 120;
// 40 + 80 = 120 and 120 + 8 = 128: widening a field without moving the ones behind it stops the
// build here instead of making fields overlap in the file.
static_assert(kNameAt + kSegmentNameBytes == kRecordOffsetAt);
static_assert(kRecordOffsetAt + 8 == kPlacementBytes);

// pread takes its own offset, so the descriptor's file position is neither used nor moved. It may
// deliver fewer bytes than asked, so the loop goes on from where it stopped; reaching the end of
// the file before size bytes are in counts as failure, and a size of 0 succeeds without a call.
bool ReadAt(int fd, std::uint64_t at, void* buffer, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += std::uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

// The classes whose records a project file holds: the one of each kind of item.
bool IsRecordClass(const CLSID& clsid) {
    // IsValidKind comes first so that RecordClass is asked only about kinds that exist. A kind
    // numbered 64 or above would not be found by this loop.
    for (std::uint32_t k = 0; k < 64; ++k)
        if (IsValidKind(k) && clsid == RecordClass(ItemKind(k))) return true;
    return false;
}

// Version 1: the records follow one another; each one's length is its class's payload size
// (a movie description's grows with the files it lists).
// The sizes are the library's record layout (core/RecordLayout.h).
constexpr std::uint64_t kMediaFilePayload = ZM_MEDIA_FILE_PAYLOAD_SIZE;
constexpr std::uint64_t kVideoFilePayload = ZM_VIDEO_FILE_PAYLOAD_SIZE;
constexpr std::uint64_t kTitlePayload = ZM_TITLE_PAYLOAD_SIZE;
constexpr std::uint64_t kMoviePayload = ZM_MOVIE_PAYLOAD_SIZE;
constexpr std::uint64_t kMovieEntryBytes = ZM_MOVIE_ENTRY_SIZE;
constexpr std::uint64_t kMovieCountOffset = ZM_MOVIE_FILE_COUNT_OFFSET;

// The payload bytes of a version 1 record of class clsid at recordStart; false when they
// cannot be told.
bool FirstVersionPayload(int fd, const CLSID& clsid, std::uint64_t recordStart,
                         std::uint64_t* payload) {
    // The last branch takes any class not named above for a movie description, so the caller has
    // to pass one that IsRecordClass accepts. There the 32-bit count is widened before the
    // multiplication: a huge count gives a huge payload, which LocateRecord finds to run past the
    // file, and not a small wrapped one.
    if (clsid == CLSID_AudioSegment || clsid == CLSID_MPEG3AudioSegment ||
        clsid == CLSID_StillImage) {
        *payload = kMediaFilePayload;
    } else if (clsid == CLSID_videoFile) {
        *payload = kVideoFilePayload;
    } else if (clsid == CLSID_TitleImage) {
        *payload = kTitlePayload;
    } else {
        std::uint8_t count[4] = {};
        if (!ReadAt(fd, recordStart + kRecordHeaderBytes + kMovieCountOffset, count, 4))
            return false;
        *payload = kMoviePayload + std::uint64_t(platform::Le32(count)) * kMovieEntryBytes;
    }
    return true;
}

// Where a version 2 record ends: at the next record in the file, or the end of the records.
std::uint64_t SecondVersionRecordEnd(const std::vector<ProjectFileItem>& items, std::uint64_t start,
                                     std::uint64_t recordsEnd) {
    // Offsets may come in any order, so the nearest one above start is looked for. With records at
    // 288 and 900 and recordsEnd 1500, the first ends at 900 and the second at 1500. The
    // comparison with start is strict, so an item does not end its own record, and two items
    // sharing an offset get the same end.
    std::uint64_t end = recordsEnd;
    for (const ProjectFileItem& other : items) {
        const std::uint64_t at = other.placement.recordOffset;
        if (at > start && at < end) end = at;
    }
    return end;
}

// index counts from 0 and the message from 1, so index 1 reads as item 2. The text in what brings
// its own leading space, or is empty.
std::string ItemProblem(std::size_t index, const std::string& what) {
    return "damaged project file (item " + std::to_string(index + 1) + what + ")";
}

// The header; false with *error for a file that is not a project file.
bool ReadHeader(int fd, std::uint64_t fileSize, ProjectHeader* header, std::string* error) {
    std::uint8_t bytes[kProjectHeaderBytes];
    if (!ReadAt(fd, 0, bytes, sizeof bytes) ||
        std::memcmp(bytes, kProjectMagic, sizeof kProjectMagic) != 0) {
        *error = "not a project file";
        return false;
    }
    header->version = platform::Le32(bytes + kVersionAt);
    header->count = platform::Le32(bytes + kCountAt);
    header->recordsEnd = platform::Le64(bytes + kRecordsEndAt);
    if (header->version != kProjectVersion && header->version != kProjectVersionFirst) {
        *error = "project file version " + std::to_string(header->version) + " is not supported";
        return false;
    }
    // Both limits hold before ReadPlacements sizes its buffer from the count: at most 10000 * 128
    // = 1280000 bytes, and no more than the file has. Three items need a file of at least 32 + 3 *
    // 128 = 416 bytes.
    if (header->count > kMaxProjectItems ||
        kProjectHeaderBytes + std::uint64_t(header->count) * kPlacementBytes > fileSize) {
        *error = "damaged project file (item count " + std::to_string(header->count) + ")";
        return false;
    }
    return true;
}

bool ReadPlacements(int fd, std::uint32_t count, std::vector<ProjectFileItem>* items,
                    std::string* error) {
    std::vector<std::uint8_t> bytes(std::size_t(count) * kPlacementBytes);
    if (!ReadAt(fd, kProjectHeaderBytes, bytes.data(), bytes.size())) {
        *error = "damaged project file (placements)";
        return false;
    }
    items->resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // DecodePlacement takes a reference to an array of exactly kPlacementBytes, which a
        // pointer into the vector cannot bind to.
        std::uint8_t one[kPlacementBytes];
        std::memcpy(one, bytes.data() + i * kPlacementBytes, kPlacementBytes);
        (*items)[i].placement = DecodePlacement(one);
    }
    return true;
}

// Finds item i's record and reads its header: its class and, for the classes that play a
// file, the file's path.
bool LocateRecord(int fd, std::uint64_t fileSize, const ProjectHeader& header,
                  std::vector<ProjectFileItem>& items, std::size_t i, std::uint64_t* v1At,
                  std::string* error) {
    ProjectFileItem& item = items[i];
    const std::uint64_t firstRecord =
        kProjectHeaderBytes + std::uint64_t(header.count) * kPlacementBytes;
    const bool first = header.version == kProjectVersionFirst;
    const std::uint64_t at = first ? *v1At : item.placement.recordOffset;
    std::uint8_t recordHeader[kRecordHeaderBytes];
    // The offset is compared with fileSize before the subtraction, which is unsigned and would
    // wrap for an offset beyond the end. A record that starts inside the header or the placements
    // is refused too.
    if (at < firstRecord || at > fileSize || fileSize - at < kRecordHeaderBytes ||
        !ReadAt(fd, at, recordHeader, sizeof recordHeader)) {
        *error = ItemProblem(i, " has no record");
        return false;
    }
    std::memcpy(&item.recordClass, recordHeader, sizeof item.recordClass);
    if (!IsRecordClass(item.recordClass)) {
        *error = ItemProblem(i, " has a record of unknown class " + GuidText(item.recordClass));
        return false;
    }
    std::uint64_t end = 0;
    if (first) {
        std::uint64_t payload = 0;
        if (!FirstVersionPayload(fd, item.recordClass, at, &payload)) {
            *error = ItemProblem(i, "");
            return false;
        }
        end = at + kRecordHeaderBytes + payload;
        *v1At = end;
    } else {
        end = SecondVersionRecordEnd(items, at, header.recordsEnd);
        // recordsEnd and the other offsets come from the file, so the end found can lie before or
        // inside this record's own header.
        if (end < at + kRecordHeaderBytes) {
            *error = ItemProblem(i, " has no record");
            return false;
        }
    }
    if (end > fileSize) {
        *error = ItemProblem(i, " is cut short");
        return false;
    }
    item.recordStart = at;
    if (item.recordClass != CLSID_TitleImage && item.recordClass != CLSID_MovieFile) {
        char path[zm::record::kPathWidth] = {};
        // strnlen stops at the field's width, so a path that fills it without a closing zero is
        // still taken. A failed read leaves the path unset but does not fail the item.
        if (ReadAt(fd, at + kRecordHeaderBytes + zm::record::kMediaFilePathOffset, path,
                   sizeof path))
            item.mediaPath.assign(path, strnlen(path, sizeof path));
    }
    return true;
}

}  // namespace

void EncodePlacement(const Placement& placement, std::uint8_t (&out)[kPlacementBytes]) {
    std::memset(out, 0, sizeof out);
    Put32(out + kKindAt, placement.kind);
    Put32(out + kTrackAt, std::uint32_t(placement.track));
    PutDouble(out + kStartAt, placement.start);
    PutDouble(out + kLengthAt, placement.length);
    PutDouble(out + kEditInAt, placement.editIn);
    PutDouble(out + kEditOutAt, placement.editOut);
    // At most 79 bytes are copied, so a zero from the memset is left behind the name; a longer
    // name is cut there.
    std::memcpy(out + kNameAt, placement.segmentName.data(),
                std::min(placement.segmentName.size(), kSegmentNameBytes - 1));
    Put64(out + kRecordOffsetAt, placement.recordOffset);
}

Placement DecodePlacement(const std::uint8_t (&in)[kPlacementBytes]) {
    Placement p;
    p.kind = platform::Le32(in + kKindAt);
    p.track = PlacementTrack(platform::Le32(in + kTrackAt));
    p.start = GetDouble(in + kStartAt);
    p.length = GetDouble(in + kLengthAt);
    p.editIn = GetDouble(in + kEditInAt);
    p.editOut = GetDouble(in + kEditOutAt);
    const char* name = reinterpret_cast<const char*>(in + kNameAt);
    // A name that fills all 80 bytes without a zero is taken whole, and the reading does not run
    // on into the record offset behind it.
    p.segmentName.assign(name, strnlen(name, kSegmentNameBytes));
    p.recordOffset = platform::Le64(in + kRecordOffsetAt);
    return p;
}

void EncodeProjectHeader(const ProjectHeader& header, std::uint8_t (&out)[kProjectHeaderBytes]) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, kProjectMagic, sizeof kProjectMagic);
    Put32(out + kVersionAt, header.version);
    Put32(out + kCountAt, header.count);
    if (header.version != kProjectVersionFirst) Put64(out + kRecordsEndAt, header.recordsEnd);
}

// On false the vector may already hold the placements and the records located so far, so use it
// only after true. fd stays open.
bool ReadProjectFile(int fd, std::uint64_t fileSize, std::vector<ProjectFileItem>* items,
                     std::string* error) {
    ProjectHeader header;
    if (!ReadHeader(fd, fileSize, &header, error)) return false;
    if (!ReadPlacements(fd, header.count, items, error)) return false;
    // Where the first version 1 record lies, 288 for two items. LocateRecord moves it past each
    // record in turn, and leaves it alone for version 2.
    std::uint64_t v1At = kProjectHeaderBytes + std::uint64_t(header.count) * kPlacementBytes;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::uint32_t kind = (*items)[i].placement.kind;
        if (!IsValidKind(kind)) {
            *error = ItemProblem(i, " has kind " + std::to_string(kind));
            return false;
        }
        if (!LocateRecord(fd, fileSize, header, *items, i, &v1At, error)) return false;
    }
    return true;
}

}  // namespace zmhost
