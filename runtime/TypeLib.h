// Type libraries: the description of interfaces, methods, DISPIDs and parameters that dispatch
// is served from. ITypeLib and ITypeInfo keep the component model's slot order; the slots this
// runtime has no use for are present and answer E_NOTIMPL.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/Com.h"

using HREFTYPE = DWORD;
using SCODE = HRESULT;

enum TYPEKIND : int {
    TKIND_ENUM,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
};
// The platform a registered library path is for; this runtime registers and looks up
// SYS_LINUX64 ("linux64").
enum SYSKIND : int { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64, SYS_LINUX64 };
enum FUNCKIND : int { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND : int {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
};
enum CALLCONV : int {
    CC_FASTCALL,
    CC_CDECL,
    CC_MSCPASCAL,
    CC_MACPASCAL,
    CC_STDCALL,
    CC_SYSCALL = 6
};

constexpr MEMBERID MEMBERID_NIL = -1;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;

constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHr(0x8002801C);
constexpr HRESULT TYPE_E_INVALIDSTATE = MakeHr(0x80028029);

// A parameter's type: VT_PTR with lptdesc for each pointer level, then the base type
// (VT_UNKNOWN and VT_DISPATCH already stand for an interface pointer).
struct TYPEDESC {
    union {
        const TYPEDESC* lptdesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};
struct PARAMDESC {
    void* pparamdescex;
    USHORT wParamFlags;
};
struct ELEMDESC {
    TYPEDESC tdesc;
    PARAMDESC paramdesc;
};
struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;  // cParams entries, in call order
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;  // byte offset of the vtable slot (slot * pointer size); 0 in a dispinterface
    SHORT cScodes;
    ELEMDESC elemdescFunc;  // the result: VT_HRESULT
    WORD wFuncFlags;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;  // bytes of the vtable: (7 + methods) pointers for a dual interface
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) noexcept = 0;
    virtual HRESULT GetTypeComp(IUnknown** comp) noexcept = 0;
    virtual HRESULT GetFuncDesc(unsigned int index, FUNCDESC** desc) noexcept = 0;
    virtual HRESULT GetVarDesc(unsigned int index, void** desc) noexcept = 0;
    // The member's name, then its parameters' names, up to maxNames; each a new BSTR.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* names, unsigned int maxNames,
                             unsigned int* count) noexcept = 0;
    virtual HRESULT GetRefTypeOfImplType(unsigned int index, HREFTYPE* ref) noexcept = 0;
    virtual HRESULT GetImplTypeFlags(unsigned int index, int* flags) noexcept = 0;
    // names[0] is a member; any further names are its parameters, whose ids are their indices.
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, unsigned int count, MEMBERID* ids) noexcept = 0;
    // Calls the member on instance (an interface pointer of this type) with arguments in
    // reverse order; returns the member's own result.
    virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, unsigned int* argErr) noexcept = 0;
    // memid MEMBERID_NIL describes the type itself. Any out-pointer may be null.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                     BSTR* helpFile) noexcept = 0;
    virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                WORD* ordinal) noexcept = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept = 0;
    virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) noexcept = 0;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept = 0;
    virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) noexcept = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, unsigned int* index) noexcept = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) noexcept = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) noexcept = 0;
    virtual void ReleaseVarDesc(void* desc) noexcept = 0;
};

struct ITypeLib : IUnknown {
    virtual unsigned int GetTypeInfoCount() noexcept = 0;
    virtual HRESULT GetTypeInfo(unsigned int index, ITypeInfo** info) noexcept = 0;
    virtual HRESULT GetTypeInfoType(unsigned int index, TYPEKIND* kind) noexcept = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) noexcept = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attr) noexcept = 0;
    virtual HRESULT GetTypeComp(IUnknown** comp) noexcept = 0;
    // index -1 describes the library itself.
    virtual HRESULT GetDocumentation(int index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                     BSTR* helpFile) noexcept = 0;
    virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) noexcept = 0;
    virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                             USHORT* found) noexcept = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) noexcept = 0;
};

namespace com {
COM_DECLARE_IID(ITypeInfo, nullptr)
COM_DECLARE_IID(ITypeLib, nullptr)
}  // namespace com

extern "C" {
// A type library file, or a module (.so) whose TYPELIB resource 1 holds one.
// TYPE_E_CANTLOADLIBRARY when the file cannot be read, TYPE_E_UNSUPFORMAT when it is no type
// library, TYPE_E_INVDATAREAD when it is damaged.
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
// The library registered under TypeLib\{libid}\major.minor (the highest minor at least the
// one asked for) for lcid or language-neutral; TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// Writes TypeLib\{libid}\major.minor (help string, FLAGS, HELPDIR, 0\linux64 = fullPath) and
// Interface\{iid} (TypeLib = {libid}) for each interface the library defines itself.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes what RegisterTypeLib wrote for that version, locale and platform; interface keys
// are removed only where they still name this library.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
}

namespace com {
// A type library from the bytes of a type library file (a module resource, a test's buffer).
HRESULT LoadTypeLibFromBytes(std::span<const std::uint8_t> bytes, ITypeLib** lib) noexcept;
// The registry key of a library version: "TypeLib\{LIBID}\1.0".
std::string TypeLibKey(const GUID& libid, WORD major, WORD minor);
// A module's own type library, version 1.0 of libid for locale: registering loads it from bytes
// (the module's TYPELIB resource; none: TYPE_E_CANTLOADLIBRARY) and registers it under the
// full path of the module that holds moduleAddress; unregistering removes it, and a library
// that is not registered is nothing to remove (S_OK).
HRESULT RegisterModuleTypeLib(std::span<const std::uint8_t> bytes, const void* moduleAddress,
                              REFGUID libid, LCID locale, bool registering) noexcept;
}  // namespace com
