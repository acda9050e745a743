// What the exported entry points of a module share: class factories made once and kept, and
// the module's registration as a whole (its scripts, then its type library).
#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <string_view>

#include "runtime/Com.h"
#include "runtime/Object.h"

namespace com {

// The factory of one class, made on first request and kept until the module unloads. Defined
// here, so it is built into each module and its server locks count for that module.
class CachedClassFactory {
public:
    CachedClassFactory() = default;
    CachedClassFactory(const CachedClassFactory&) = delete;
    CachedClassFactory& operator=(const CachedClassFactory&) = delete;
    ~CachedClassFactory() {
        if (factory_) factory_->Release();
    }

    // The factory of the class that create makes, through riid; E_OUTOFMEMORY when it cannot
    // be made.
    HRESULT Get(CreatorFn create, REFIID riid, void** ppv) noexcept {
        std::lock_guard guard(lock_);
        if (!factory_) {
            factory_ = new (std::nothrow) ClassFactory(create);
            if (!factory_) return E_OUTOFMEMORY;
            factory_->AddRef();
        }
        return factory_->QueryInterface(riid, ppv);
    }

private:
    std::mutex lock_;
    IClassFactory* factory_ = nullptr;
};

// Registers or unregisters a module: each script in order, with %MODULE% replaced by the full
// path of the module that holds moduleAddress, then its type library, version 1.0 of libid for
// locale, from typeLibBytes (the module's TYPELIB resource). The first failure stops.
HRESULT UpdateModuleRegistration(const void* moduleAddress,
                                 std::span<const std::string_view> scripts,
                                 std::span<const std::uint8_t> typeLibBytes, REFGUID libid,
                                 LCID locale, bool registering) noexcept;

}  // namespace com
