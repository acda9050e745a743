// Movable global memory blocks behind 32-bit handles.
#include "platform/io/GlobalMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform {
namespace {

// Keeps one process-wide table from 32-bit handles to heap buffers, guarded by a single mutex.
// Callers hold a handle and look the buffer up again on each call, so GlobalReAlloc can replace
// the buffer while the handle stays the same. A nonzero lock count makes that replacement fail, so
// an address from GlobalLock survives attempts to resize. The size limit and the countdown of
// injected failures are checked before an allocation touches the table.
constexpr std::uint64_t kDefaultGlobalLimit = std::uint64_t(1) << 30;

struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::uint64_t size = 0;
    int locks = 0;
};

struct Blocks {
    std::mutex lock;
    std::unordered_map<HGLOBAL, Block> blocks;
    // Numbering returns to 0x20000 after the 32-bit counter wraps, so 0 is never handed out and
    // can mean no block.
    HGLOBAL next = 0x20000;
};

Blocks& TheBlocks() {
    static Blocks* blocks = new Blocks;  // never destroyed: streams may be released at exit
    return *blocks;
}

std::atomic<long> g_failAt{0};

// Takes one from the armed count and reports true only for the call that moves it from 1 to 0.
// Armed with 3, two calls return false and the third returns true.
bool InjectedFailure() {
    long n = g_failAt.load();
    while (n > 0) {
        // A failed exchange reloads n, so two threads cannot use up the same count.
        if (g_failAt.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

std::unique_ptr<std::byte[]> NewBytes(std::uint64_t size, bool zero) {
    // One byte at least, so a 0-byte block still has an address.
    const std::size_t n = std::size_t(size == 0 ? 1 : size);
    std::unique_ptr<std::byte[]> bytes(zero ? new (std::nothrow) std::byte[n]()
                                            : new (std::nothrow) std::byte[n]);
    return bytes;
}

}  // namespace

std::uint64_t GlobalMemoryLimit() noexcept {
    if (const char* text = std::getenv("ZORVAN_MAX_GLOBAL_BYTES")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text, &end, 10);
        // The whole text must be a number above 0: "4096" is accepted, while "4k" or "0" falls
        // back to the default.
        if (end != text && *end == '\0' && v > 0) return v;
    }
    return kDefaultGlobalLimit;
}

void GlobalAllocFailAt(long n) noexcept { g_failAt.store(n < 0 ? 0 : n); }

long GlobalAllocFailPending() noexcept { return g_failAt.load(); }

HGLOBAL GlobalAlloc(UINT flags, std::uint64_t size) noexcept {
    if (InjectedFailure() || size > GlobalMemoryLimit()) return 0;
    auto bytes = NewBytes(size, (flags & GMEM_ZEROINIT) != 0);
    if (!bytes) return 0;
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    try {
        HGLOBAL h;
        // After a wrap the counter can meet handles that are still live, so those are skipped.
        do {
            h = b.next++;
            if (b.next == 0) b.next = 0x20000;
        } while (b.blocks.count(h) != 0);
        b.blocks.emplace(h, Block{std::move(bytes), size, 0});
        return h;
    } catch (...) {
        return 0;
    }
}

HGLOBAL GlobalReAlloc(HGLOBAL block, std::uint64_t size, UINT flags) noexcept {
    if (size > GlobalMemoryLimit()) return 0;
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    auto it = b.blocks.find(block);
    if (it == b.blocks.end() || it->second.locks != 0) return 0;
    auto bytes = NewBytes(size, (flags & GMEM_ZEROINIT) != 0);
    if (!bytes) return 0;
    const std::uint64_t keep = size < it->second.size ? size : it->second.size;
    if (keep) std::memcpy(bytes.get(), it->second.bytes.get(), std::size_t(keep));
    // Without GMEM_ZEROINIT the new buffer starts uninitialised, so the added tail is cleared
    // here: growing from 4 to 10 bytes copies 4 and clears 6.
    if (!(flags & GMEM_ZEROINIT) && size > keep)
        std::memset(bytes.get() + keep, 0, std::size_t(size - keep));
    it->second.bytes = std::move(bytes);
    it->second.size = size;
    return block;
}

void* GlobalLock(HGLOBAL block) noexcept {
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    auto it = b.blocks.find(block);
    if (it == b.blocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.bytes.get();
}

BOOL GlobalUnlock(HGLOBAL block) noexcept {
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    auto it = b.blocks.find(block);
    if (it == b.blocks.end() || it->second.locks == 0) return 0;
    return --it->second.locks > 0 ? 1 : 0;
}

std::uint64_t GlobalSize(HGLOBAL block) noexcept {
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    auto it = b.blocks.find(block);
    return it == b.blocks.end() ? 0 : it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL block) noexcept {
    // Declared before the guard, so it is destroyed after it and the buffer is released outside
    // the mutex.
    std::unique_ptr<std::byte[]> doomed;
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    auto it = b.blocks.find(block);
    if (it == b.blocks.end()) return block;
    doomed = std::move(it->second.bytes);
    b.blocks.erase(it);
    return 0;
}

std::size_t GlobalLiveBlockCount() noexcept {
    Blocks& b = TheBlocks();
    std::lock_guard guard(b.lock);
    return b.blocks.size();
}

}  // namespace platform
