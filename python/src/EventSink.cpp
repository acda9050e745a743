// The sink object, its connections and the Object methods advise, connect and unadvise.
#include "python/src/EventSink.h"

#include <atomic>

#include "python/src/ComObject.h"
#include "python/src/Convert.h"
#include "python/src/Errors.h"
#include "runtime/Text.h"
#include "runtime/TypeLibFormat.h"

namespace py = pybind11;

namespace zpy {

// The sink: answers IUnknown, IDispatch and its event interface. With a member id it calls its
// target for that event alone; without one (DISPID_UNKNOWN) it calls the target's method named
// like each event, when the target has one.
class Sink final : public IDispatch {
public:
    // The count starts at 0, so whoever creates a sink must AddRef it before handing it out;
    // otherwise the first AddRef and Release pair by a receiver would delete it.
    Sink(const IID& iid, std::shared_ptr<const InterfaceDesc> events, py::object target,
         DISPID member)
        : iid_(iid), events_(std::move(events)), target_(std::move(target)), member_(member) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        // The event interface is answered with the same IDispatch pointer, because a dispinterface
        // has no methods of its own in the vtable: its events arrive through Invoke.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs_; }
    ULONG Release() noexcept override {
        // The new count is kept in a local, since refs_ may not be read once the object is
        // deleted.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(unsigned int* count) noexcept override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned int, LCID, ITypeInfo** info) noexcept override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, unsigned int count, LCID,
                          DISPID* ids) noexcept override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        // Every id is set before the look-up, so none is left undefined on failure. Only the first
        // name is resolved, as the event. Further names would be parameter names, so a call with
        // them reports DISP_E_UNKNOWNNAME although ids[0] is filled.
        for (unsigned i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        const MethodDesc* m = events_->Find(com::Utf16ToUtf8(names[0]));
        if (!m) return DISP_E_UNKNOWNNAME;
        ids[0] = m->memid;
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    // Runs on whatever thread the source fires from. Events that are filtered out, unhandled or
    // end in a Python exception still return S_OK, so the source sees a failure only for an id the
    // event interface does not have.
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   unsigned int*) noexcept override {
        if (member_ != DISPID_UNKNOWN && dispid != member_) return S_OK;
        const MethodDesc* m = events_->FindId(dispid);
        if (!m) return DISP_E_MEMBERNOTFOUND;
        // Asked before taking the GIL, which cannot be acquired once the interpreter is finalized.
        if (!Py_IsInitialized()) return S_OK;
        py::gil_scoped_acquire gil;
        if (!target_) return S_OK;  // cleared by the collector
        try {
            // call holds a reference of its own. The callback may disconnect its own connection,
            // which empties target_ through Drop while the call is still running.
            py::object call = member_ != DISPID_UNKNOWN
                                  ? target_
                                  : py::getattr(target_, m->name.c_str(), py::none());
            if (call.is_none()) return S_OK;
            const unsigned n = params ? params->cArgs : 0;
            py::tuple args(n);
            // With three arguments, rgvarg[2] is the first and rgvarg[0] the last. An argument
            // beyond the declared parameters is converted without a type.
            for (unsigned i = 0; i < n; ++i)  // the variants come in reverse order
                args[i] = FromVariant(params->rgvarg[n - 1 - i],
                                      i < m->params.size() ? &m->params[i] : nullptr);
            call(*args);
        } catch (py::error_already_set& e) {
            // An exception cannot cross the connection point: it is reported as unraisable.
            e.discard_as_unraisable(py::str(events_->name + "." + m->name));
        } catch (const std::exception& e) {
            // Also reached when FromVariant refuses an argument's type; the callback is then not
            // called at all.
            PyErr_SetString(PyExc_RuntimeError, e.what());
            PyErr_WriteUnraisable(nullptr);
        }
        return S_OK;
    }

    int Traverse(visitproc visit, void* arg) const {
        // Py_VISIT uses the names visit and arg, and returns from this method at once if the
        // visitor gives a nonzero result.
        Py_VISIT(target_.ptr());
        return 0;
    }
    // Lets go of the target once the sink is disconnected (with the GIL held), so a callback
    // that holds its own connection is no cycle.
    void Drop() noexcept { target_ = py::object(); }

private:
    // Private, so that a sink can go only through Release. The last Release may come from a thread
    // without the GIL, so it is taken here, but only if there is still a Python object to let go.
    ~Sink() {
        if (!target_) return;
        if (!Py_IsInitialized()) {
            target_.release();  // the interpreter is gone: nothing to release it to
            return;
        }
        py::gil_scoped_acquire gil;
        target_ = py::object();
    }

