// The items' events: the host's sink for both event interfaces of every item, its connections,
// and the release of the items whose release an event asked for.
#include <cstdio>

#include "host/Project.h"
#include "runtime/Object.h"

namespace zmhost {

// The host's sink for both event interfaces of every item. It records what was asked; the
// project acts on release requests once the sending call has returned.
class EventSink final
    : public com::Object<EventSink, IDispatch, com::Alias<_IMediaObjectEvents, IDispatch>,
                         com::Alias<_IEditObjectEvents, IDispatch>> {
public:
    static constexpr bool kHoldsModuleLock = false;

    explicit EventSink(Project* project) : project_(project) {}
    // A connection point may still hold a reference to the sink after the project is gone. Once
    // detached, Invoke answers S_OK and does not touch the project.
    void Detach() { project_ = nullptr; }

    // No type information is offered, so senders must call Invoke with the known dispatch ids.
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
        // Borrowed from the arguments for this call only, with no reference taken. It stays null
        // for any other variant type, and Project::Find matches null to no item.
        IUnknown* identity = nullptr;
        if (n >= 1 && params->rgvarg) {
            const VARIANT& v = params->rgvarg[n - 1];
            if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) identity = v.punkVal;
        }
        // Building the label or calling onEvent can throw, and an exception leaving this noexcept
        // method would end the process.
        try {
            if (id == DISPID_IMediaObjectEvents_RequestRelease ||
                id == DISPID_IEditObjectEvents_RequestRelease)
                project_->OnRequestRelease(identity);
            // The arguments are reversed, so for (identity, selected) rgvarg[0] is selected and
            // rgvarg[1] the identity; both must be there.
            if ((id == DISPID_IMediaObjectEvents_ObjectSetSelected ||
                 id == DISPID_IEditObjectEvents_ObjectSetSelected) &&
                n >= 2)
                project_->OnSelected(identity, params->rgvarg[0].lVal);
        } catch (...) {
        }
        return S_OK;
    }

private:
    Project* project_;
};

// The project takes its own reference to the sink, which the destructor gives back.
Project::Project() : sink_(new EventSink(this)) {
    sink_->AddRef();
    onEvent = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
}

// Connections go first, so that items being released no longer send events to the sink. The sink
// is detached before the last Release because others may keep it alive.
Project::~Project() {
    for (Entry& e : entries_) Disconnect(e);
    entries_.clear();
    sink_->Detach();
    sink_->Release();
}

// COM gives the same IUnknown pointer each time one object is asked for it, so that pointer can
// identify a sender. It is stored without a reference; the item in the entry keeps the object
// alive.
void Project::Connect(Entry& e) {
    com::ComPtr<IUnknown> identity;
    if (e.item.object && e.item.object->QueryInterface(IID_IUnknown, identity.put_void()) == S_OK)
        e.identity = identity.get();
    com::ComPtr<IUnknown> fileIdentity;
    if (e.item.file && e.item.file->QueryInterface(IID_IUnknown, fileIdentity.put_void()) == S_OK)
        e.fileIdentity = fileIdentity.get();
    com::ComPtr<IConnectionPointContainer> container;
    if (e.item.object && e.item.object->QueryInterface(IID_IConnectionPointContainer,
                                                       container.put_void()) == S_OK) {
        // An object may offer only one of the two interfaces; the other is skipped. A link is kept
        // only when Advise succeeded, since its cookie is needed to undo it.
        for (const IID* iid : {&IID__IMediaObjectEvents, &IID__IEditObjectEvents}) {
            Link link;
            if (container->FindConnectionPoint(*iid, link.point.put()) != S_OK) continue;
            if (link.point->Advise(sink_, &link.cookie) == S_OK) e.links.push_back(std::move(link));
        }
    }
    // A segment listens to its video file: the file's release request reaches the segment,
    // which lets go of the file and asks the host to release the segment in turn.
    com::ComPtr<IConnectionPointContainer> fileContainer;
    if (e.item.file && e.item.file->QueryInterface(IID_IConnectionPointContainer,
                                                   fileContainer.put_void()) == S_OK) {
        Link link;
        if (fileContainer->FindConnectionPoint(IID__IMediaObjectEvents, link.point.put()) == S_OK &&
            link.point->Advise(e.item.object.get(), &link.cookie) == S_OK)
            e.links.push_back(std::move(link));
    }
}

// Clearing the links also releases the connection points, and makes a second call on the same
// entry do nothing.
void Project::Disconnect(Entry& e) {
    for (Link& link : e.links)
        if (link.point) link.point->Unadvise(link.cookie);
    e.links.clear();
}

// A segment's video file leads to the segment's index too. The null check matters because entries
// without an identity hold null and would otherwise match.
std::ptrdiff_t Project::Find(IUnknown* identity) const {
    if (!identity) return -1;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].identity == identity || entries_[i].fileIdentity == identity)
            return std::ptrdiff_t(i);
    return -1;
}

// Only sets a mark: erasing the entry here could destroy the object that is still in the middle of
// sending this event. Unknown senders are ignored.
void Project::OnRequestRelease(IUnknown* identity) {
    const std::ptrdiff_t i = Find(identity);
    if (i < 0) return;
    Entry& e = entries_[std::size_t(i)];
    if (onEvent) onEvent("RequestRelease from item " + Label(std::size_t(i)));
    e.releaseRequested = true;
}

// Changes nothing in the project. Unlike a release request, an event from an unknown sender is
// still reported, with "?" for its label.
void Project::OnSelected(IUnknown* identity, long selected) {
    const std::ptrdiff_t i = Find(identity);
    if (onEvent)
        onEvent("ObjectSetSelected from item " +
                (i < 0 ? std::string("?") : Label(std::size_t(i))) +
                ": selected=" + std::to_string(selected));
}

std::size_t Project::ApplyReleaseRequests() {
    std::size_t dropped = 0;
    // The index stays put after an erase, because the next item slides into its place. With items
    // 1 and 2 of three marked, both are dropped at index 1 and the result is 2.
    for (std::size_t i = 0; i < entries_.size();) {
        if (!entries_[i].releaseRequested) {
            ++i;
            continue;
        }
        // Must come before the erase: destroying a Link releases its connection point but does not
        // call Unadvise.
        Disconnect(entries_[i]);
        entries_.erase(entries_.begin() + std::ptrdiff_t(i));
        ++dropped;
    }
    return dropped;
}

// Drops at once, without a mark, so it must not run inside an event from that item. An index out
// of range is ignored.
void Project::Drop(std::size_t index) {
    if (index >= entries_.size()) return;
    Disconnect(entries_[index]);
    entries_.erase(entries_.begin() + std::ptrdiff_t(index));
}

}  // namespace zmhost
