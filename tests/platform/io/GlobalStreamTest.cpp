// Movable global memory and the stream over it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "runtime/ComPtr.h"

using namespace platform;

// Checks movable global memory blocks and the IStream built over them. The memory tests follow a
// handle from allocation through nested locks to its release, including refused and forced
// failures. The stream tests create a stream over a given block or let it make its own, then read,
// seek, write and resize. Ownership runs through them: the flag given at creation decides whether
// the last release of the stream also frees the block.
TEST(GlobalMemory, LockGivesTheBlockUntilFreed) {
    const std::size_t before = GlobalLiveBlockCount();
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(0u, block);
    EXPECT_EQ(100u, GlobalSize(block));
    auto* p = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, p[99]);
    // Locks are counted. After this second one the first unlock returns 1 and the next returns 0.
    EXPECT_NE(nullptr, GlobalLock(block));
    EXPECT_EQ(1, GlobalUnlock(block));  // still locked once
    EXPECT_EQ(0, GlobalUnlock(block));
    EXPECT_EQ(0u, GlobalFree(block));
    EXPECT_EQ(nullptr, GlobalLock(block));
    // GlobalFree returns zero on success and hands the handle back on failure.
    EXPECT_EQ(block, GlobalFree(block));  // not a live block any more
    EXPECT_EQ(before, GlobalLiveBlockCount());
}

TEST(GlobalMemory, RefusesBlocksAboveTheLimit) {
    EXPECT_EQ(0u, GlobalAlloc(GMEM_MOVEABLE, GlobalMemoryLimit() + 1));
    // The largest 64-bit size would wrap around if anything were added to it before the comparison
    // with the limit.
    EXPECT_EQ(0u, GlobalAlloc(GMEM_MOVEABLE, ~std::uint64_t(0)));
}

TEST(GlobalMemory, FailureHookFailsTheNthAllocation) {
    // The count starts here and the failure happens once: the second allocation fails and the
    // third works again.
    GlobalAllocFailAt(2);
    const HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 8);
    const HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 8);
    const HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 8);
    EXPECT_NE(0u, first);
    EXPECT_EQ(0u, second);
    EXPECT_NE(0u, third);
    GlobalFree(first);
    GlobalFree(third);
    // Resets the hook so that later tests in the same process can allocate.
    GlobalAllocFailAt(0);
}

TEST(HGlobalStream, ReadsSeeksAndReportsTheBlockSize) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 10);
    std::memcpy(GlobalLock(block), "0123456789", 10);
    GlobalUnlock(block);
    com::ComPtr<IStream> stream;
    // The 1 passes ownership of the block to the stream, so this test does not free it.
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(block, 1, stream.put()));
    STATSTG stat{};
    ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(10u, stat.cbSize);
    EXPECT_EQ(STGTY_STREAM, stat.type);

    char buffer[8] = {};
    ULONG read = 0;
    EXPECT_EQ(S_OK, stream->Read(buffer, 4, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(0, std::memcmp(buffer, "0123", 4));
    std::uint64_t position = 0;
    // Two back from the end of ten bytes is position 8, which leaves two bytes for the next read.
    EXPECT_EQ(S_OK, stream->Seek(-2, STREAM_SEEK_END, &position));
    EXPECT_EQ(8u, position);
    EXPECT_EQ(S_OK, stream->Read(buffer, 8, &read));  // a short read at the end is not an error
    EXPECT_EQ(2u, read);
    EXPECT_EQ(S_OK, stream->Read(buffer, 8, &read));
    EXPECT_EQ(0u, read);
    // Eleven back from the end would be position -1, before the start. The next call fails for its
    // origin, as 7 is none of the three defined ones.
    EXPECT_NE(S_OK, stream->Seek(-11, STREAM_SEEK_END, &position));
    EXPECT_NE(S_OK, stream->Seek(0, 7, &position));

    HGLOBAL under = 0;
    EXPECT_EQ(S_OK, GetHGlobalFromStream(stream.get(), &under));
    EXPECT_EQ(block, under);
}

TEST(HGlobalStream, ReleaseFreesTheBlockOnlyWhenAsked) {
    const std::size_t before = GlobalLiveBlockCount();
    const HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 4);
    const HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 4);
    {
        // The streams live in this inner scope so that their releases have happened before the
        // checks that follow it.
        com::ComPtr<IStream> a, b, clone;
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(kept, 0, a.put()));
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(freed, 1, b.put()));
        ASSERT_EQ(S_OK, b->Clone(clone.put()));
        b.reset();
        EXPECT_NE(nullptr, GlobalLock(freed));  // the clone still holds it
        GlobalUnlock(freed);
    }
    // A failing lock serves as the test for a freed block. Below, a successful GlobalFree shows
    // that the other block survived its stream.
    EXPECT_EQ(nullptr, GlobalLock(freed));
    EXPECT_EQ(0u, GlobalFree(kept));
    EXPECT_EQ(before, GlobalLiveBlockCount());
}

TEST(HGlobalStream, WritesGrowTheBlock) {
    com::ComPtr<IStream> stream;
    // A zero handle makes the stream allocate a block of its own.
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(0, 1, stream.put()));
    ULONG written = 0;
    EXPECT_EQ(S_OK, stream->Write("abcdef", 6, &written));
    EXPECT_EQ(6u, written);
    // Four bytes written at 3 replace "def" and add one more, so the size becomes 3 + 4 = 7.
    EXPECT_EQ(S_OK, stream->Seek(3, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(S_OK, stream->Write("XYZW", 4, &written));
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(7u, stat.cbSize);
    HGLOBAL block = 0;
    // The block is only borrowed here and still belongs to the stream, so it is unlocked but not
    // freed.
    GetHGlobalFromStream(stream.get(), &block);
    EXPECT_EQ(0, std::memcmp(GlobalLock(block), "abcXYZW", 7));
    GlobalUnlock(block);
}

TEST(HGlobalStream, RefusesABlockThatIsNotLive) {
    // Starts as a non-null value so that the check below can tell that the failing call cleared
    // it.
    IStream* stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(0x7777, 1, &stream));
    EXPECT_EQ(nullptr, stream);
}

TEST(HGlobalStream, SizeFollowsWritesAndSetSizeWhateverTheBlockHolds) {
    com::ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(0, 1, stream.put()));
    // Many small writes: the stream's size is what was written.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(S_OK, stream->Write("ab", 2, nullptr));
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(2000u, stat.cbSize);
    // Shrink, then grow again: the bytes between read as zero, not as the old contents.
    ASSERT_EQ(S_OK, stream->SetSize(10));
    ASSERT_EQ(S_OK, stream->SetSize(20));
    char buffer[20];
    ULONG read = 0;
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, stream->Read(buffer, 20, &read));
    EXPECT_EQ(20u, read);
    EXPECT_EQ(0, std::memcmp(buffer, "ababababab", 10));
    for (int i = 10; i < 20; ++i) EXPECT_EQ(0, buffer[i]) << i;
    // A write beyond the end leaves zeros in the gap.
    stream->Seek(30, STREAM_SEEK_SET, nullptr);
    stream->Write("z", 1, nullptr);
    stream->Seek(20, STREAM_SEEK_SET, nullptr);
    // Positions 20 to 29 are the gap and 30 holds the letter, which makes eleven bytes.
    ASSERT_EQ(S_OK, stream->Read(buffer, 11, &read));
    EXPECT_EQ(11u, read);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, buffer[i]) << i;
    EXPECT_EQ('z', buffer[10]);
}
