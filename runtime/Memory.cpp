// The task allocator shared by hosts and modules, with the failure hook tests use to reach
// every out-of-memory path, and the pins that keep a block readable while a host views it.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "runtime/Com.h"
#include "runtime/TestHooks.h"

namespace {
std::atomic<long> g_failAt{0};
std::atomic<long> g_count{0};

// Pinned blocks: how many pins each holds and whether its owner has freed it meanwhile. The
// count of pinned blocks lets CoTaskMemFree skip the lock while nothing is pinned.
struct PinState {
    long pins = 0;
    bool freed = false;
};
std::mutex g_pinLock;
std::atomic<long> g_pinnedBlocks{0};
std::unordered_map<void*, PinState>& Pins() {
    static auto* pins = new std::unordered_map<void*, PinState>();  // never torn down: modules
    return *pins;  // may free blocks while the process exits
}

// True when p is pinned; its free is then put off until the last pin goes.
bool DeferFree(void* p) {
    if (g_pinnedBlocks.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard guard(g_pinLock);
    const auto it = Pins().find(p);
    if (it == Pins().end()) return false;
    it->second.freed = true;
    return true;
}

bool ShouldFail() {
    const long n = g_count.fetch_add(1) + 1;
    const long at = g_failAt.load();
    return at > 0 && n == at;
}
}  // namespace

extern "C" void CoTaskMemFailAt(long n) {
    g_count.store(0);
    g_failAt.store(n);
}

extern "C" long CoTaskMemAllocCount() { return g_count.load(); }

extern "C" void* CoTaskMemAlloc(std::size_t size) {
    if (ShouldFail()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

extern "C" void* CoTaskMemRealloc(void* p, std::size_t size) {
    if (ShouldFail()) return nullptr;
    if (p && g_pinnedBlocks.load(std::memory_order_acquire) != 0) {
        std::lock_guard guard(g_pinLock);
        const auto it = Pins().find(p);
        if (it != Pins().end() && !it->second.freed) {
            // A pinned block keeps its place: the new one is a copy, the old one is freed when
            // its last pin goes.
            void* moved = std::malloc(size == 0 ? 1 : size);
            if (!moved) return nullptr;
            const std::size_t old = ::malloc_usable_size(p);
            std::memcpy(moved, p, old < size ? old : size);
            it->second.freed = true;
            return moved;
        }
    }
    return std::realloc(p, size == 0 ? 1 : size);
}

extern "C" void CoTaskMemFree(void* p) {
    if (p && DeferFree(p)) return;
    std::free(p);
}

extern "C" HRESULT CoTaskMemPin(void* p) {
    if (!p) return E_POINTER;
    try {
        std::lock_guard guard(g_pinLock);
        PinState& state = Pins()[p];
        if (state.pins++ == 0) g_pinnedBlocks.fetch_add(1, std::memory_order_release);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

extern "C" void CoTaskMemUnpin(void* p) {
    bool release = false;
    {
        std::lock_guard guard(g_pinLock);
        const auto it = Pins().find(p);
        if (it == Pins().end() || --it->second.pins > 0) return;
        release = it->second.freed;
        Pins().erase(it);
        g_pinnedBlocks.fetch_sub(1, std::memory_order_release);
    }
    if (release) std::free(p);
}
