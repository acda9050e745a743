// Making atoms and reading back what they hold, for the atom suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/TestHooks.h"

namespace atomtest {

template <class I>
com::ComPtr<I> NewAtom(REFCLSID clsid) {
    com::ComPtr<I> atom;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(clsid, &atom));
    return atom;
}

template <class I>
com::ComPtr<IMediaAtom> AtomOf(const com::ComPtr<I>& kind) {
    com::ComPtr<IMediaAtom> atom;
    EXPECT_EQ(S_OK, kind.As(&atom));
    return atom;
}

struct Bits {
    std::uint8_t* ptr = nullptr;
    LONG size = -7;
    double timeLength = -7.0;
};

// What GetBits reports; the pointer starts as a value no atom hands out, so a GetBits that
// leaves it unwritten shows.
inline Bits BitsOf(IMediaAtom* atom) {
    Bits b;
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(S_OK, atom->GetBits(&p, &b.size, &b.timeLength));
    b.ptr = static_cast<std::uint8_t*>(p);
    return b;
}

inline std::vector<std::uint8_t> Contents(IMediaAtom* atom) {
    const Bits b = BitsOf(atom);
    if (!b.ptr) return {};
    return std::vector<std::uint8_t>(b.ptr, b.ptr + b.size);
}

// Makes the nth task allocation from now fail, for the scope's length.
class TaskAllocatorFailure {
public:
    explicit TaskAllocatorFailure(long n) { CoTaskMemFailAt(n); }
    ~TaskAllocatorFailure() { CoTaskMemFailAt(0); }
};

}  // namespace atomtest
