// zorvan.Object and zorvan.Method: wrapping interface pointers, finding methods by name across
// an object's interfaces, and the late-bound call.
#include "python/src/ComObject.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

#include "ZorvanMedia.h"
#include "python/src/AtomBuffer.h"
#include "python/src/Convert.h"
#include "python/src/Errors.h"
#include "python/src/EventSink.h"
#include "runtime/Text.h"
#include "runtime/TypeLib.h"
#include "runtime/TypeLibFormat.h"

namespace py = pybind11;

namespace zpy {

namespace {

constexpr LCID kLocale = 0x409;

std::string Qualified(const Face& face, const MethodDesc& method) {
    return face.desc->name + "." + method.name;
}

// The bytes a method reads through its void* or LONG_PTR argument, where the library says: a
// buffer passed there must hold at least that many, or the call would read past its end. A
// rule gives -1 for arguments with which the call would read outside any buffer (negative
// image dimensions).
struct BufferRule {
    const char* iface;
    const char* method;
    std::size_t param;  // index among the in-parameters
    // The bytes needed, from the call's in-arguments (and the object, for the audio format).
    std::function<long long(const std::vector<VARIANT>&, ComObject&)> needed;
};

// An argument as the callee will see it: the runtime's own coercion, so a number given as text
// or as a fraction is counted as the call counts it. 0 when it does not convert (the call then
// fails before it reads anything).
long long IntArg(const std::vector<VARIANT>& in, std::size_t i) {
    VARIANT v;
    VariantInit(&v);
    if (VariantChangeType(&v, &in[i], 0, VT_I4) != S_OK) return 0;
    return v.lVal;
}

double DoubleArg(const std::vector<VARIANT>& in, std::size_t i) {
    VARIANT v;
    VariantInit(&v);
    if (VariantChangeType(&v, &in[i], 0, VT_R8) != S_OK) return 0.0;
    return v.dblVal;
}

long long AudioBytes(const std::vector<VARIANT>& in, ComObject& object) {
    // avgBytesPerSec x seconds, as the audio atom sizes its buffer.
    const Face* face = object.FaceNamed("IMediaAtomAudio");
    const MethodDesc* getFormat = face ? face->desc->Find("GetFormat") : nullptr;
    if (!getFormat) return 0;
    std::vector<VARIANT> none, outs;
    if (InvokeVariants(*face, *getFormat, none, &outs, nullptr) != S_OK) return 0;
    const auto channels = static_cast<std::uint32_t>(outs[0].lVal);
    const auto rate = static_cast<std::uint32_t>(outs[1].lVal);
    const auto bits = static_cast<std::uint32_t>(outs[2].lVal);
    for (VARIANT& v : outs) VariantClear(&v);
    const std::uint32_t perSecond = channels * ((bits * rate) / 8);
    const double seconds = DoubleArg(in, 0);
    const double size = double(perSecond) * seconds;
    return size > 0 ? static_cast<long long>(size) : 0;
}

long long ImageBytes(const std::vector<VARIANT>& in, ComObject&) {
    const long long w = IntArg(in, 0), h = IntArg(in, 1), d = IntArg(in, 2);
    if (w < 0 || h < 0 || d < 0) return -1;
    const double bytes = double(w) * double(h) * double(d) / 8;  // no 64-bit overflow
    return bytes < 9e18 ? static_cast<long long>(bytes) : std::numeric_limits<long long>::max();
}

const BufferRule kBufferRules[] = {
    {"IMediaAtomImage", "CreateNewImage", 3, ImageBytes},
    {"IMediaAtomImage", "StretchCopyImage", 3, ImageBytes},
    {"IMediaAtomAudio", "CreateNewAudioSample", 1, AudioBytes},
    // The font description is a 60-byte LOGFONTA.
    {"ITitleImage", "CreateTitle", 1, [](const std::vector<VARIANT>&, ComObject&) { return 60LL; }},
};

void CheckBufferSize(ComObject& object, const Face& face, const MethodDesc& method,
                     const std::vector<VARIANT>& in, std::size_t param, Py_ssize_t bytes) {
    for (const BufferRule& rule : kBufferRules) {
        if (rule.param != param || !com::tlb::NamesEqual(rule.iface, face.desc->name) ||
            !com::tlb::NamesEqual(rule.method, method.name))
            continue;
        const long long needed = rule.needed(in, object);
        if (needed < 0)
            throw py::value_error(Qualified(face, method) +
                                  ": negative dimensions with a buffer to read");
        if (bytes < needed)
            throw py::value_error(Qualified(face, method) + ": argument " +
                                  std::to_string(param + 1) + " holds " + std::to_string(bytes) +
                                  " bytes; the call reads " + std::to_string(needed));
    }
}

// The in-argument index of the variant at rgvarg position at, for a type-mismatch report.
int InArgumentAt(const MethodDesc& method, unsigned at) {
    const std::size_t n = method.params.size();
    if (at >= n) return -1;
    const std::size_t p = n - 1 - at;
    int index = 0;
    for (std::size_t i = 0; i < p; ++i) index += !method.params[i].out;
    return method.params[p].out ? -1 : index;
}

}  // namespace

// ---- ComObject --------------------------------------------------------------------------------

ComObject::ComObject(com::ComPtr<IUnknown> identity, std::unique_ptr<Face> primary)
    : identity_(std::move(identity)) {
    if (primary) {
        primary_ = primary.get();
        faces_.push_back(std::move(primary));
    }
}

ComObject::~ComObject() { DisconnectAll(); }

void ComObject::DisconnectAll() noexcept {
    auto connections = std::move(connections_);
    for (auto& c : connections) c->Disconnect();
}

py::object ComObject::Wrap(IUnknown* object, const IID* primaryIid) {
    if (!object) return py::none();
    com::ComPtr<IUnknown> identity;
    Check(object->QueryInterface(IID_IUnknown, identity.put_void()), "QueryInterface(IUnknown)");
    auto primary = std::make_unique<Face>();
    if (primaryIid) {
        primary->desc = TypeCatalogue::Get().ByIid(*primaryIid);
        Check(object->QueryInterface(*primaryIid, primary->dispatch.put_void()),
              "QueryInterface(" + GuidString(*primaryIid) + ")");
    } else if (object->QueryInterface(IID_IDispatch, primary->dispatch.put_void()) == S_OK) {
        com::ComPtr<ITypeInfo> info;
        if (primary->dispatch->GetTypeInfo(0, kLocale, info.put()) == S_OK)
            primary->desc = TypeCatalogue::Get().FromTypeInfo(info.get());
    }
    if (!primary->desc || !primary->dispatch) primary.reset();

    com::ComPtr<IUnknown> atom;
    if (identity->QueryInterface(IID_IMediaAtom, atom.put_void()) == S_OK) {
        return py::cast(std::unique_ptr<ComObject>(
            std::make_unique<AtomObject>(std::move(identity), std::move(primary))));
    }
    return py::cast(std::make_unique<ComObject>(std::move(identity), std::move(primary)));
}

const Face* ComObject::FaceFor(const std::shared_ptr<const InterfaceDesc>& desc) {
    if (!desc || !desc->dual) return nullptr;
    for (const auto& f : faces_)
        if (f->desc->iid == desc->iid) return f.get();
    auto face = std::make_unique<Face>();
    face->desc = desc;
    if (identity_->QueryInterface(desc->iid, face->dispatch.put_void()) != S_OK || !face->dispatch)
        return nullptr;
    faces_.push_back(std::move(face));
    return faces_.back().get();
}

const Face* ComObject::FaceNamed(std::string_view name) {
    return FaceFor(TypeCatalogue::Get().ByName(name));
}

const std::deque<std::unique_ptr<Face>>& ComObject::Faces() {
    if (!allFaces_) {
        allFaces_ = true;
        for (const auto& desc : TypeCatalogue::Get().Interfaces()) FaceFor(desc);
    }
    return faces_;
}

const Face* ComObject::FindMethod(std::string_view name, const MethodDesc** method) {
    if (primary_)
        if ((*method = primary_->desc->Find(name))) return primary_;
    for (const auto& f : Faces())
        if ((*method = f->desc->Find(name))) return f.get();
    *method = nullptr;
    return nullptr;
}

std::string ComObject::Describe() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(identity_.get()));
    std::string what = primary_ ? primary_->desc->name : std::string("IUnknown");
    return "<zorvan.Object " + what + " at " + address + ">";
}

