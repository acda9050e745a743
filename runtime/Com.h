// The binary contract of the component runtime: result codes, GUIDs, strings, variants and
// the base interfaces every object and host share. Slot N of an interface's vtable is its
// Nth virtual method, as the component model requires, so no interface declares a destructor
// or overloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LCID = std::uint32_t;
using LONG_PTR = std::intptr_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// The two values of a BOOL. Macros, as every C header that defines them has them, so this
// header and such a header can be included in either order.
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// The cast keeps the bit pattern, so a code with the top bit set becomes negative: 0x80004001
// turns into -2147467263. The sign tests below rest on that.
constexpr HRESULT MakeHr(std::uint32_t v) { return static_cast<HRESULT>(v); }
// Tests the sign only, so S_FALSE (1) passes as a success too. A caller that needs the full result
// has to compare with S_OK, as the dispatch code does after loading a type library.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
// A success code with a lesser answer, such as a cancelled open-file dialog or an enumerator that
// returned fewer items than asked for.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_POINTER = MakeHr(0x80004003);
constexpr HRESULT E_ABORT = MakeHr(0x80004004);
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
// Codes of the form 0x8007xxxx carry a system error number in their low 16 bits: 0x80070005 is
// error 5, and 0x80070057 is error 87.
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = MakeHr(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHr(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = MakeHr(0x80040152);
constexpr HRESULT REGDB_E_INVALIDVALUE = MakeHr(0x80040153);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHr(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHr(0x800401F9);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHr(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHr(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHr(0x80040202);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHr(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHr(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHr(0x8002000E);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHr(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHr(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHr(0x80029C4A);
constexpr HRESULT TYPE_E_INVDATAREAD = MakeHr(0x80028018);
constexpr HRESULT TYPE_E_UNSUPFORMAT = MakeHr(0x80028019);
constexpr HRESULT STG_E_WRITEFAULT = MakeHr(0x8003001D);
constexpr HRESULT STG_E_READFAULT = MakeHr(0x8003001E);

// The first three fields are integers in the machine's byte order and Data4 is plain bytes, so on
// a little-endian machine the bytes in memory do not follow the order of the printed form.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// 4 + 2 + 2 + 8 bytes leave no room for padding, so comparing whole GUIDs with memcmp, as the
// library cache's ordering does, looks at nothing but the fields.
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

// Compares field by field because memcmp cannot run in a constant expression, and this operator
// must be usable in one.
constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
// The inline constants are one object across all translation units of a module, so their addresses
// and references agree there.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;

// Interface identity: each interface names its IID (and, for dual interfaces, the type
// library that describes it) through this trait, which the generated headers specialise.
namespace com {
// Declared without a body: asking for the IID of an interface that has no specialisation fails to
// compile instead of yielding a wrong identity.
template <class I>
struct InterfaceInfo;
}  // namespace com

// The interface cannot be deduced and has to be named, as in IidOf<Q>(). The reference returned
// leads to a constant with static storage, so it may be kept.
template <class I>
constexpr const IID& IidOf() {
    return com::InterfaceInfo<I>::iid;
}

#define COM_NOEXCEPT noexcept

// Derived interfaces append their methods after these three slots, so reordering or inserting a
// method here shifts every other vtable. With no virtual destructor, an object must end through
// Release and not through delete on an interface pointer.
struct IUnknown {
    // On success *ppv carries a reference that the caller must release. Asking any interface of
    // one object for IID_IUnknown has to give the same pointer, which is how identity is compared.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    // The count returned is only good for diagnostics, since another thread may change it at once.
    // After the call the caller must not use the pointer on the strength of the reference it gave
    // up.
    virtual ULONG Release() noexcept = 0;
};

// ---- strings and variants -------------------------------------------------------------------

enum VARENUM : VARTYPE {
    // Zero, so a zero-filled VARIANT is a valid empty one.
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    // The value is in scode. An omitted optional argument is passed as this type with
    // DISP_E_PARAMNOTFOUND.
    VT_ERROR = 10,
    // Held in the 16-bit boolVal, where true is -1 (all bits set) and not 1.
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    // Describes a pointer type in type information; it is not the tag of a value held in a
    // VARIANT. VT_USERDEFINED below is used the same way.
    VT_PTR = 26,
    VT_USERDEFINED = 29,
    VT_INT_PTR = 37,
    VT_CLSID = 72,
    // A flag combined with a base type, not a type of its own: VT_BYREF | VT_I4 is 0x4003, and the
    // value is then reached through plVal.
    VT_BYREF = 0x4000,
};

struct IDispatch;

// vt says which union member is valid, and nothing checks that the two agree. Whoever fills the
// variant sets both.
struct VARIANT {
    VARTYPE vt;
    // With vt these fill 8 bytes, so the union starts at offset 8, aligned for its 64-bit members.
    WORD wReserved1, wReserved2, wReserved3;
    union {
        // The members overlap, and storing a narrow one leaves the other bytes as they were: after
        // writing lVal, the upper half of llVal may hold leftovers.
        std::int64_t llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        int intVal;
        LONG_PTR intptrVal;
        void* byref;
        SHORT* piVal;
        LONG* plVal;
        int* pintVal;
        float* pfltVal;
        double* pdblVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        GUID* puuid;
        // Two pointers, the widest member; it sets the size of the union.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } rec;
    };
};
// 8 bytes of header plus two 8-byte pointers. A 32-bit build would give 16 bytes and stop here.
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;

// Argument i in call order is rgvarg[cArgs - 1 - i]: for f(a, b, c), rgvarg[0] is c and rgvarg[2]
// is a. Named arguments come first in the array, and rgdispidNamedArgs[i] names rgvarg[i].
struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    unsigned int cArgs;
    unsigned int cNamedArgs;
};

// Filled in when Invoke returns DISP_E_EXCEPTION; the caller then owns the three strings and frees
// them. The error is given in either wCode or scode, with the other left zero.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    // When not null, the caller runs this before reading the strings, which may not be filled in
    // until then.
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

// These are bits and may be combined: a caller whose syntax cannot tell a call from a property
// read passes 0x1 | 0x2 = 0x3.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
// The id GetIDsOfNames stores for a name it does not know.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// Declared only, which is enough for pointers; code that calls their methods needs the full
// definitions.
struct ITypeInfo;
struct ITypeLib;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(unsigned int* pctinfo) noexcept = 0;
    virtual HRESULT GetTypeInfo(unsigned int iTInfo, LCID lcid, ITypeInfo** ppTInfo) noexcept = 0;
    // rgszNames[0] is the member and the names after it are that member's parameters. rgDispId
    // needs room for cNames ids.
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, unsigned int cNames, LCID lcid,
                                  DISPID* rgDispId) noexcept = 0;
    // pVarResult may be null when no result is wanted. For a bad argument, *puArgErr is its index
    // in rgvarg, so it counts from the last argument.
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           unsigned int* puArgErr) noexcept = 0;
};

struct IClassFactory : IUnknown {
    // A non-null outer asks for aggregation; a class that does not support it answers
    // CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept = 0;
    // Calls pair up: each TRUE, which keeps the server loaded even without live objects, needs a
    // later FALSE.
    virtual HRESULT LockServer(BOOL lock) noexcept = 0;
};

// ---- connection points ----------------------------------------------------------------------

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    // Returns S_OK when all the requested items were delivered and S_FALSE when fewer were left.
    // Each pUnk delivered carries a reference that the caller releases.
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) noexcept = 0;
    virtual HRESULT Skip(ULONG cConnections) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) noexcept = 0;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) noexcept = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept = 0;
    // The cookie is the only key to the connection, so the caller keeps it for Unadvise. The point
    // holds a reference to the sink until then, which can form a cycle if the sink also holds the
    // source.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) noexcept = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) noexcept = 0;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP,
                         ULONG* pcFetched) noexcept = 0;
    virtual HRESULT Skip(ULONG cConnections) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) noexcept = 0;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept = 0;
};

