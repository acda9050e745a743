// The task allocator shared by hosts and modules, with the failure hook tests use to reach
// every out-of-memory path.
#include <atomic>
#include <cstdlib>

#include "runtime/Com.h"
#include "runtime/TestHooks.h"

namespace {
std::atomic<long> g_failAt{0};
std::atomic<long> g_count{0};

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
    return std::realloc(p, size == 0 ? 1 : size);
}

extern "C" void CoTaskMemFree(void* p) { std::free(p); }
