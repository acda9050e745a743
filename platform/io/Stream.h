// Byte streams of the component model (IStream) and the stream over a global memory block
// that the picture decoder reads from.
#pragma once

#include <cstdint>

#include "platform/io/GlobalMemory.h"
#include "runtime/Com.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct STATSTG {
    LPOLESTR pwcsName;  // never filled here (STATFLAG_NONAME behaviour)
    DWORD type;         // STGTY_STREAM
    std::uint64_t cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHr(0x80030001);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHr(0x80030009);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHr(0x80030070);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHr(0x80030057);

// Slot order of the component model's sequential stream and stream.
struct ISequentialStream : IUnknown {
    // Reads up to size bytes; *read (may be null) gets the count. S_OK also at the end
    // (with a short count): the caller compares.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept = 0;
};

struct IStream : ISequentialStream {
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) noexcept = 0;
    virtual HRESULT SetSize(std::uint64_t newSize) noexcept = 0;
    virtual HRESULT CopyTo(IStream* target, std::uint64_t size, std::uint64_t* read,
                           std::uint64_t* written) noexcept = 0;
    virtual HRESULT Commit(DWORD flags) noexcept = 0;
    virtual HRESULT Revert() noexcept = 0;
    virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t size, DWORD type) noexcept = 0;
    virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t size, DWORD type) noexcept = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) noexcept = 0;
    virtual HRESULT Clone(IStream** clone) noexcept = 0;
};

inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace com {
COM_DECLARE_IID(ISequentialStream, nullptr)
COM_DECLARE_IID(IStream, nullptr)
}  // namespace com

namespace platform {

// A stream over a global memory block (0: a new empty block). The stream's size is the
// block's size; writing past the end grows the block. With deleteOnRelease the block is freed
// when the last stream over it is released.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) noexcept;
// The block under a stream made by CreateStreamOnHGlobal.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block) noexcept;

}  // namespace platform
