// The host's project: its items in timeline order, loaded from and saved to the project file
// (its layout: host/ProjectFile.h), and the events the items send (host/ProjectEvents.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Items.h"
#include "host/ProjectFile.h"

namespace zmhost {

// An item that could not be loaded: it is left out of the project. Its placement stays known,
// so a render can keep its place on the timeline.
struct LoadFailure {
    std::size_t index = 0;  // 1-based, as listed
    ItemKind kind = ItemKind::Still;
    std::string what;                  // the failing step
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
    // Reads a project file (either version) into new objects. Items that fail are reported and
    // left out; false (with *error) only when the file itself is unreadable, not a project file
    // or damaged past reading.
    bool Load(const std::string& path, std::vector<LoadFailure>* failures, std::string* error);
    // Writes the project in the current version (through a temporary file, renamed when
    // complete).
    bool Save(const std::string& path, std::string* error) const;

    // Event lines ("RequestRelease from item 2 (...)") go here; default: standard output.
    std::function<void(const std::string&)> onEvent;
    // Drops every item whose release an event asked for, releasing every reference the host
    // holds to it. Called after each call that can send events; returns how many went.
    std::size_t ApplyReleaseRequests();
    // Drops one item: disconnects from its events and releases it.
    void Drop(std::size_t index);
    // Moves the item at `from` so that it ends up at place `to` (both 0-based); the others keep
    // their order. False when either is out of range.
    bool Move(std::size_t from, std::size_t to);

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
    // Loading one item: its object made from its record and placed as its placement says;
    // false with failure->what (and ->hr) set.
    bool LoadItem(int fd, const ProjectFileItem& stored, Item* item, LoadFailure* failure) const;
    // Where each item plays, as its placement is saved (record offsets still 0).
    std::vector<Placement> Placements() const;
    void Connect(Entry& e);
    static void Disconnect(Entry& e);
    std::ptrdiff_t Find(IUnknown* identity) const;

    std::vector<Entry> entries_;
    EventSink* sink_ = nullptr;  // counted
};

}  // namespace zmhost
