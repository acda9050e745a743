// Pinned task-allocator blocks: a reader viewing a block in place keeps it readable while its
// owner frees or replaces it (the ASan build reports any read of freed memory here).
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/Com.h"

TEST(TaskMemPin, FreeOfAPinnedBlockWaitsForTheLastUnpin) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(64));
    ASSERT_NE(nullptr, block);
    std::memset(block, 0x5A, 64);
    ASSERT_EQ(S_OK, CoTaskMemPin(block));
    ASSERT_EQ(S_OK, CoTaskMemPin(block));
    CoTaskMemFree(block);  // the owner lets go
    EXPECT_EQ(0x5A, block[63]);
    CoTaskMemUnpin(block);
    EXPECT_EQ(0x5A, block[0]);  // one pin is left
    CoTaskMemUnpin(block);      // the block is freed now; a further unpin does nothing
    CoTaskMemUnpin(block);
}

TEST(TaskMemPin, ReallocOfAPinnedBlockMovesItsContentAndKeepsTheOldBlock) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(16));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(S_OK, CoTaskMemPin(block));
    auto* moved = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(block, moved);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, block[i]);
        EXPECT_EQ(i, moved[i]);
    }
    CoTaskMemUnpin(block);
    CoTaskMemFree(moved);
}

TEST(TaskMemPin, UnpinnedBlocksAreFreedAtOnceAndNullIsRefused) {
    EXPECT_EQ(E_POINTER, CoTaskMemPin(nullptr));
    void* a = CoTaskMemAlloc(8);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(S_OK, CoTaskMemPin(a));
    void* b = CoTaskMemAlloc(8);  // a block nobody pinned, freed while another is pinned
    ASSERT_NE(nullptr, b);
    CoTaskMemFree(b);
    CoTaskMemUnpin(a);  // a pin without a free leaves the block to its owner
    static_cast<unsigned char*>(a)[7] = 1;
    CoTaskMemFree(a);
}
