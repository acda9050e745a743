// A stream over a global memory block: reads, writes (growing the block), seeks and reports
// its size. Clones share the block and have their own position. The stream's size may be
// less than the block's: writes grow the block by doubling, so writing a file piece by piece
// costs linear time.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "platform/io/Stream.h"
#include "runtime/Object.h"

namespace platform {
namespace {

// The block, shared by a stream and its clones; freed with the last of them when asked.
struct SharedBlock {
    HGLOBAL block = 0;
    std::uint64_t size = 0;  // the stream's size; the block may be larger
    bool deleteOnRelease = false;
    ~SharedBlock() {
        if (deleteOnRelease && block) GlobalFree(block);
    }
};

// Each object has its own position_, while the block and the stream size sit in the SharedBlock,
// so a write through one clone shows in the others. Write and SetSize lock the block only after
// resizing it, because GlobalReAlloc refuses a locked block. Neither position_ nor the shared size
// has a lock here, so callers must not overlap calls on a stream and its clones when one of them
// changes it.
class HGlobalStream final
    : public com::Object<HGlobalStream, IStream, com::Alias<ISequentialStream, IStream>> {
public:
    static constexpr bool kHoldsModuleLock = false;

    explicit HGlobalStream(std::shared_ptr<SharedBlock> block) noexcept
        : block_(std::move(block)) {}

    HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept override {
        if (read) *read = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        const std::uint64_t total = block_->size;
        // A position at or past the end gives 0 bytes and S_OK, and the test also keeps the
        // subtraction from wrapping. With a size of 10 and position 8, a request for 5 copies 2.
        const std::uint64_t n =
            position_ >= total ? 0 : std::min<std::uint64_t>(size, total - position_);
        if (n) {
            auto* p = static_cast<const std::byte*>(GlobalLock(block_->block));
            if (!p) return E_HANDLE;
            std::memcpy(buffer, p + position_, std::size_t(n));
            GlobalUnlock(block_->block);
        }
        position_ += n;
        if (read) *read = ULONG(n);
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept override {
        if (written) *written = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        if (size == 0) return S_OK;
        const std::uint64_t end = position_ + size;
        if (end > GlobalSize(block_->block)) {
            // Doubling is cut back to the memory limit, but never below what this write needs. A
            // 100-byte block written up to 101 grows to 200, or to 150 if that is the limit. If
            // end itself is over the limit, GlobalReAlloc refuses it and the size and position
            // stay as they were.
            const std::uint64_t grown = std::max<std::uint64_t>(end, GlobalSize(block_->block) * 2);
            if (!GlobalReAlloc(block_->block, std::min(grown, std::max(end, GlobalMemoryLimit())),
                               GMEM_MOVEABLE))
                return STG_E_MEDIUMFULL;
        }
        // A seek may have left a gap past the end. With size 4 and position 10, bytes 4 to 9 are
        // cleared first; this has to come before the size is raised, since the old size marks
        // where the gap starts.
        if (position_ > block_->size) ZeroRange(block_->size, position_);
        block_->size = std::max(block_->size, end);
        // The address is taken only now because growing the block replaces its buffer.
        auto* p = static_cast<std::byte*>(GlobalLock(block_->block));
        if (!p) return E_HANDLE;
        std::memcpy(p + position_, buffer, size);
        GlobalUnlock(block_->block);
        position_ = end;
        if (written) *written = size;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) noexcept override {
        std::int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = std::int64_t(position_); break;
            case STREAM_SEEK_END: base = std::int64_t(block_->size); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        // Both tests avoid signed overflow: base is not negative, so adding a negative move cannot
        // overflow, and a positive move is checked by subtraction. From position 10 a move of -11
        // is refused and the position stays. Moving past the end is allowed; the stream grows only
        // when something is written there.
        if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move))
            return STG_E_INVALIDFUNCTION;
        position_ = std::uint64_t(base + move);
        if (newPosition) *newPosition = position_;
        return S_OK;
    }

