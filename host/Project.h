// The host's project: its items in timeline order, the project file that holds them, and the
// events the items send.
//
// The project file is zmhost's own. It starts with a header (magic, version, item count) and
// one placement record per item (its kind, where it plays, a video segment's edit points and
// name), then holds each item's object record as the item wrote it through SaveToDisk; a video
// segment writes none, so its video file's record stands in its place. To load, the host reads
// each record's 280-byte header, creates the class named by its CLSID and calls LoadFromDisk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Items.h"

namespace zmhost {

inline constexpr char kProjectMagic[8] = {'Z', 'M', 'P', 'R', 'O', 'J', '\x1a', '\n'};
inline constexpr std::uint32_t kProjectVersion = 1;
inline constexpr std::size_t kProjectHeaderBytes = 32;
inline constexpr std::size_t kPlacementBytes = 128;
inline constexpr std::size_t kRecordHeaderBytes = 280;
// More items than any project holds; a count above it marks a damaged file.
inline constexpr std::uint32_t kMaxProjectItems = 10000;

// An item that could not be loaded: it is left out of the project. Its placement stays known,
// so a render can keep its place on the timeline.
struct LoadFailure {
    std::size_t index = 0;  // 1-based, as listed
    ItemKind kind = ItemKind::Still;
    std::string what;  // the failing step
    HRESULT hr = S_OK;                 // S_OK when no call failed (the file contradicts itself)
    std::string path;                  // the media file its record names, if any
    double start = 0.0, length = 0.0;  // its placement (a video-track item: where it played)
    // "item 1 (still, /media/photo.jpg)"
    std::string Label() const;
};

class EventSink;

class Project {
public:
    Project();
    ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    std::size_t Size() const { return entries_.size(); }
    const Item& At(std::size_t i) const { return entries_[i].item; }
    Item& At(std::size_t i) { return entries_[i].item; }
    // The label of an item in messages: "2 (still 'photo')".
    std::string Label(std::size_t i) const;

    // Appends an item and connects the host's sink to its events.
    void Add(Item item);
    // Reads a project file into new objects. Items that fail are reported and left out; false
    // (with *error) only when the file itself is unreadable or not a project file.
    bool Load(const std::string& path, std::vector<LoadFailure>* failures, std::string* error);
    // Writes the project (through a temporary file, renamed when complete).
    bool Save(const std::string& path, std::string* error) const;

    // Event lines ("RequestRelease from item 2 (...)") go here; default: standard output.
    std::function<void(const std::string&)> onEvent;
    // Drops every item whose release an event asked for, releasing every reference the host
    // holds to it. Called after each call that can send events; returns how many went.
    std::size_t ApplyReleaseRequests();
    // Drops one item: disconnects from its events and releases it.
    void Drop(std::size_t index);

    // Called by the sink.
    void OnRequestRelease(IUnknown* identity);
    void OnSelected(IUnknown* identity, long selected);

private:
    struct Link {
        com::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
    };
    struct Entry {
        Item item;
        IUnknown* identity = nullptr;      // not held: compared only
        IUnknown* fileIdentity = nullptr;  // a segment's video file
        std::vector<Link> links;
        bool releaseRequested = false;
    };
    void Connect(Entry& e);
    static void Disconnect(Entry& e);
    std::ptrdiff_t Find(IUnknown* identity) const;

    std::vector<Entry> entries_;
    EventSink* sink_ = nullptr;  // counted
};

}  // namespace zmhost
