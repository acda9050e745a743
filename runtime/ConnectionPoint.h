// Connection points: one per event interface of an object, holding the connected sinks in
// connection order and calling them synchronously when the object sends an event.
#pragma once

#include <vector>

#include "runtime/Com.h"

namespace com {

class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint() noexcept = default;
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint();

    // Binds the point to its event interface and to the owning object, whose identity also
    // carries the point's reference count (the point lives inside the object).
    void Init(REFIID iid, IUnknown* owner) noexcept {
        iid_ = iid;
        owner_ = owner;
    }
    const IID& Iid() const noexcept { return iid_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override { return owner_->AddRef(); }
    ULONG Release() noexcept override { return owner_->Release(); }
    HRESULT GetConnectionInterface(IID* iid) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) noexcept override;
    // Asks the sink for the event interface and refuses one that does not answer it.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override;
    HRESULT Unadvise(DWORD cookie) noexcept override;
    HRESULT EnumConnections(IEnumConnections** out) noexcept override;

    // Calls Invoke(dispid) on every connected sink in connection order. Arguments are given in
    // call order; the identity is passed as an IUnknown variant and 32-bit integers as VT_I4.
    void Fire(DISPID dispid) noexcept { FireArgs(dispid, nullptr, 0); }
    void Fire(DISPID dispid, IUnknown* object) noexcept;
    void Fire(DISPID dispid, IUnknown* object, LONG value) noexcept;
    // args in reverse order, as dispatch expects.
    void FireArgs(DISPID dispid, VARIANT* reversedArgs, unsigned count) noexcept;

    std::size_t SinkCount() const noexcept;

private:
    struct Connection {
        IDispatch* sink;  // null once disconnected; the slot is skipped
        DWORD cookie;
    };
    IID iid_{};
    IUnknown* owner_ = nullptr;
    std::vector<Connection> connections_;
    DWORD nextCookie_ = 1;
};

// Makes an enumerator over a snapshot of connection points (each gets a reference).
HRESULT MakeConnectionPointEnumerator(IConnectionPoint* const* points, std::size_t count,
                                      IEnumConnectionPoints** out) noexcept;

}  // namespace com