// ---- well-known IIDs ------------------------------------------------------------------------

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// This family differs only in Data1, so one wrong digit there names another interface.
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The four connection interfaces differ only in the last digit of Data1, 4 to 7.
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace com {
#define COM_DECLARE_IID(I, libidPtr)                   \
    template <>                                        \
    struct InterfaceInfo<I> {                          \
        static constexpr const IID& iid = IID_##I;     \
        static constexpr const GUID* libid = libidPtr; \
        static constexpr bool dual = false;            \
    };
COM_DECLARE_IID(IUnknown, nullptr)
COM_DECLARE_IID(IDispatch, nullptr)
COM_DECLARE_IID(IClassFactory, nullptr)
COM_DECLARE_IID(IConnectionPointContainer, nullptr)
COM_DECLARE_IID(IConnectionPoint, nullptr)
COM_DECLARE_IID(IEnumConnections, nullptr)
COM_DECLARE_IID(IEnumConnectionPoints, nullptr)
}  // namespace com

// ---- runtime entry points (libcomrt) --------------------------------------------------------

extern "C" {
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
void* CoTaskMemAlloc(std::size_t size);
void* CoTaskMemRealloc(void* p, std::size_t size);
void CoTaskMemFree(void* p);

BSTR SysAllocString(const OLECHAR* s);
// The length is given apart from the text, so the string may contain zero characters; SysStringLen
// then reports the full length.
BSTR SysAllocStringLen(const OLECHAR* s, unsigned int len);
void SysFreeString(BSTR s);
unsigned int SysStringLen(BSTR s);

void VariantInit(VARIANT* v);
// Frees whatever vt says is held, so the variant must have been initialised first; a random vt
// would free a random pointer.
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt);

// Activation: CLSID -> registry InprocServer32 -> dlopen -> DllGetClassObject.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;
HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, void** ppv);
void CoFreeUnusedLibraries();
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The braced text form takes 38 characters plus the terminating zero, so the buffer needs room for
// 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
}

// Pins on a task-allocated block for a host that reads it in place (a Python buffer over an
// atom's pixels): while a block is pinned, CoTaskMemFree of it by its owner is put off until the
// last CoTaskMemUnpin, and CoTaskMemRealloc moves the content to a new block, so the memory a
// viewer holds stays valid even when its owner replaces or frees its buffer. Every pin is
// undone by exactly one unpin; unpinning a block that is not pinned does nothing.
extern "C" HRESULT CoTaskMemPin(void* p);
extern "C" void CoTaskMemUnpin(void* p);
