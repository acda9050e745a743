// The zorvan extension module: creating objects by ProgID or CLSID, the host's windows,
// registration, project files and the module-level helpers.
#include <dlfcn.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "host/Commands.h"
#include "host/HostSupport.h"
#include "host/Items.h"
#include "host/Project.h"
#include "platform/draw/LogFont.h"
#include "python/src/ComObject.h"
#include "python/src/Convert.h"
#include "python/src/Errors.h"
#include "runtime/Dispatch.h"
#include "runtime/HostServices.h"
#include "runtime/Registry.h"
#include "runtime/Text.h"

namespace py = pybind11;

namespace zpy {

namespace {

// Each thread that calls into the runtime is initialised once, on its first call.
void EnsureInitialized() {
    // Importing the module covers the importing thread only. Create and LoadProject call this
    // again because Python may run them on another thread, where the flag is still false.
    thread_local bool initialized = false;
    if (!initialized) {
        CoInitialize(nullptr);
        initialized = true;
    }
}

// Reads the name as a ProgID first and as a GUID second, then creates the object and wraps it.
// With an interface name, the wrapper's query method picks that interface.
py::object Create(py::object what, const std::string& iface) {
    EnsureInitialized();
    const std::string name = py::str(what).cast<std::string>();  // a uuid.UUID as its text
    const std::u16string wide = com::Utf8ToUtf16(name);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (hr != S_OK) {
        GUID g{};
        // If the name is no GUID either, the error raised carries the code of the ProgID look-up.
        if (!GuidFromPython(py::str(name), &g)) Check(hr, "CLSIDFromProgID('" + name + "')");
        clsid = g;
    }
    com::ComPtr<IUnknown> object;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void());
    // Only E_NOINTERFACE is worth a second try, as it means that just the requested interface was
    // missing. Any other failure goes straight to the check below, which serves both attempts.
    if (hr == E_NOINTERFACE)  // a class without dispatch is still an object
        hr =
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
    Check(hr, "CoCreateInstance('" + name + "')");
    if (iface.empty()) return ComObject::Wrap(object.get());
    return ComObject::Wrap(object.get()).attr("query")(iface);
}

// The folder libcomrt was loaded from: the build's lib/ or the installed module's libraries,
// where the media modules lie beside it.
std::string RuntimeFolder() {
    Dl_info info{};
    // dladdr reports which loaded library contains a given address, so the folder is found from
    // the running code and not from a setting. If that fails, the result is an empty string.
    if (!::dladdr(reinterpret_cast<void*>(&CoInitialize), &info) || !info.dli_fname)
        return std::string();
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

void Register(py::object prefix) {
    std::string libDir;
    if (prefix.is_none()) {
        libDir = RuntimeFolder();
    } else {
        // Going through str accepts a pathlib.Path as well as a string.
        const std::filesystem::path p(py::str(prefix).cast<std::string>());
        // For a prefix /opt/z this gives /opt/z/lib when that folder exists, and /opt/z itself
        // otherwise.
        libDir = std::filesystem::is_directory(p / "lib") ? (p / "lib").string() : p.string();
    }
    const int rc = zmhost::RunRegister({"--lib-dir", libDir});
    // Both caches are refreshed before the result is looked at, since a failed run may already
    // have changed part of the registry.
    TypeCatalogue::Get().Reload();
    com::DispatchForgetLibraries();
    if (rc != 0) throw py::value_error("registering the modules in " + libDir + " failed");
}

// The loaded modules whose DllCanUnloadNow says they are still in use (a live object or a
// server lock): each module the registry names, if it is loaded.
py::list ModulesInUse() {
    com::registry::Tree tree;
    Check(com::registry::Load(&tree), "reading the registry");
    // Several classes can name the same module; the set makes sure that it is asked and listed
    // once.
    std::set<std::string> paths;
    if (const com::registry::Key* classes = tree.root.Find("CLSID"))
        for (const std::string& clsid : classes->SubkeyNames())
            if (const com::registry::Key* server = classes->Find(clsid + "\\InprocServer32"))
                if (server->defaultValue && !server->defaultValue->empty())
                    paths.insert(*server->defaultValue);
    py::list inUse;
    for (const std::string& path : paths) {
        // RTLD_NOLOAD only finds a library that is already in the process, so asking never loads
        // one. A handle that is found still counts as a reference, which the dlclose at the end of
        // the loop gives back.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) continue;  // not loaded
        auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
        // A module that does not export the function cannot be asked and is left out of the list.
        if (canUnload && canUnload() != S_OK) inUse.append(path);
        ::dlclose(handle);
    }
    return inUse;
}

py::bytearray LogFont(int height, const std::string& face, int weight, bool italic, bool underline,
                      bool strikeout, int charset, int quality, int width) {
    // Zeroed first, so the fields not set below are 0 and the copied face name is followed by a
    // terminator.
    platform::LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfStrikeOut = strikeout;
    lf.lfCharSet = static_cast<std::uint8_t>(charset);
    lf.lfQuality = static_cast<std::uint8_t>(quality);
    // The limit counts UTF-8 bytes, not characters, and keeps one byte free for the terminator: 31
    // bytes fit, 32 are refused.
    if (face.size() >= sizeof lf.lfFaceName)
        throw py::value_error("logfont: a face name has at most 31 bytes");
    std::memcpy(lf.lfFaceName, face.data(), face.size());
    // Five 4-byte fields, eight single bytes and a 32-byte name make the 60 bytes. A bytearray
    // offers the buffer protocol, so ToVariant accepts it for an address parameter.
    return py::bytearray(reinterpret_cast<const char*>(&lf), sizeof lf);
}

py::list LoadProject(const std::string& path) {
    EnsureInitialized();
    zmhost::Project project;
    project.onEvent = [](const std::string&) {};
    std::vector<zmhost::LoadFailure> failures;
    std::string error;
    // A false result means that the project as a whole could not be read. Single items that fail
    // are collected in failures instead and appear in the list.
    if (!project.Load(path, &failures, &error)) throw py::value_error(path + ": " + error);
    py::object ns = py::module_::import("types").attr("SimpleNamespace");
    py::list items;
    std::size_t loaded = 0, failed = 0;
    const std::size_t total = project.Size() + failures.size();
    // Merges two sequences back into file order, with numbers counted from 1. With three loaded
    // items and one failure at index 2, the total is 4: number 1 is At(0), 2 is the failure, 3 is
    // At(1) and 4 is At(2). This relies on failures being sorted by index, as only the next one is
    // compared.
    for (std::size_t number = 1; number <= total; ++number) {
        if (failed < failures.size() && failures[failed].index == number) {
            const zmhost::LoadFailure& f = failures[failed++];
            // Carries the same attributes as a loaded item, so Python code can go through the list
            // without checking which kind it has. The result code's text is added only when there
            // is a code other than S_OK.
            items.append(ns(py::arg("kind") = zmhost::KindLabel(f.kind),
                            py::arg("object") = py::none(), py::arg("file") = py::none(),
                            py::arg("video_track") = zmhost::OnVideoTrack(f.kind),
                            py::arg("start") = f.start, py::arg("length") = f.length,
                            py::arg("edit_in") = 0.0, py::arg("edit_out") = 1.0,
                            py::arg("error") = f.Label() + ": " + f.what +
                                               (f.hr != S_OK ? ": " + CodeText(f.hr) : "")));
            continue;
        }
        const zmhost::Item& item = project.At(loaded++);
        items.append(ns(py::arg("kind") = zmhost::KindLabel(item.kind),
                        py::arg("object") = ComObject::Wrap(item.object.get()),
                        py::arg("file") = ComObject::Wrap(item.file.get()),
                        py::arg("video_track") = zmhost::OnVideoTrack(item.kind),
                        py::arg("start") = item.start, py::arg("length") = zmhost::PlayLength(item),
                        py::arg("edit_in") = item.editIn, py::arg("edit_out") = item.editOut,
                        py::arg("error") = py::none()));
    }
    return items;
}

}  // namespace

}  // namespace zpy