// ---- calls ------------------------------------------------------------------------------------

HRESULT InvokeVariants(const Face& face, const MethodDesc& method, std::vector<VARIANT>& inputs,
                       std::vector<VARIANT>* outs, unsigned* argErr, DISPID dispid) {
    const std::size_t n = method.params.size();
    std::vector<VARIANT> rgvarg(n);
    std::vector<VARIANT> outValues(n - inputs.size());
    std::size_t in = 0, out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        VARIANT& slot = rgvarg[n - 1 - i];  // dispatch takes the arguments in reverse order
        if (method.params[i].out) {
            VariantInit(&outValues[out]);
            VariantInit(&slot);
            slot.vt = VT_BYREF | VT_VARIANT;
            slot.pvarVal = &outValues[out++];
        } else {
            slot = inputs[in++];
        }
    }
    DISPPARAMS params{n ? rgvarg.data() : nullptr, nullptr, static_cast<unsigned>(n), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    unsigned error = 0;
    HRESULT hr;
    {
        py::gil_scoped_release release;
        hr = face.dispatch->Invoke(dispid == DISPID_UNKNOWN ? method.memid : dispid, IID_NULL,
                                   kLocale, DISPATCH_METHOD, &params, &result, &excep, &error);
    }
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (argErr) *argErr = error;
    if (outs)
        *outs = std::move(outValues);
    else
        for (VARIANT& v : outValues) VariantClear(&v);
    return hr;
}

