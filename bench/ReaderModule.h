// The reader module beside the benchmark program (bin/../lib), loaded as a host loads it, and
// the build folder the program runs from.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "ZorvanReader.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace bench {

// The folder above the program's own (the build tree).
inline std::string BuildDir() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir.substr(0, dir.find_last_of('/'));
}

inline com::ComPtr<IMediaReader> NewReader() {
    static void* module =
        dlopen((BuildDir() + "/lib/libzorvan_reader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    com::ComPtr<IMediaReader> reader;
    if (!module) return reader;
    auto get =
        reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(module, "DllGetClassObject"));
    com::ComPtr<IClassFactory> factory;
    if (!get || get(CLSID_MediaReader, IID_IClassFactory, factory.put_void()) != S_OK)
        return reader;
    factory->CreateInstance(nullptr, IID_IMediaReader, reader.put_void());
    return reader;
}

inline HRESULT OpenReaderFile(IMediaReader* r, const std::string& path) {
    const std::u16string wide = com::Utf8ToUtf16(path);
    BSTR name = SysAllocString(wide.c_str());
    const HRESULT hr = r->OpenFile(name);
    SysFreeString(name);
    return hr;
}

}  // namespace bench
