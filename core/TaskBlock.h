// An owned block of task-allocated memory: the form in which the media reader hands out its
// samples, the render source keeps them and the atoms hold their bits. It comes from the task
// allocator so that hosts and tests see the same allocator (and its failure hook) as the objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "runtime/Com.h"

namespace zm {

class TaskBlock {
public:
    TaskBlock() noexcept = default;
    // Takes over a block the caller owns.
    TaskBlock(void* data, std::size_t size) noexcept
        : data_(static_cast<std::uint8_t*>(data)), size_(data ? size : 0) {}
    TaskBlock(TaskBlock&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    TaskBlock& operator=(TaskBlock&& o) noexcept {
        TaskBlock(std::move(o)).swap(*this);
        return *this;
    }
    TaskBlock(const TaskBlock&) = delete;
    TaskBlock& operator=(const TaskBlock&) = delete;
    ~TaskBlock() { CoTaskMemFree(data_); }

    // A new block of size bytes, or an empty one when the allocator refuses.
    static TaskBlock Allocate(std::size_t size) noexcept {
        return TaskBlock(CoTaskMemAlloc(size), size);
    }

    // Frees what is held, then allocates size bytes (uninitialised), so that the old and the new
    // block are never held at once; false when the allocator refuses, the block then empty.
    bool FreeAndAllocate(std::size_t size) noexcept {
        reset();
        *this = Allocate(size);
        return !empty();
    }

    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return data_ == nullptr; }
    void reset() noexcept { TaskBlock().swap(*this); }
    // Keeps only the first n bytes (the allocation stays as it is).
    void Truncate(std::size_t n) noexcept {
        if (n < size_) size_ = n;
    }
    void swap(TaskBlock& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zm
