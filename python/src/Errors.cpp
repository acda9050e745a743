// zorvan.ComError and the code look-ups of the module.
#include "python/src/Errors.h"

#include "host/CodeTable.h"

namespace py = pybind11;

namespace zpy {

namespace {

PyObject* g_comError = nullptr;  // the exception class, held for the life of the process

// Builds the exception by calling the class, hangs the details on the instance and leaves it as
// the pending Python error. It runs inside the translator, so the GIL is held.
void Raise(const ComFailure& f) {
    const zmhost::CodeInfo* info = zmhost::FindCode(f.hr);
    std::string message = f.where + " failed: " + CodeText(f.hr);
    // The message counts arguments from 1, the attribute from 0: argument 0 reads "(argument 1)".
    if (f.argument >= 0) message += " (argument " + std::to_string(f.argument + 1) + ")";
    py::object error = py::reinterpret_borrow<py::object>(g_comError)(message);
    // HRESULT is signed; without the cast 0x80004005 would reach Python as -2147467259 instead of
    // 2147500037.
    error.attr("hresult") = static_cast<std::uint32_t>(f.hr);
    error.attr("name") = info ? py::cast(info->name) : py::none();
    error.attr("meaning") = info ? py::cast(info->meaning) : py::none();
    error.attr("call") = f.where;
    error.attr("argument") = f.argument >= 0 ? py::cast(f.argument) : py::none();
    PyErr_SetObject(g_comError, error.ptr());
}

}  // namespace

HRESULT Check(HRESULT hr, const std::string& where, int argument) {
    // FAILED looks at the sign only, so S_FALSE and other success codes are returned for the
    // caller to judge.
    if (FAILED(hr)) throw ComFailure(hr, where, argument);
    return hr;
}

std::string CodeText(HRESULT hr) { return zmhost::CodeText(hr); }

void InitErrors(py::module_& m) {
    g_comError = PyErr_NewExceptionWithDoc(
        "zorvan.ComError",
        "A component call failed. hresult is its result code (an unsigned 32-bit value), name\n"
        "and meaning the code's name and meaning (None for a code the table does not know),\n"
        "call the method or runtime call that failed, argument the 0-based index of the\n"
        "argument at fault for a type mismatch or overflow (else None).",
        PyExc_Exception, nullptr);
    if (!g_comError) throw py::error_already_set();
    // The module takes a reference of its own, so g_comError stays valid even if the attribute is
    // deleted from the module.
    m.add_object("ComError", py::handle(g_comError));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Any other exception leaves the lambda again, and pybind11 offers it to the next
            // translator.
            if (p) std::rethrow_exception(p);
        } catch (const ComFailure& f) {
            Raise(f);
        }
    });
    m.def(
        "code_name",
        [](std::int64_t code) -> py::object {
            // Taking 64 bits and narrowing lets Python pass either form: -2147467259 and
            // 2147500037 give the same code.
            const zmhost::CodeInfo* info =
                zmhost::FindCode(static_cast<HRESULT>(static_cast<std::uint32_t>(code)));
            return info ? py::cast(info->name) : py::none();
        },
        py::arg("hresult"), "The name of a result code (None for a code the table does not know).");
    m.def(
        "code_text",
        [](std::int64_t code) {
            return CodeText(static_cast<HRESULT>(static_cast<std::uint32_t>(code)));
        },
        py::arg("hresult"),
        "A result code as text: '0xB1000003 (MEDIA_E_PICTURE: picture not made)'.");
}

}  // namespace zpy
