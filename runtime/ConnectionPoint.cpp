// Connection points and their enumerators.
#include "runtime/ConnectionPoint.h"

#include <new>

#include "runtime/Object.h"

namespace com {

namespace {

// Enumerators over a snapshot: each element holds a reference until the enumerator goes.
template <class Base, class Item>
class SnapshotEnumerator final : public Object<SnapshotEnumerator<Base, Item>, Base> {
public:
    static constexpr bool kHoldsModuleLock = false;

    // Takes over references the caller has already added, one for each item; the destructor gives
    // them back.
    explicit SnapshotEnumerator(std::vector<Item> items) : items_(std::move(items)) {}
    ~SnapshotEnumerator() {
        for (auto& it : items_) ReleaseItem(it);
    }
    // Each item handed out carries its own reference for the caller. With 3 items and pos_ at 2,
    // Next(2) returns one item, sets fetched to 1 and answers S_FALSE.
    HRESULT Next(ULONG n, Item* out, ULONG* fetched) noexcept override {
        if (!out || (n > 1 && !fetched)) return E_POINTER;
        ULONG got = 0;
        while (got < n && pos_ < items_.size()) {
            out[got] = items_[pos_++];
            AddRefItem(out[got]);
            ++got;
        }
        if (fetched) *fetched = got;
        return got == n ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG n) noexcept override {
        // pos_ stays at or below the item count, so this cannot wrap. With 5 items and pos_ at 3,
        // Skip(2) and Skip(4) both end at 5, but only the first returns S_OK.
        const std::size_t left = items_.size() - pos_;
        pos_ += n < left ? n : left;
        return n <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Base** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        try {
            std::vector<Item> copy = items_;
            // Copying the vector copies bare pointers, so the clone needs references of its own to
            // release later.
            for (auto& it : copy) AddRefItem(it);
            auto* e = new SnapshotEnumerator(std::move(copy));
            e->pos_ = pos_;
            e->AddRef();
            *out = e;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    static void AddRefItem(CONNECTDATA& cd) { cd.pUnk->AddRef(); }
    static void ReleaseItem(CONNECTDATA& cd) { cd.pUnk->Release(); }
    static void AddRefItem(IConnectionPoint* cp) { cp->AddRef(); }
    static void ReleaseItem(IConnectionPoint* cp) { cp->Release(); }

    std::vector<Item> items_;
    std::size_t pos_ = 0;
};

using ConnectionsEnum = SnapshotEnumerator<IEnumConnections, CONNECTDATA>;
using PointsEnum = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

ConnectionPoint::~ConnectionPoint() {
    for (auto& c : connections_)
        if (c.sink) c.sink->Release();
}

// The point answers IUnknown with itself, not with its owner, yet the reference lands on the
// owner, so holding a point keeps the owner alive.
HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) noexcept {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) noexcept {
    if (!out) return E_POINTER;
    // An owner that does not answer for the container interface makes this call fail with the
    // owner's own result.
    return owner_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) noexcept {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IDispatch* disp = nullptr;
    // The result is held as an IDispatch pointer, so iid_ must name an interface derived from
    // IDispatch. The reference gained here belongs to the slot until Unadvise or the destructor
    // releases it.
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&disp))) || !disp)
        return CONNECT_E_CANNOTCONNECT;
    try {
        // Reuse a freed slot so the list does not grow without bound; connection order is the
        // order of the list.
        for (auto& c : connections_) {
            if (!c.sink) {
                // A reused slot gets a new cookie but keeps its place: if cookie 2 of 1, 2, 3 is
                // disconnected, the next sink gets cookie 4 and is called before 3.
                c = {disp, nextCookie_++};
                *cookie = c.cookie;
                return S_OK;
            }
        }
        connections_.push_back({disp, nextCookie_++});
    } catch (...) {
        // A failed push_back leaves the list unchanged, so no slot owns the queried reference.
        disp->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = connections_.back().cookie;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) noexcept {
    for (auto& c : connections_) {
        // A freed slot keeps its old cookie, so the null test is what makes a second Unadvise
        // fail.
        if (c.sink && c.cookie == cookie) {
            IDispatch* sink = c.sink;
            // Cleared before Release, which may run sink code that calls back here. The slot is
            // not erased, so the indexes of a running FireArgs stay valid.
            c.sink = nullptr;
            sink->Release();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        std::vector<CONNECTDATA> items;
        for (auto& c : connections_)
            if (c.sink) items.push_back({c.sink, c.cookie});
        // References are added only once the list is complete, so a push_back that throws has none
        // to undo.
        for (auto& it : items) it.pUnk->AddRef();
        auto* e = new ConnectionsEnum(std::move(items));
        e->AddRef();
        *out = e;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::size_t ConnectionPoint::SinkCount() const noexcept {
    std::size_t n = 0;
    for (auto& c : connections_) n += c.sink != nullptr;
    return n;
}

void ConnectionPoint::Fire(DISPID dispid, IUnknown* object) noexcept {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_UNKNOWN;
    arg.punkVal = object;
    // Balances the VariantClear below, which releases the pointer; object must not be null.
    object->AddRef();
    FireArgs(dispid, &arg, 1);
    VariantClear(&arg);
}

void ConnectionPoint::Fire(DISPID dispid, IUnknown* object, LONG value) noexcept {
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // Arguments go in last first: for Fire(id, obj, 7), args[0] holds 7 and args[1] holds obj.
    args[0].vt = VT_I4;
    args[0].lVal = value;
    args[1].vt = VT_UNKNOWN;
    args[1].punkVal = object;
    object->AddRef();
    FireArgs(dispid, args, 2);
    VariantClear(&args[1]);
}

void ConnectionPoint::FireArgs(DISPID dispid, VARIANT* reversedArgs, unsigned count) noexcept {
    DISPPARAMS params{reversedArgs, nullptr, count, 0};
    // By index: a sink may connect or disconnect others while it is being called.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        IDispatch* sink = connections_[i].sink;
        if (!sink) continue;
        // Keeps the sink alive through the call even if it disconnects itself.
        sink->AddRef();
        VARIANT result;
        VariantInit(&result);
        // The returned code is ignored, so one failing sink does not keep the event from later
        // ones.
        sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                     nullptr, nullptr);
        VariantClear(&result);
        sink->Release();
    }
}

HRESULT MakeConnectionPointEnumerator(IConnectionPoint* const* points, std::size_t count,
                                      IEnumConnectionPoints** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        std::vector<IConnectionPoint*> items(points, points + count);
        // For a ConnectionPoint this counts on its owner, which therefore outlives the enumerator.
        for (auto* p : items) p->AddRef();
        auto* e = new PointsEnum(std::move(items));
        e->AddRef();
        *out = e;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace com
