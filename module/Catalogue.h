// The class catalogue: the creatable classes in registration order, as the interface
// description (typelib/zorvanmedia.idl) lists them.
#pragma once

#include <span>

#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

struct CatalogueEntry {
    const CLSID* clsid;
    int scriptId;  // resource number of the registration script
    com::CreatorFn create;
    const char* className;
};

std::span<const CatalogueEntry> Catalogue() noexcept;
const CatalogueEntry* FindCatalogueEntry(REFCLSID clsid) noexcept;

// Creates an object of the catalogue directly, as the library's own objects create the atoms,
// render sources and titles they use.
HRESULT CreateCatalogueObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) noexcept;

template <class I>
HRESULT CreateCatalogueObject(REFCLSID clsid, com::ComPtr<I>* out) noexcept {
    return CreateCatalogueObject(clsid, nullptr, IidOf<I>(), out->put_void());
}

}  // namespace zm
