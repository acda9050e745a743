// zmhost register / unregister: runs the modules' own registration entry points and registers
// the shared type library, against the class registry.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/CodeTable.h"
#include "host/Commands.h"
#include "runtime/Com.h"
#include "runtime/ComPtr.h"
#include "runtime/Registry.h"
#include "runtime/Text.h"
#include "runtime/TypeLib.h"

namespace zmhost {

namespace {

namespace fs = std::filesystem;

// Adds the media module, the reader module and the shared type library to the class registry, or
// removes them. Both commands go through Run, which parses the options, settles the three paths
// and checks that the required files exist before it changes anything. Modules are loaded and
// register themselves through their exported entry points, while the type library is handled here
// with the type library calls. The steps run in order, reversed for unregister, and the first
// failure ends the command with status 1, leaving the earlier steps done.
const char kRegisterUsage[] =
    "usage: zmhost register [--lib-dir DIR] [--media FILE] [--reader FILE] [--shared-tlb FILE]\n"
    "                       [--registry FILE]\n"
    "\n"
    "Registers the media module, the media reader module (when present) and the shared type\n"
    "library. By default they are found in the zmhost binary's ../lib folder; the registry is\n"
    "$ZORVAN_REGISTRY, else $XDG_DATA_HOME/zorvan/registry.reg.\n";

const char kUnregisterUsage[] =
    "usage: zmhost unregister [--lib-dir DIR] [--media FILE] [--reader FILE] [--shared-tlb FILE]\n"
    "                         [--registry FILE]\n"
    "\n"
    "Removes the registration of the same modules and type libraries as register. The CLSID\n"
    "key itself and other classes' entries stay.\n";

// The paths are optional so that Run can tell a file the user named, which must exist, from a
// default one, which may be absent.
struct Options {
    std::string libDir;
    std::optional<std::string> media, reader, sharedTlb;
};

// Parses the options common to register and unregister; false after printing an error.
bool ParseOptions(const char* command, const Args& args, Options* o) {
    // Set before the loop so that --lib-dir can replace it. The default file names are joined to
    // it only after parsing, so the order of the options does not matter.
    o->libDir = DefaultLibDir();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it, so that the loop does
        // not read the value as an option. The value is taken as it stands, even if it starts with
        // a dash.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "zmhost %s: %s needs a value\n", command, a.c_str());
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--lib-dir") {
            if (!value(&o->libDir)) return false;
        } else if (a == "--media") {
            if (!value(&v)) return false;
            o->media = v;
        } else if (a == "--reader") {
            if (!value(&v)) return false;
            o->reader = v;
        } else if (a == "--shared-tlb") {
            if (!value(&v)) return false;
            o->sharedTlb = v;
        } else if (a == "--registry") {
            // The choice of registry travels through the process environment, so it must be set
            // before the first registry call; that holds because the steps run only after parsing
            // has succeeded.
            if (!value(&v)) return false;
            ::setenv("ZORVAN_REGISTRY", v.c_str(), 1);
        } else {
            std::fprintf(stderr, "zmhost %s: unknown argument '%s' (see --help)\n", command,
                         a.c_str());
            return false;
        }
    }
    return true;
}

void ReportFailure(const char* command, const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "zmhost %s: %s: failed with %s", command, what.c_str(),
                 CodeText(hr).c_str());
    // Adds the registry's own message when there is one, since the code alone may not say which
    // file or key was at fault.
    const std::string& message = com::registry::LastErrorMessage();
    if (!message.empty()) std::fprintf(stderr, ": %s", message.c_str());
    std::fputc('\n', stderr);
}

// Loads a module and runs its DllRegisterServer or DllUnregisterServer.
bool RunModuleEntry(const char* command, const std::string& path, bool registering) {
    // RTLD_NOW makes an unresolved symbol fail here, before the module has written anything,
    // instead of halfway through its registration. RTLD_LOCAL keeps one module's symbols from
    // satisfying another's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zmhost %s: %s: cannot load: %s\n", command, path.c_str(),
                     ::dlerror());
        return false;
    }
    const char* entryName = registering ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, entryName));
    // Stays false unless the entry point succeeds. The branches do not return, so the handle is
    // closed on every path once the module has loaded.
    bool ok = false;
    if (!entry) {
        std::fprintf(stderr, "zmhost %s: %s: the module has no %s\n", command, path.c_str(),
                     entryName);
    } else if (const HRESULT hr = entry(); FAILED(hr)) {
        ReportFailure(command, path, hr);
    } else {
        std::printf("%s %s\n", registering ? "registered" : "unregistered", path.c_str());
        ok = true;
    }
    ::dlclose(handle);
    return ok;
}

