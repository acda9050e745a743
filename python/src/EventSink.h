// Event sinks for Python: a C++ object answering an event interface (a dispinterface, which the
// connection points call through IDispatch::Invoke) that calls a Python callable, or the
// methods of a Python object named like the events, with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "python/src/TypeCatalogue.h"
#include "runtime/ComPtr.h"

namespace zpy {

class ComObject;
class Sink;

// One advised sink on one connection point. Disconnect unadvises (once); the object that made
// it disconnects it when it goes.
class Connection {
public:
    Connection(com::ComPtr<IConnectionPoint> point, Sink* sink, DWORD cookie,
               std::shared_ptr<const InterfaceDesc> events, std::string member);
    ~Connection();
    void Disconnect() noexcept;
    bool Connected() const noexcept { return cookie_ != 0; }
    const InterfaceDesc& Events() const noexcept { return *events_; }
    const std::string& Member() const noexcept { return member_; }
    int Traverse(visitproc visit, void* arg) const;

private:
    com::ComPtr<IConnectionPoint> point_;
    Sink* sink_;  // counted
    DWORD cookie_;
    std::shared_ptr<const InterfaceDesc> events_;
    std::string member_;  // "" for a sink calling an events object's methods
};

void DefineEventMethods(pybind11::module_& m, pybind11::class_<ComObject>& cls);

}  // namespace zpy
