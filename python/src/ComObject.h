// zorvan.Object: one component object seen from Python. Its methods are found by name in the
// type information of the interfaces it answers (its dispatch interface first, then every dual
// interface of the registered libraries it answers to a query) and called late-bound through
// that interface's own IDispatch.
#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/src/TypeCatalogue.h"
#include "runtime/ComPtr.h"

namespace zpy {

// One interface of an object: its description and the object's pointer for it (a dual
// interface pointer is an IDispatch serving that interface's type information).
struct Face {
    std::shared_ptr<const InterfaceDesc> desc;
    com::ComPtr<IDispatch> dispatch;
};

class Connection;

class ComObject {
public:
    ComObject(com::ComPtr<IUnknown> identity, std::unique_ptr<Face> primary);
    virtual ~ComObject();
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // The Python object for an interface pointer (zorvan.Atom for a media atom), None for null.
    // The wrapper takes its own reference. primary names the interface whose methods are
    // looked up first; null: the object's IDispatch.
    static pybind11::object Wrap(IUnknown* object, const IID* primary = nullptr);

    IUnknown* Identity() const noexcept { return identity_.get(); }
    const Face* Primary() const noexcept { return primary_; }
    // The face of the named interface, or null when the object does not answer it.
    const Face* FaceNamed(std::string_view name);
    const Face* FaceFor(const std::shared_ptr<const InterfaceDesc>& desc);
    // Every interface of the registered libraries the object answers, the primary first.
    const std::deque<std::unique_ptr<Face>>& Faces();
    // The first face with a method of this name (the primary face first).
    const Face* FindMethod(std::string_view name, const MethodDesc** method);

    // Event connections made through this object; disconnected when it goes.
    std::vector<std::shared_ptr<Connection>>& Connections() noexcept { return connections_; }
    void DisconnectAll() noexcept;

    std::string Describe() const;

private:
    com::ComPtr<IUnknown> identity_;
    std::deque<std::unique_ptr<Face>> faces_;
    const Face* primary_ = nullptr;
    bool allFaces_ = false;
    std::vector<std::shared_ptr<Connection>> connections_;
};

// A media atom: an Object with the buffer protocol (see AtomBuffer.h).
class AtomObject final : public ComObject {
public:
    using ComObject::ComObject;
};

// obj.Name: a method bound to the face that has it.
struct BoundMethod {
    pybind11::object self;  // the Object, kept alive
    const Face* face;
    const MethodDesc* method;
    DISPID dispid;  // as the object's GetIDsOfNames gives it
};

// Calls a method late-bound with Python arguments: the in-parameters in order, or by name as
// keywords; the result is None, the one out-parameter's value, or a tuple of them.
// withResult: (hresult, that result).
pybind11::object CallMethod(ComObject& object, const Face& face, const MethodDesc& method,
                            DISPID dispid, const pybind11::args& args,
                            const pybind11::kwargs& kwargs, bool withResult);

// A call made from C++ with variants: inputs in order of the in-parameters; outs receives the
// out-parameters in order (each to be cleared by the caller). The GIL is released meanwhile.
// dispid DISPID_UNKNOWN calls the method's member id from the type information.
HRESULT InvokeVariants(const Face& face, const MethodDesc& method, std::vector<VARIANT>& inputs,
                       std::vector<VARIANT>* outs, unsigned* argErr,
                       DISPID dispid = DISPID_UNKNOWN);

void InitObjects(pybind11::module_& m);

// Gives a wrapper type the collector's hooks, so a cycle through an event callback that holds
// its own object is found and broken.
void SetupGc(PyHeapTypeObject* heapType);

}  // namespace zpy