    HRESULT SetSize(std::uint64_t newSize) noexcept override {
        // Shrinking keeps the block and its old bytes. After going from 100 to 20 and then to 50,
        // bytes 20 to 49 are cleared below so the old contents do not come back.
        if (newSize > GlobalSize(block_->block) &&
            !GlobalReAlloc(block_->block, newSize, GMEM_MOVEABLE))
            return STG_E_MEDIUMFULL;
        if (newSize > block_->size) ZeroRange(block_->size, newSize);
        block_->size = newSize;
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, std::uint64_t size, std::uint64_t* read,
                   std::uint64_t* written) noexcept override {
        if (read) *read = 0;
        if (written) *written = 0;
        if (!target) return STG_E_INVALIDPOINTER;
        // The amount is fixed before the loop, so a target that is a clone and lengthens the
        // shared stream cannot extend the copy.
        const std::uint64_t total = block_->size;
        const std::uint64_t n = position_ >= total ? 0 : std::min(size, total - position_);
        std::uint64_t done = 0;
        while (done < n) {
            // Pieces of at most 1 MiB let a 64-bit length pass through the ULONG count of Write.
            const ULONG chunk = ULONG(std::min<std::uint64_t>(n - done, 1u << 20));
            auto* p = static_cast<const std::byte*>(GlobalLock(block_->block));
            if (!p) return E_HANDLE;
            ULONG put = 0;
            HRESULT hr = target->Write(p + position_, chunk, &put);
            // Unlocked before hr is examined, so a failing target does not leave the block locked
            // and impossible to resize.
            GlobalUnlock(block_->block);
            position_ += chunk;
            done += chunk;
            if (read) *read = done;
            if (written) *written += put;
            if (hr != S_OK) return hr;
        }
        return S_OK;
    }

    HRESULT Commit(DWORD) noexcept override { return S_OK; }  // memory: nothing to flush
    HRESULT Revert() noexcept override { return S_OK; }       // writes are direct
    HRESULT LockRegion(std::uint64_t, std::uint64_t, DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;  // no region locking on memory
    }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT Stat(STATSTG* stat, DWORD) noexcept override {
        if (!stat) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize = block_->size;
        return S_OK;
    }

    HRESULT Clone(IStream** clone) noexcept override {
        if (!clone) return STG_E_INVALIDPOINTER;
        auto* copy = new (std::nothrow) HGlobalStream(block_);
        *clone = copy;
        if (!copy) return E_OUTOFMEMORY;
        // The clone starts at the current position and moves independently from then on.
        copy->position_ = position_;
        copy->AddRef();
        return S_OK;
    }

    HGLOBAL Block() const noexcept { return block_->block; }

private:
    // Bytes that become part of the stream without being written read as zero, also where
    // the block still holds bytes of an earlier, longer stream.
    void ZeroRange(std::uint64_t from, std::uint64_t to) noexcept {
        // The caller must already have grown the block to cover the end of the range, with from no
        // greater than to.
        if (auto* p = static_cast<std::byte*>(GlobalLock(block_->block))) {
            std::memset(p + from, 0, std::size_t(to - from));
            GlobalUnlock(block_->block);
        }
    }

    std::shared_ptr<SharedBlock> block_;
    std::uint64_t position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) noexcept {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    // Until a SharedBlock takes the handle, a block allocated here has no other owner and must be
    // freed by hand on failure. A block passed in is left to its caller in that case.
    bool madeHere = false;
    if (block == 0) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block) return E_OUTOFMEMORY;
        madeHere = true;
    } else if (!GlobalLock(block)) {
        return E_INVALIDARG;
    } else {
        // The lock served only to prove the handle is live. GlobalSize could not tell, as it
        // returns 0 both for an unknown handle and for an empty block.
        GlobalUnlock(block);
    }
    std::shared_ptr<SharedBlock> shared(new (std::nothrow) SharedBlock);
    if (!shared) {
        if (madeHere) GlobalFree(block);
        return E_OUTOFMEMORY;
    }
    shared->block = block;
    shared->size = GlobalSize(block);
    shared->deleteOnRelease = deleteOnRelease != 0;
    auto* s = new (std::nothrow) HGlobalStream(std::move(shared));
    if (!s) return E_OUTOFMEMORY;  // the shared block frees what it owns
    s->AddRef();
    *stream = s;
    return S_OK;
}

// Hands out the handle without ownership: with deleteOnRelease the block goes when the last stream
// does. GlobalSize of the result can exceed the stream's length because Write grows by doubling;
// Stat gives the length.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block) noexcept {
    if (!stream || !block) return E_INVALIDARG;
    *block = 0;
    // Only our own streams answer: the vtable identifies them.
    auto* ours = dynamic_cast<HGlobalStream*>(stream);
    if (!ours) return E_INVALIDARG;
    *block = ours->Block();
    return S_OK;
}

}  // namespace platform
