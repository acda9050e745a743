// A counted interface pointer that releases on destruction; the only owner type product code
// uses for references it keeps.
#pragma once

#include <utility>

#include "runtime/Com.h"

namespace com {

template <class I>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    explicit ComPtr(I* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) noexcept {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Takes over a reference the caller already owns (no AddRef).
    static ComPtr Adopt(I* p) noexcept {
        ComPtr c;
        c.p_ = p;
        return c;
    }

    void reset() noexcept {
        if (I* p = std::exchange(p_, nullptr)) p->Release();
    }
    I* get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Releases what is held and returns the slot for an out-parameter.
    I** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    I* detach() noexcept { return std::exchange(p_, nullptr); }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // Hands out a new reference through an out-parameter.
    HRESULT CopyTo(I** out) const noexcept {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

    template <class Q>
    HRESULT As(ComPtr<Q>* out) const noexcept {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(IidOf<Q>(), out->put_void());
    }

private:
    I* p_ = nullptr;
};

template <class Q>
HRESULT QueryTo(IUnknown* from, ComPtr<Q>* out) noexcept {
    if (!from) return E_POINTER;
    return from->QueryInterface(IidOf<Q>(), out->put_void());
}

}  // namespace com