    std::atomic<ULONG> refs_{0};
    IID iid_;
    std::shared_ptr<const InterfaceDesc> events_;
    py::object target_;
    DISPID member_;
};

Connection::Connection(com::ComPtr<IConnectionPoint> point, Sink* sink, DWORD cookie,
                       std::shared_ptr<const InterfaceDesc> events, std::string member)
    : point_(std::move(point)),
      sink_(sink),
      cookie_(cookie),
      events_(std::move(events)),
      member_(std::move(member)) {
    // This reference is separate from the one the connection point takes in Advise, so sink_ stays
    // valid for Drop after Unadvise.
    sink_->AddRef();
}

Connection::~Connection() {
    // Disconnecting comes first because it still uses the sink, which the Release after it may
    // delete.
    Disconnect();
    sink_->Release();
}

// A cookie of 0 marks the connection as disconnected, which makes repeated calls harmless and is
// what Connected reports.
void Connection::Disconnect() noexcept {
    if (cookie_ == 0) return;
    const DWORD cookie = cookie_;
    // Cleared before Unadvise, which runs the source's code: if that leads back here, the second
    // call returns at once and the cookie is not used twice.
    cookie_ = 0;
    point_->Unadvise(cookie);
    point_.reset();  // the point holds its object alive
    sink_->Drop();
}

int Connection::Traverse(visitproc visit, void* arg) const {
    // After disconnecting, the sink has dropped its target, so there is nothing left to show the
    // garbage collector.
    return cookie_ ? sink_->Traverse(visit, arg) : 0;
}

namespace {

struct Target {
    com::ComPtr<IConnectionPoint> point;
    IID iid{};
    std::shared_ptr<const InterfaceDesc> events;
    const MethodDesc* member = nullptr;
};

// The object's connection points in its own order, with their event interfaces.
std::vector<Target> Points(ComObject& o) {
    com::ComPtr<IConnectionPointContainer> container;
    // An object that sends no events at all fails here, and Python sees ComError and not the
    // "sends no event" ValueError.
    Check(o.Identity()->QueryInterface(IID_IConnectionPointContainer, container.put_void()),
          "QueryInterface(IConnectionPointContainer)");
    com::ComPtr<IEnumConnectionPoints> points;
    Check(container->EnumConnectionPoints(points.put()), "EnumConnectionPoints");
    std::vector<Target> out;
    for (;;) {
        IConnectionPoint* cp = nullptr;
        ULONG fetched = 0;
        // Anything but exactly one fetched point ends the loop, whether it is the normal end or an
        // error; the points found so far are kept.
        if (points->Next(1, &cp, &fetched) != S_OK || fetched != 1 || !cp) break;
        Target t;
        // Next returns a counted pointer. It goes into its holder before the checks below, so the
        // continue does not leak it.
        t.point = com::ComPtr<IConnectionPoint>::Adopt(cp);
        if (cp->GetConnectionInterface(&t.iid) != S_OK) continue;
        t.events = TypeCatalogue::Get().ByIid(t.iid);
        // A point whose interface the catalogue does not know is left out, since its events could
        // be neither named nor have their arguments typed.
        if (t.events) out.push_back(std::move(t));
    }
    return out;
}

std::string EventNames(const std::vector<Target>& points) {
    std::string names;
    for (const Target& t : points)
        for (const MethodDesc& m : t.events->methods)
            names += (names.empty() ? "" : ", ") + t.events->name + "." + m.name;
    return names.empty() ? "none" : names;
}

// Follows the sink's count: 0 when created, 1 after AddRef, then one more each for the connection
// point and the Connection. Dropping the local reference leaves those two.
std::shared_ptr<Connection> Advise(ComObject& o, Target& t, py::object target, DISPID member) {
    Sink* sink = new Sink(t.iid, t.events, std::move(target), member);
    sink->AddRef();
    DWORD cookie = 0;
    const HRESULT hr = t.point->Advise(sink, &cookie);
    // Success codes other than S_OK count as failure too. Releasing the local reference then
    // deletes the sink, unless the point kept one.
    if (hr != S_OK) {
        sink->Release();
        throw ComFailure(hr, t.events->name + " IConnectionPoint.Advise");
    }
    auto c = std::make_shared<Connection>(t.point, sink, cookie, t.events,
                                          t.member ? t.member->name : std::string());
    sink->Release();  // the connection holds it now
    auto& list = o.Connections();
    // Connections that ended by themselves are swept out whenever a new one is added. One that
    // Python still holds lives on through its shared pointer.
    std::erase_if(list, [](const std::shared_ptr<Connection>& old) { return !old->Connected(); });
    list.push_back(c);
    return c;
}

}  // namespace

void DefineEventMethods(py::module_& m, py::class_<ComObject>& cls) {
    py::class_<Connection, std::shared_ptr<Connection>>(
        m, "Connection", "One event sink advised on one of an object's connection points.")
        .def("disconnect", &Connection::Disconnect, "Unadvises the sink (once).")
        .def_property_readonly("connected", &Connection::Connected)
        .def_property_readonly("interface", [](const Connection& c) { return c.Events().name; })
        .def_property_readonly("event", [](const Connection& c) -> py::object {
            if (c.Member().empty()) return py::none();
            return py::cast(c.Member());
        });

    cls.def(
           "advise",
           [](ComObject& o, const std::string& name, py::object callback) {
               if (!PyCallable_Check(callback.ptr()))
                   throw py::type_error("advise: the callback is not callable");
               // Without a dot the whole name is the event and iface stays empty, which matches
               // every interface. '_IEditObjectEvents.RequestRelease' splits at the first dot into
               // interface and event.
               std::string iface, member = name;
               if (const auto dot = name.find('.'); dot != std::string::npos) {
                   iface = name.substr(0, dot);
                   member = name.substr(dot + 1);
               }
               auto points = Points(o);
               for (Target& t : points) {
                   if (!iface.empty() && !com::tlb::NamesEqual(iface, t.events->name)) continue;
                   // The assignment is intended: it keeps the event found, so that Advise can take
                   // the connection's name from it, and null moves on to the next point.
                   if ((t.member = t.events->Find(member)))
                       return Advise(o, t, std::move(callback), t.member->memid);
               }
               throw py::value_error("the object sends no event '" + name +
                                     "'; its events: " + EventNames(points));
           },
           py::arg("event"), py::arg("callback"),
           "Calls callback(*args) when the object sends the event ('RequestRelease', or\n"
           "'_IEditObjectEvents.RequestRelease' to pick the event interface; unqualified, the\n"
           "first of the object's event interfaces that has it). Returns the Connection.")
        .def(
            "connect",
            [](ComObject& o, py::object events, const std::string& iface) {
                auto points = Points(o);
                for (Target& t : points) {
                    if (!iface.empty() && !com::tlb::NamesEqual(iface, t.events->name)) continue;
                    // One matching method is enough to choose the interface; Invoke looks the
                    // others up by name as events arrive. The member stays null, so the
                    // connection's event property is None.
                    for (const MethodDesc& m : t.events->methods)
                        if (py::hasattr(events, m.name.c_str()))
                            return Advise(o, t, std::move(events), DISPID_UNKNOWN);
                }
                throw py::value_error("the events object has no method for any event of " +
                                      (iface.empty() ? std::string("the object") : iface) +
                                      "; its events: " + EventNames(points));
            },
            py::arg("events"), py::arg("interface") = std::string(),
            "Connects an object whose methods are named like events (def RequestRelease(self,\n"
            "obj)) to the first event interface it handles (or the one named). Returns the\n"
            "Connection.")
        .def(
            "unadvise",
            [](ComObject& o, const std::shared_ptr<Connection>& c) {
                auto& list = o.Connections();
                for (auto it = list.begin(); it != list.end(); ++it)
                    if (*it == c) {
                        // Removed from the list before Unadvise runs, as that may call back and
                        // change the list while the iterator is in use. The argument c keeps the
                        // connection alive meanwhile.
                        list.erase(it);
                        c->Disconnect();
                        return;
                    }
                throw py::value_error("the connection was not made through this object");
            },
            py::arg("connection"), "Disconnects a connection advise or connect made.");
}

}  // namespace zpy
