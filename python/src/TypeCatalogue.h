// The interfaces of every registered type library, read once from their type information: the
// names, member ids and parameter types that late-bound calls and event sinks are built from.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Com.h"

namespace zpy {

// One parameter as the call sees it. For an out-parameter, type is what the method writes (the
// declared type with its outer pointer taken off): VT_BSTR for BSTR*, VT_UNKNOWN for
// IUnknown**, VT_VOID with pointer true for void**.
struct ParamDesc {
    std::string name;
    VARTYPE type = VT_EMPTY;
    bool pointer = false;  // void* (an address), as opposed to a value of type
    bool out = false;
};

struct MethodDesc {
    std::string name;
    DISPID memid = 0;
    std::vector<ParamDesc> params;
    std::size_t InCount() const;
    // "GetBits(out void* ptr, out long sampleSize, out double sampleTimeLen)"
    std::string Signature() const;
};

struct InterfaceDesc {
    std::string name;
    IID iid{};
    bool dual = false;  // false: a dispinterface (event interfaces)
    std::vector<MethodDesc> methods;
    // Names compare as automation names do, without regard to ASCII case.
    const MethodDesc* Find(std::string_view name) const;
    const MethodDesc* FindId(DISPID memid) const;
};

// The interfaces of the registered libraries in registry order, each IID once (a library that
// repeats another's interface adds nothing). Loaded on first use; Reload reads the registry
// again (after a registration).
class TypeCatalogue {
public:
    static TypeCatalogue& Get();
    void Reload();

    const std::vector<std::shared_ptr<const InterfaceDesc>>& Interfaces();
    std::shared_ptr<const InterfaceDesc> ByIid(REFIID iid);
    std::shared_ptr<const InterfaceDesc> ByName(std::string_view name);
    // The description of an interface from its own type information (an object's dispatch),
    // added when no registered library holds it.
    std::shared_ptr<const InterfaceDesc> FromTypeInfo(ITypeInfo* info);

private:
    void LoadIfNeeded();
    bool loaded_ = false;
    std::vector<std::shared_ptr<const InterfaceDesc>> interfaces_;
};

std::string GuidString(const GUID& guid);

}  // namespace zpy
