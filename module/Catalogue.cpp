// The class catalogue table, made of the rows generated from the interface description.
#include "module/Catalogue.h"

#include "ZorvanMediaCatalogue.h"

namespace zm {

namespace {
// Catalogue order is registration order.
constexpr std::span<const CatalogueEntry> kCatalogue = CATALOGUE_ZORVANMEDIALib<CatalogueEntry>;
}  // namespace

std::span<const CatalogueEntry> Catalogue() noexcept { return kCatalogue; }

const CatalogueEntry* FindCatalogueEntry(REFCLSID clsid) noexcept {
    for (const auto& e : kCatalogue)
        if (*e.clsid == clsid) return &e;
    return nullptr;
}

HRESULT CreateCatalogueObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const CatalogueEntry* e = FindCatalogueEntry(clsid);
    if (!e) return CLASS_E_CLASSNOTAVAILABLE;
    return e->create(outer, riid, ppv);
}

}  // namespace zm
