// The layout of zmhost's project file: its header, one placement per item, and where each
// item's object record lies. Bytes only: creating and loading the objects is the project's.
//
// Layout (little-endian):
//   header, 32 bytes:
//     0   8  magic "ZMPROJ\x1a\n"
//     8   4  version (2; version 1 files are still read)
//     12  4  item count
//     16  8  version 2: the end of the last record (the file's length when it was saved)
//     24  8  zero
//   one 128-byte placement per item:
//     0   4  kind (ItemKind)
//     4   4  track: 0 the video track, 1 an audio item, 2 not on the timeline
//     8   8  start (double): where the item plays
//     16  8  length (double): how long it plays
//     24  8  in edit point (double), a video segment's
//     32  8  out edit point (double), a video segment's
//     40 80  a video segment's name, zero-padded
//     120 8  version 2: the offset of the item's object record in the file
//   then each item's object record (a 280-byte header naming its class, then the class's
//   payload) as the item wrote it through SaveToDisk; a video segment writes none, so its video
//   file's record stands in its place.
//
// A version 1 placement has no record offset: the records follow the placements in item order,
// and the reader finds where each one ends from the payload sizes of the classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RecordLayout.h"
#include "runtime/Com.h"

namespace zmhost {

inline constexpr char kProjectMagic[8] = {'Z', 'M', 'P', 'R', 'O', 'J', '\x1a', '\n'};
// The version written; the first version is still read.
inline constexpr std::uint32_t kProjectVersion = 2;
inline constexpr std::uint32_t kProjectVersionFirst = 1;
inline constexpr std::size_t kProjectHeaderBytes = 32;
inline constexpr std::size_t kPlacementBytes = 128;
inline constexpr std::size_t kRecordHeaderBytes = ZM_RECORD_HEADER_SIZE;
inline constexpr std::size_t kSegmentNameBytes = 80;
// More items than any project holds; a count above it marks a damaged file.
inline constexpr std::uint32_t kMaxProjectItems = 10000;

// The track field of a placement.
enum class PlacementTrack : std::uint32_t { Video = 0, Audio = 1, None = 2 };

// One item's placement as the file holds it. The reader leaves the values as they are stored
// (the kind is not checked, the numbers may be anything): the project judges them.
struct Placement {
    std::uint32_t kind = 0;
    PlacementTrack track = PlacementTrack::Video;
    double start = 0.0;
    double length = 0.0;
    double editIn = 0.0;
    double editOut = 1.0;
    std::string segmentName;  // at most kSegmentNameBytes - 1 bytes are written
    std::uint64_t recordOffset = 0;
};

void EncodePlacement(const Placement& placement, std::uint8_t (&out)[kPlacementBytes]);
Placement DecodePlacement(const std::uint8_t (&in)[kPlacementBytes]);

struct ProjectHeader {
    std::uint32_t version = kProjectVersion;
    std::uint32_t count = 0;
    std::uint64_t recordsEnd = 0;  // version 2
};

void EncodeProjectHeader(const ProjectHeader& header, std::uint8_t (&out)[kProjectHeaderBytes]);

// One item of a project file as its bytes describe it.
struct ProjectFileItem {
    Placement placement;
    CLSID recordClass{};            // the class its record's header names
    std::uint64_t recordStart = 0;  // the record's header
    std::string mediaPath;          // the media file its record names (classes that play one)
};

// Reads the header, the placements and the header of every item's record from a project file
// open on fd (fileSize bytes). false with *error ("damaged project file (item 2 is cut short)",
// "not a project file", ...) when the file is not a project file or contradicts itself in a
// way no item can be read past: an unknown kind, a record of a class this host never writes,
// a record outside the file. A record whose class differs from its item's kind is listed all
// the same: that item alone fails.
bool ReadProjectFile(int fd, std::uint64_t fileSize, std::vector<ProjectFileItem>* items,
                     std::string* error);

}  // namespace zmhost
