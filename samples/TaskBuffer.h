// A sample buffer owned by an atom, taken from the task allocator so that hosts and tests see
// the same allocator (and its failure hook) the atoms use.
#pragma once

#include <cstddef>
#include <utility>

#include "runtime/Com.h"

namespace zm {

class TaskBuffer {
public:
    TaskBuffer() noexcept = default;
    ~TaskBuffer() { Free(); }
    TaskBuffer(const TaskBuffer&) = delete;
    TaskBuffer& operator=(const TaskBuffer&) = delete;

    // Frees what is held, then allocates size bytes (uninitialised); false when refused.
    bool Allocate(std::size_t size) noexcept {
        Free();
        data_ = CoTaskMemAlloc(size);
        if (data_) size_ = size;
        return data_ != nullptr;
    }
    void Free() noexcept {
        CoTaskMemFree(std::exchange(data_, nullptr));
        size_ = 0;
    }
    void* get() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zm
