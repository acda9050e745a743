// Loads the reader module as a host does (its own .so, through DllGetClassObject) and wraps
// the calls the suites repeat: opening a file, reading one sample into owned bytes.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZorvanReader.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace zmtest {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct ReaderModule {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;

    static ReaderModule& Get() {
        static ReaderModule m = [] {
            ReaderModule r;
            r.handle = dlopen(ZM_BUILD_DIR "/lib/libzorvan_reader.so", RTLD_NOW | RTLD_LOCAL);
            if (r.handle) {
                r.getClassObject =
                    reinterpret_cast<GetClassObjectFn>(dlsym(r.handle, "DllGetClassObject"));
                r.canUnloadNow =
                    reinterpret_cast<CanUnloadNowFn>(dlsym(r.handle, "DllCanUnloadNow"));
            }
            return r;
        }();
        return m;
    }
};

inline com::ComPtr<IMediaReader> NewReader() {
    com::ComPtr<IMediaReader> reader;
    auto& m = ReaderModule::Get();
    if (!m.getClassObject) {
        ADD_FAILURE() << "reader module not loaded: " << dlerror();
        return reader;
    }
    com::ComPtr<IClassFactory> factory;
    EXPECT_EQ(S_OK, m.getClassObject(CLSID_MediaReader, IID_IClassFactory, factory.put_void()));
    if (factory) {
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IMediaReader, reader.put_void()));
    }
    return reader;
}

inline HRESULT OpenPath(IMediaReader* r, const std::string& path) {
    const std::u16string wide = com::Utf8ToUtf16(path);
    BSTR name = SysAllocString(wide.c_str());
    const HRESULT hr = r->OpenFile(name);
    SysFreeString(name);
    return hr;
}

// The stream kinds ReadSample takes, and its answer past a stream's last sample.
inline constexpr int kVideo = 1;
inline constexpr int kAudio = 2;
inline constexpr HRESULT kEnd = MakeHr(0xa0010022);

struct Sample {
    HRESULT hr = E_FAIL;
    std::vector<std::uint8_t> bytes;
    double start = -1.0;
    double end = -1.0;
};

// One ReadSample, its block copied and freed as the caller that owns it must.
inline Sample ReadOne(IMediaReader* r, int kind) {
    Sample s;
    void* data = nullptr;
    LONG size = 0;
    s.hr = r->ReadSample(kind, &data, &size, &s.start, &s.end);
    if (data) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        s.bytes.assign(p, p + (size > 0 ? size : 0));
        CoTaskMemFree(data);
    }
    return s;
}

// The next sample, going on past "no sample for now" answers (a bounded number of them).
inline Sample ReadNext(IMediaReader* r, int kind) {
    Sample s;
    for (int tries = 0; tries < 10000; ++tries) {
        s = ReadOne(r, kind);
        if (s.hr != MakeHr(0xabcdef01)) return s;
    }
    ADD_FAILURE() << "reader never gave a sample";
    return s;
}

// A folder for one suite's media files, removed at exit.
inline std::string SuiteDir(const char* suite) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("zm-" + std::string(suite) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static std::vector<fs::path> made;
    if (made.empty())
        std::atexit([] {
            for (auto& d : made) {
                std::error_code ec;
                fs::remove_all(d, ec);
            }
        });
    made.push_back(dir);
    return dir.string();
}

}  // namespace zmtest
