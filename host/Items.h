// The items of a project as zmhost makes them: which class a file on disk becomes, how each
// item is created, and what an item says about itself through its interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "runtime/ComPtr.h"

namespace zmhost {

// Stored in the project file: keep the numbers.
enum class ItemKind : std::uint32_t {
    VideoSegment = 1,
    Still = 2,
    Title = 3,
    WavSegment = 4,
    Mp3Segment = 5,
    Movie = 6,
};

const char* KindLabel(ItemKind kind);
// Items played one after another on the video track; the others are audio items placed at a
// start offset, or (the movie description) listed without a place on the timeline.
bool OnVideoTrack(ItemKind kind);
bool IsAudioItem(ItemKind kind);
bool IsValidKind(std::uint32_t value);
// The class of the object record an item of the kind saves (a video segment: its video file's).
const CLSID& RecordClass(ItemKind kind);

// What a file becomes, judged by its first bytes (its name only where the bytes say nothing):
// nullopt with *why set when zmhost has no item for it or the file cannot be read.
std::optional<ItemKind> ClassifyFile(const std::string& path, std::string* why);

struct Item {
    ItemKind kind = ItemKind::Still;
    com::ComPtr<IMediaObject> object;  // the item
    com::ComPtr<IMediaObject> file;    // a video segment's video file
    double start = 0.0;                // audio items: where they start on the timeline
    double length = 0.0;  // video-track items: how long they play (0: the item's own duration)
    double editIn = 0.0, editOut = 1.0;  // video segments
};

struct TitleSpec {
    std::string text;
    std::string face = "Arial";
    int height = 40;                     // character height in pixels
    std::uint32_t fontColor = 0xFFFFFF;  // 0x00BBGGRR
    std::uint32_t bkColor = 0x602000;
    int alignment = 0;  // 0 centred, 1 left, 2 right
};

struct MovieSpec {
    std::string name;
    std::string description;
    std::string thumbnail;
    double length = 0.0;
    std::string files[4];
    int fileCount = 0;
    int encoding = 0;
};

// Creating items; every failure gives the item's code and *what names the failing call.
HRESULT CreateFileItem(const std::string& path, ItemKind kind, double editIn, double editOut,
                       Item* item, std::string* what);
HRESULT CreateTitleItem(const TitleSpec& spec, Item* item, std::string* what);
HRESULT CreateMovieItem(const MovieSpec& spec, Item* item, std::string* what);
// A video segment on an existing video file, with its edit points.
HRESULT MakeSegment(const com::ComPtr<IMediaObject>& file, double editIn, double editOut,
                    Item* item, std::string* what);

// Titles draw on the screen of a window: gives the title the host's main window.
HRESULT GiveTitleOwner(IMediaObject* title);

// What an item reports.
std::string ItemName(const Item& item);
// The item in messages, by its place in the project, with its file where it has one:
// "item 2 (still 'photo', /media/photo.jpg)".
std::string ItemLabel(const Item& item, std::size_t number);
std::string ItemFilename(const Item& item);
// The item's own duration where it reports one; audio items report none, so theirs is read
// through a render source on the item (the media reader opens their file).
HRESULT ItemDuration(const Item& item, double* seconds);
// The playing length on the timeline: the placement's length when set, else the duration.
double PlayLength(const Item& item);
// The stream mask of the item's sample source; -1 for an item without one.
int ItemStreams(const Item& item);
// The streams of the item's file as the media reader sees them (a render source's mask).
HRESULT FileStreams(const Item& item, int* streams);

std::string GuidText(const GUID& guid);
std::string StreamsText(int mask);

}  // namespace zmhost
