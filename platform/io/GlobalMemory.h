// Movable global memory: blocks named by 32-bit handles, locked to get their address. The
// still image reads a whole picture file into one block; a stream over a block hands it to the
// picture decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Com.h"

namespace platform {

using UINT = std::uint32_t;
using HGLOBAL = std::uint32_t;  // 0: no block

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of size bytes (a block of 0 bytes is allowed); 0 when the size exceeds the
// global memory limit or memory runs out.
HGLOBAL GlobalAlloc(UINT flags, std::uint64_t size) noexcept;
// A new size for a block that is not locked; 0 on failure (the block is unchanged).
HGLOBAL GlobalReAlloc(HGLOBAL block, std::uint64_t size, UINT flags) noexcept;
// The block's address while locked (locks nest); null for an unknown handle. The address of a
// 0-byte block is not null but must not be read.
void* GlobalLock(HGLOBAL block) noexcept;
// Returns TRUE while the block stays locked, FALSE once its lock count reaches 0.
BOOL GlobalUnlock(HGLOBAL block) noexcept;
std::uint64_t GlobalSize(HGLOBAL block) noexcept;
// Frees the block; returns 0 on success, the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL block) noexcept;

// The largest block GlobalAlloc makes: $ZORVAN_MAX_GLOBAL_BYTES when set, else 1 GiB.
std::uint64_t GlobalMemoryLimit() noexcept;
// Test hook: the Nth GlobalAlloc from now (1 = the next one) fails; 0 turns it off.
void GlobalAllocFailAt(long n) noexcept;
// How many GlobalAllocs the armed failure is still away (0: it has happened or is off).
long GlobalAllocFailPending() noexcept;
// Live blocks, so tests can check that an operation frees what it allocated.
std::size_t GlobalLiveBlockCount() noexcept;

}  // namespace platform
