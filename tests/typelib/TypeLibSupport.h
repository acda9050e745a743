// Shared helpers of the type library suites: the built library files, a temp registry, and
// reading type information back as plain values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ComPtr.h"
#include "runtime/Dispatch.h"
#include "runtime/Text.h"
#include "runtime/TypeLib.h"
#include "tests/support/TempRegistry.h"

namespace zmtest {

inline const std::string kMediaTlb = std::string(ZM_BUILD_DIR) + "/gen/zorvanmedia.tlb";
inline const std::string kSharedTlb = std::string(ZM_BUILD_DIR) + "/lib/zorvanshared.tlb";
inline const std::string kModule = std::string(ZM_BUILD_DIR) + "/lib/libzorvansdk_media.so";

inline com::ComPtr<ITypeLib> LoadLib(const std::string& path, HRESULT* hr = nullptr) {
    com::ComPtr<ITypeLib> lib;
    const std::u16string w = com::Utf8ToUtf16(path);
    const HRESULT r = LoadTypeLib(w.c_str(), lib.put());
    if (hr) *hr = r;
    return lib;
}

inline HRESULT RegisterLib(const std::string& path) {
    HRESULT hr;
    com::ComPtr<ITypeLib> lib = LoadLib(path, &hr);
    if (hr != S_OK) return hr;
    const std::u16string w = com::Utf8ToUtf16(path);
    return RegisterTypeLib(lib.get(), w.c_str(), nullptr);
}

// Takes a BSTR the runtime allocated and frees it.
inline std::string TakeBstr(BSTR s) {
    std::string out = s ? com::Utf16ToUtf8({s, SysStringLen(s)}) : std::string();
    SysFreeString(s);
    return out;
}

// A registry file of the test's own for its lifetime; dispatch forgets libraries it loaded.
class TypeLibRegistry {
public:
    TypeLibRegistry() { com::DispatchForgetLibraries(); }
    ~TypeLibRegistry() { com::DispatchForgetLibraries(); }
    TypeLibRegistry(const TypeLibRegistry&) = delete;
    TypeLibRegistry& operator=(const TypeLibRegistry&) = delete;
    const std::filesystem::path& Dir() const { return registry_.Dir(); }
    const std::filesystem::path& File() const { return registry_.File(); }

private:
    TempRegistry registry_;
};

}  // namespace zmtest