PYBIND11_MODULE(zorvan, m) {
    using namespace zpy;
    m.doc() =
        "The zorvansdk_media components from Python: every registered class, late-bound through\n"
        "its type library. The registry is $ZORVAN_REGISTRY, else the user's default file.";
    EnsureInitialized();
    // Sets the exception class that Raise needs before the module's functions are defined.
    InitErrors(m);
    InitObjects(m);

    m.def("create", &Create, py::arg("name"), py::arg("interface") = std::string(),
          "Creates an object of the class a ProgID ('Zorvansdk_media.TitleImage.1') or a CLSID\n"
          "string names; interface picks the interface whose methods come first.");
    m.def(
        "iid",
        [](const std::string& name) {
            auto desc = TypeCatalogue::Get().ByName(name);
            // An unknown name is a KeyError here, while interface_name answers None for an unknown
            // IID.
            if (!desc) throw py::key_error("no registered interface is named " + name);
            return MakeUuid(desc->iid);
        },
        py::arg("interface"), "The IID of a registered interface, as a uuid.UUID.");
    m.def(
        "interface_name",
        [](py::object guid) -> py::object {
            GUID g{};
            // Accepts a uuid.UUID or a string, with or without braces. Only a value that cannot be
            // read as a GUID raises.
            if (!GuidFromPython(guid, &g)) throw py::type_error("interface_name: not a GUID");
            auto desc = TypeCatalogue::Get().ByIid(g);
            return desc ? py::cast(desc->name) : py::none();
        },
        py::arg("iid"), "The name of a registered interface (None for an unknown IID).");
    m.def("register", &Register, py::arg("prefix") = py::none(),
          "Registers the media modules and the shared type library, found in PREFIX/lib (or\n"
          "the folder given), by default where this module's runtime was loaded from, into\n"
          "the registry in use.");
    m.def("modules_in_use", &ModulesInUse,
          "The paths of the loaded modules that still have live objects or server locks.");
    m.def("logfont", &LogFont, py::arg("height") = -40, py::arg("face") = "Arial",
          py::arg("weight") = 700, py::arg("italic") = false, py::arg("underline") = false,
          py::arg("strikeout") = false, py::arg("charset") = 1, py::arg("quality") = 4,
          py::arg("width") = 0,
          "A font description (the 60-byte LOGFONTA) for ITitleImage.CreateTitle's fontInfo.");
    m.def("load_project", &LoadProject, py::arg("path"),
          "The items of a zmhost project file, in order: each with kind, object, file (a\n"
          "video segment's video file), video_track, start, length, edit_in, edit_out, and\n"
          "error (None, or why the item could not be loaded: its object is then None).");

    m.def(
        "create_window", [] { return ZmCreateWindow(); },
        "A new window handle of the host services (0 when the window table is full).");
    // The comparison turns the service's integer result into a real Python bool.
    m.def(
        "destroy_window", [](std::uint32_t w) { return ZmDestroyWindow(w) != 0; },
        py::arg("window"), "Destroys a window; False for a handle that is not a live window.");
    m.def(
        "set_main_window",
        [](std::uint32_t w) {
            // The host is then given the value read back and not w, so both sides agree on the
            // window even when the handle was not accepted.
            ZmSetMainWindow(w);
            // The titles of projects loaded here are made compatible with it too.
            zmhost::SetHostMainWindow(ZmGetMainWindow());
        },
        py::arg("window"),
        "Names the host's main window, which titles are drawn compatible with (0 or a handle\n"
        "that is not a live window clears it).");
    m.def(
        "main_window", [] { return ZmGetMainWindow(); }, "The main window, 0 for none.");
    m.def(
        "reload_types",
        [] {
            // The catalogue and the dispatch code each hold type information, so they are
            // refreshed together, as Register does; otherwise one could go on using the old
            // libraries.
            TypeCatalogue::Get().Reload();
            com::DispatchForgetLibraries();
        },
        "Reads the registered type libraries again (after a registration elsewhere).");
}
