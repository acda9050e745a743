// The type library file: its in-memory model and the reader that checks a file of bytes into
// it. The files are written at build time by typelib/gen_tlb.py; the layout is described there.
// The reader never trusts a count, length or index it reads: a damaged file gives an error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/Com.h"

namespace com::tlb {

inline constexpr char kMagic[4] = {'Z', 'M', 'T', 'L'};
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr unsigned kFirstDualSlot = 7;  // after IUnknown's three and IDispatch's four

enum class InterfaceKind : std::uint8_t { Dual = 1, Dispatch = 2 };
inline constexpr std::uint8_t kInterfaceImported = 1;
inline constexpr std::uint8_t kParamIn = 1;
inline constexpr std::uint8_t kParamOut = 2;

// What a parameter is at the call: how a variant is turned into the argument.
enum class ArgKind : std::uint8_t {
    Int16,
    Int32,
    IntPtr,
    Float,
    Double,
    Bstr,
    Guid,
    Unknown,
    Dispatch,
    VoidPtr,  // inputs
    Int16Out,
    Int32Out,
    IntPtrOut,
    FloatOut,
    DoubleOut,
    BstrOut,
    GuidOut,
    UnknownOut,
    DispatchOut,
    VoidPtrOut,  // out-parameters, passed by reference
};
inline constexpr bool IsOut(ArgKind k) { return k >= ArgKind::Int16Out; }

struct Param {
    std::string name;
    VARTYPE baseType = VT_EMPTY;  // the type without pointers: VT_I4, VT_UNKNOWN, VT_CLSID, ...
    std::uint8_t pointers = 0;    // pointer level as declared (IUnknown** has 2)
    std::uint8_t flags = 0;       // kParamIn / kParamOut
    ArgKind kind = ArgKind::Int32;
};

struct Method {
    std::string name;
    DISPID dispid = 0;
    std::uint16_t slot = 0;  // vtable slot; 0 in a dispinterface
    std::string help;
    std::vector<Param> params;
};

struct Interface {
    std::string name;
    IID iid{};
    InterfaceKind kind = InterfaceKind::Dual;
    bool imported = false;  // repeated from another library under the same IID
    std::string help;
    std::vector<Method> methods;
};

struct Coclass {
    std::string name;
    CLSID clsid{};
    std::string help;
    int defaultInterface = -1;  // index into Library::interfaces, -1 for none
    int defaultSource = -1;
};

struct Library {
    std::string name;
    GUID libid{};
    std::uint16_t major = 0, minor = 0;
    LCID lcid = 0;
    std::string help;
    std::vector<Interface> interfaces;
    std::vector<Coclass> coclasses;
};

// Whether bytes start like a type library file (magic only).
bool LooksLikeTypeLibrary(std::span<const std::uint8_t> bytes) noexcept;

// Reads a whole file. TYPE_E_UNSUPFORMAT for a foreign file or another format version,
// TYPE_E_INVDATAREAD for a damaged one (why names the fault and its offset), E_OUTOFMEMORY.
HRESULT Parse(std::span<const std::uint8_t> bytes, Library* out,
              std::string* why = nullptr) noexcept;

// Case-insensitive ASCII comparison, as automation names compare.
bool NamesEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace com::tlb