py::object CallMethod(ComObject& object, const Face& face, const MethodDesc& method, DISPID dispid,
                      const py::args& args, const py::kwargs& kwargs, bool withResult) {
    const std::size_t inCount = method.InCount();
    // Keyword arguments are in-parameters by name (as the type library names them, in any
    // case), after the positional ones.
    std::vector<py::object> given;
    for (py::handle a : args) given.push_back(py::reinterpret_borrow<py::object>(a));
    if (kwargs.size() > 0) {
        given.resize(std::max(given.size(), inCount));
        for (const auto& [key, value] : kwargs) {
            const std::string name = py::str(key);
            std::size_t index = 0;
            bool found = false;
            for (const ParamDesc& p : method.params) {
                if (p.out) continue;
                if ((found = com::tlb::NamesEqual(p.name, name))) break;
                ++index;
            }
            if (!found)
                throw py::type_error(Qualified(face, method) + " has no in-parameter '" + name +
                                     "'");
            if (given[index])
                throw py::type_error(Qualified(face, method) + ": '" + name + "' is given twice");
            given[index] = py::reinterpret_borrow<py::object>(value);
        }
    }
    const bool complete =
        std::all_of(given.begin(), given.end(), [](const py::object& o) { return bool(o); });
    if (given.size() != inCount || !complete) {
        std::string names;
        for (const ParamDesc& p : method.params)
            if (!p.out) names += (names.empty() ? "" : ", ") + p.name;
        throw py::type_error(Qualified(face, method) + " takes " + std::to_string(inCount) +
                             " argument" + (inCount == 1 ? "" : "s") +
                             (names.empty() ? "" : " (" + names + ")") + ", " +
                             std::to_string(args.size() + kwargs.size()) + " given");
    }
    CallKeep keep;
    std::vector<VARIANT> inputs;
    std::vector<std::pair<std::size_t, Py_ssize_t>> buffers;  // in-index, bytes
    auto clearInputs = [&] {
        for (VARIANT& v : inputs) VariantClear(&v);
    };
    try {
        std::size_t k = 0;
        for (const ParamDesc& p : method.params) {
            if (p.out) continue;
            Py_ssize_t bytes = -1;
            try {
                inputs.push_back(ToVariant(given[k], p, keep, &bytes));
            } catch (py::type_error& e) {
                throw py::type_error(Qualified(face, method) + ": argument " +
                                     std::to_string(k + 1) + ": " + e.what());
            }
            if (bytes >= 0) buffers.emplace_back(k, bytes);
            ++k;
        }
        for (const auto& [index, bytes] : buffers)
            CheckBufferSize(object, face, method, inputs, index, bytes);
    } catch (...) {
        clearInputs();
        throw;
    }

    std::vector<VARIANT> outs;
    unsigned argErr = 0;
    const HRESULT hr = InvokeVariants(face, method, inputs, &outs, &argErr, dispid);
    clearInputs();
    auto clearOuts = [&] {
        for (VARIANT& v : outs) VariantClear(&v);
    };
    if (FAILED(hr)) {
        clearOuts();
        const bool argFault = hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW;
        throw ComFailure(hr, Qualified(face, method), argFault ? InArgumentAt(method, argErr) : -1);
    }
    py::object value;
    try {
        std::vector<py::object> values;
        std::size_t o = 0;
        for (const ParamDesc& p : method.params)
            if (p.out) values.push_back(FromVariant(outs[o++], &p));
        clearOuts();
        if (values.empty())
            value = py::none();
        else if (values.size() == 1)
            value = values[0];
        else {
            py::tuple t(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) t[i] = values[i];
            value = t;
        }
    } catch (...) {
        clearOuts();
        throw;
    }
    if (withResult) return py::make_tuple(static_cast<std::uint32_t>(hr), value);
    return value;
}

