// A host-side event sink that records every event it receives.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "runtime/Com.h"

namespace zmtest {

// Plays the client of COM events so a test can check what was fired and in which order. A source
// calls RecordingSink through IDispatch::Invoke, which turns the arguments into a ReceivedEvent,
// appends it with the sink's id to the caller's log, and then runs onEvent. Sinks given the same
// log share one sequence, and the log must outlive them.
struct ReceivedEvent {
    DISPID dispid;
    IUnknown* object;  // the identity passed (not held)
    LONG value;        // ObjectSetSelected's second argument, else 0
    unsigned argCount;
};

class RecordingSink final : public IDispatch {
public:
    RecordingSink(IID eventIid, std::vector<std::pair<int, ReceivedEvent>>* log, int id)
        : iid_(eventIid), log_(log), id_(id) {}
    std::function<void()> onEvent;  // run inside Invoke

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs_; }
    ULONG Release() noexcept override { return --refs_; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(unsigned int* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned int, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, unsigned int, LCID, DISPID*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   unsigned int*) noexcept override {
        ReceivedEvent e{id, nullptr, 0, p->cArgs};
        // Arguments arrive in rgvarg in reverse order, so the first is at cArgs - 1; with two, the
        // object is at 1 and the value at 0.
        if (p->cArgs >= 1) e.object = p->rgvarg[p->cArgs - 1].punkVal;
        if (p->cArgs == 2) e.value = p->rgvarg[0].lVal;
        log_->push_back({id_, e});
        if (onEvent) onEvent();
        return S_OK;
    }
    ULONG refs() const { return refs_; }

private:
    IID iid_;
    std::vector<std::pair<int, ReceivedEvent>>* log_;
    int id_;
    // Starts at 1 for the owner, so refs() returning 1 means no other reference is held.
    std::atomic<ULONG> refs_{1};
};

}  // namespace zmtest
