// The test module with a copy of the platform layer of its own (tests/support/copy/), loaded
// with dlopen, and its entry points.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zmtest {

// Loads a shared module at run time and exposes its C entry points as typed function pointers, so
// a test can call into a second copy of the platform layer. The constructor opens the module and
// looks up each name; a failure is recorded as a test expectation, not thrown, so check Loaded()
// before calling through a pointer. The pointers are valid only while this object lives, because
// the destructor closes the module.
class PlatformCopy {
public:
    PlatformCopy() {
        // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the
        // load, not a later call. RTLD_LOCAL keeps its symbols from resolving references in
        // libraries loaded afterwards.
        handle_ = ::dlopen(kPath, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, handle_) << kPath << ": " << ::dlerror();
        // EXPECT_NE does not leave the constructor, so this return is what keeps Bind from calling
        // dlsym with a null handle.
        if (!handle_) return;
        Bind(CreateWindow, "CopyCreateWindow");
        Bind(DestroyWindow, "CopyDestroyWindow");
        Bind(IsWindow, "CopyIsWindow");
        Bind(SetMainWindow, "CopySetMainWindow");
        Bind(GetMainWindow, "CopyGetMainWindow");
        Bind(MessageBox, "CopyMessageBox");
        Bind(DebugOutput, "CopyDebugOutput");
        Bind(CreateSolidBrush, "CopyCreateSolidBrush");
        Bind(CreateBitmap, "CopyCreateBitmap");
        Bind(DeleteObject, "CopyDeleteObject");
        Bind(StockObject, "CopyStockObject");
        Bind(LiveObjectCount, "CopyLiveObjectCount");
        Bind(ModuleLockCount, "CopyModuleLockCount");
        Bind(Fill, "CopyFill");
        Bind(GetPixel, "CopyGetPixel");
    }
    ~PlatformCopy() {
        if (handle_) ::dlclose(handle_);
    }
    // A copied handle would be closed twice.
    PlatformCopy(const PlatformCopy&) = delete;
    PlatformCopy& operator=(const PlatformCopy&) = delete;

    // GetPixel is bound last, so a non-null value also shows that the constructor reached the end
    // of its list.
    bool Loaded() const { return handle_ != nullptr && GetPixel != nullptr; }

    // dlsym carries no type information, so each signature here must be kept in step by hand with
    // the exported function it is bound to.
    std::uint32_t (*CreateWindow)() = nullptr;
    int (*DestroyWindow)(std::uint32_t) = nullptr;
    int (*IsWindow)(std::uint32_t) = nullptr;
    void (*SetMainWindow)(std::uint32_t) = nullptr;
    std::uint32_t (*GetMainWindow)() = nullptr;
    int (*MessageBox)(const char* text, std::uint32_t type) = nullptr;
    void (*DebugOutput)(const char* text) = nullptr;
    std::uint32_t (*CreateSolidBrush)(std::uint32_t colour) = nullptr;
    std::uint32_t (*CreateBitmap)(int width, int height) = nullptr;
    int (*DeleteObject)(std::uint32_t object) = nullptr;
    std::uint32_t (*StockObject)(int which) = nullptr;
    std::size_t (*LiveObjectCount)() = nullptr;
    long (*ModuleLockCount)() = nullptr;
    int (*Fill)(std::uint32_t bitmap, std::uint32_t brush, int width, int height) = nullptr;
    // Gives CLR_INVALID when the bitmap cannot be selected into a context.
    std::uint32_t (*GetPixel)(std::uint32_t bitmap, int x, int y) = nullptr;

private:
    static constexpr const char* kPath = ZM_BUILD_DIR "/lib/libzmtest_platform_copy.so";
    template <class F>
    void Bind(F& f, const char* name) {
        // F is deduced from the member passed in, so the cast takes its type from that member's
        // declaration.
        f = reinterpret_cast<F>(::dlsym(handle_, name));
        EXPECT_NE(nullptr, reinterpret_cast<void*>(f)) << name;
    }
    void* handle_ = nullptr;
};

}  // namespace zmtest