// ---- Python classes ---------------------------------------------------------------------------

namespace {

ComObject* Peek(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    auto vh = inst->get_value_and_holder(nullptr, false);
    if (!vh || !vh.holder_constructed()) return nullptr;
    return vh.value_ptr<ComObject>();
}

int Traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (ComObject* object = Peek(self))
        for (const auto& c : object->Connections())
            if (int r = c->Traverse(visit, arg)) return r;
    return 0;
}

int Clear(PyObject* self) {
    if (ComObject* object = Peek(self)) object->DisconnectAll();
    return 0;
}

py::list MethodNames(ComObject& o) {
    py::list names;
    for (const auto& f : o.Faces()) {
        names.append(f->desc->name);
        for (const MethodDesc& m : f->desc->methods) names.append(m.name);
    }
    return names;
}

}  // namespace

void SetupGc(PyHeapTypeObject* heapType) {
    PyTypeObject* type = &heapType->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = Traverse;
    type->tp_clear = Clear;
}

void InitObjects(py::module_& m) {
    py::class_<BoundMethod>(m, "Method",
                            "A method of an object, bound to the interface that has it.")
        .def("__call__",
             [](BoundMethod& b, const py::args& args, const py::kwargs& kwargs) {
                 return CallMethod(b.self.cast<ComObject&>(), *b.face, *b.method, b.dispid, args,
                                   kwargs, false);
             })
        .def(
            "with_result",
            [](BoundMethod& b, const py::args& args, const py::kwargs& kwargs) {
                return CallMethod(b.self.cast<ComObject&>(), *b.face, *b.method, b.dispid, args,
                                  kwargs, true);
            },
            "Calls the method and returns (hresult, result): the method's own success code "
            "(S_OK 0 or S_FALSE 1) with what the call returns.")
        .def_property_readonly("interface", [](BoundMethod& b) { return b.face->desc->name; })
        .def_property_readonly("name", [](BoundMethod& b) { return b.method->name; })
        .def_property_readonly("dispid", [](BoundMethod& b) { return b.dispid; })
        .def_property_readonly("signature", [](BoundMethod& b) { return b.method->Signature(); })
        .def("__repr__", [](BoundMethod& b) {
            return "<zorvan method " + b.face->desc->name + "." + b.method->Signature() + ">";
        });

    auto cls = py::class_<ComObject>(
        m, "Object",
        "A component object, called late-bound by method name. Methods are looked up in its\n"
        "dispatch interface first, then in every registered dual interface it answers; an\n"
        "interface name as attribute (obj.IMediaAtom) gives the object seen through that\n"
        "interface. Out-parameters are returned: one as the value, several as a tuple.",
        py::custom_type_setup(SetupGc));
    cls.def("__getattr__",
            [](py::object self, const std::string& name) -> py::object {
                ComObject& o = self.cast<ComObject&>();
                if (name.size() > 1 && name[0] == '_' && name[1] == '_')
                    throw py::attribute_error(name);
                const MethodDesc* method = nullptr;
                if (const Face* face = o.FindMethod(name, &method)) {
                    // The member id comes from the object's own dispatch, as a dispatch
                    // client gets it.
                    std::u16string wide = com::Utf8ToUtf16(method->name);
                    LPOLESTR names[] = {wide.data()};
                    DISPID dispid = DISPID_UNKNOWN;
                    Check(face->dispatch->GetIDsOfNames(IID_NULL, names, 1, kLocale, &dispid),
                          face->desc->name + ".GetIDsOfNames('" + method->name + "')");
                    return py::cast(BoundMethod{self, face, method, dispid});
                }
                if (auto desc = TypeCatalogue::Get().ByName(name); desc && desc->dual) {
                    if (o.FaceFor(desc)) return ComObject::Wrap(o.Identity(), &desc->iid);
                }
                if (o.Faces().empty())
                    throw py::attribute_error(
                        "'" + name +
                        "': no registered type library describes this object (a picture, or the "
                        "libraries are not registered: zorvan.register() or zmhost register)");
                throw py::attribute_error("the object has no method or interface '" + name + "'");
            })
        .def(
            "query",
            [](ComObject& o, const std::string& name) {
                auto desc = TypeCatalogue::Get().ByName(name);
                if (!desc) {
                    GUID iid{};
                    if (GuidFromPython(py::str(name), &iid)) desc = TypeCatalogue::Get().ByIid(iid);
                }
                if (!desc || !desc->dual) throw ComFailure(E_NOINTERFACE, "query('" + name + "')");
                if (!o.FaceFor(desc)) throw ComFailure(E_NOINTERFACE, "query('" + name + "')");
                return ComObject::Wrap(o.Identity(), &desc->iid);
            },
            py::arg("interface"),
            "The object seen through the named interface (or IID): its methods come first.")
        .def(
            "interfaces",
            [](ComObject& o) {
                py::list names;
                for (const auto& f : o.Faces()) names.append(f->desc->name);
                return names;
            },
            "The names of the registered interfaces the object answers, its primary one first.")
        .def_property_readonly("interface",
                               [](ComObject& o) -> py::object {
                                   if (!o.Primary()) return py::none();
                                   return py::cast(o.Primary()->desc->name);
                               })
        .def("__dir__", MethodNames)
        .def("__eq__",
             [](ComObject& a, py::object b) {
                 return py::isinstance<ComObject>(b) &&
                        a.Identity() == b.cast<ComObject&>().Identity();
             })
        .def("__hash__", [](ComObject& o) { return std::hash<const void*>()(o.Identity()); })
        .def("__repr__", [](py::object self) {
            // "<zorvan.Atom IMediaAtomImage at 0x...>"
            std::string text = self.cast<ComObject&>().Describe();
            const std::string kind = py::str(py::type::of(self).attr("__name__"));
            return text.replace(text.find("Object"), 6, kind);
        });
    DefineEventMethods(m, cls);
    DefineAtomClass(m, cls);
}

}  // namespace zpy