// The shared type library is a file of its own, registered apart from any module under its
// full path.
bool RunSharedTypeLib(const char* command, const std::string& path, bool registering) {
    std::error_code ec;
    // Gives an absolute path with symbolic links resolved, because this path is stored in the
    // registry and must not depend on the current folder. When it cannot be resolved, the plain
    // absolute path is used.
    fs::path full = fs::canonical(path, ec);
    if (ec) full = fs::absolute(path);
    const std::u16string wide = com::Utf8ToUtf16(full.string());
    com::ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(wide.c_str(), lib.put());
    if (hr == S_OK && registering) {
        hr = RegisterTypeLib(lib.get(), wide.c_str(), nullptr);
    } else if (hr == S_OK) {
        // The attributes belong to the library and must be handed back, so they are copied first
        // and the copy supplies the identity to remove: GUID, version, locale and platform.
        TLIBATTR* attr = nullptr;
        lib->GetLibAttr(&attr);
        const TLIBATTR a = *attr;
        lib->ReleaseTLibAttr(attr);
        hr = UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, SYS_LINUX64);
        // This makes a repeated unregister succeed.
        if (hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;  // nothing to remove
    }
    // Any code but S_OK is a failure here, whereas a module's entry point fails only on codes that
    // FAILED accepts.
    if (hr != S_OK) {
        ReportFailure(command, path, hr);
        return false;
    }
    std::printf("%s %s\n", registering ? "registered" : "unregistered", path.c_str());
    return true;
}

int Run(const char* command, const Args& args, bool registering) {
    Options o;
    if (!ParseOptions(command, args, &o)) return 2;
    // A named path is used as given and is not joined to the library folder: --lib-dir /a with
    // --media b.so looks for b.so in the current folder.
    const std::string media = o.media.value_or(o.libDir + "/libzorvansdk_media.so");
    const std::string reader = o.reader.value_or(o.libDir + "/libzorvan_reader.so");
    const std::string sharedTlb = o.sharedTlb.value_or(o.libDir + "/zorvanshared.tlb");
    // The media module is required; the reader and the shared library are registered when
    // they were built, or when named explicitly.
    struct Step {
        std::string path;
        bool required;
        bool isTypeLib;
    };
    std::vector<Step> steps = {{media, true, false},
                               {reader, o.reader.has_value(), false},
                               {sharedTlb, o.sharedTlb.has_value(), true}};
    // Removal undoes the steps from last to first: type library, reader, then media module.
    if (!registering) std::reverse(steps.begin(), steps.end());
    // Every file named must be there before anything is changed.
    std::vector<Step> present;
    // An absent default reader or type library is skipped without a message, while a missing
    // required file stops the command with nothing changed.
    for (const Step& s : steps) {
        std::error_code ec;
        if (fs::is_regular_file(s.path, ec)) {
            present.push_back(s);
        } else if (s.required) {
            std::fprintf(stderr, "zmhost %s: %s: no such file\n", command, s.path.c_str());
            return 1;
        }
    }
    for (const Step& s : present) {
        const bool ok = s.isTypeLib ? RunSharedTypeLib(command, s.path, registering)
                                    : RunModuleEntry(command, s.path, registering);
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace

// Follows the running binary's link, so the folder does not depend on how the command was started:
// /opt/zm/bin/zmhost gives /opt/zm/lib. If the link cannot be read, the result is lib under the
// current folder.
std::string DefaultLibDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "lib";
    return (exe.parent_path() / ".." / "lib").lexically_normal().string();
}

int RunRegister(const Args& args) { return Run("register", args, true); }
int RunUnregister(const Args& args) { return Run("unregister", args, false); }

const Command kRegisterCommand = {"register",
                                  "register the modules and type libraries in the class registry",
                                  kRegisterUsage, &RunRegister};
const Command kUnregisterCommand = {"unregister",
                                    "remove what register wrote from the class registry",
                                    kUnregisterUsage, &RunUnregister};

}  // namespace zmhost
