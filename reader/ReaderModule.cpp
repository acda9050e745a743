// The reader module's exported entry points: one class, MediaReader.
#include <mutex>
#include <new>
#include <string>

#include "reader/MediaReader.h"
#include "runtime/Registrar.h"
#include "runtime/Resources.h"
#include "runtime/Result.h"
#include "runtime/Text.h"
#include "runtime/TypeLib.h"

namespace {

// The class factory is made on first request and kept until the module unloads.
struct FactoryCache {
    std::mutex lock;
    IClassFactory* factory = nullptr;
    ~FactoryCache() {
        if (factory) factory->Release();
    }
};
FactoryCache g_factory;

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_MediaReader)) return CLASS_E_CLASSNOTAVAILABLE;
    std::lock_guard guard(g_factory.lock);
    if (!g_factory.factory) {
        g_factory.factory = new (std::nothrow) com::ClassFactory(&reader::CMediaReader::CreateInstance);
        if (!g_factory.factory) return E_OUTOFMEMORY;
        g_factory.factory->AddRef();
    }
    return g_factory.factory->QueryInterface(riid, ppv);
}

COM_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

namespace {

constexpr LCID kReaderLocale = 0x409;

std::string GuidText(const GUID& g) {
    OLECHAR text[40] = {};
    StringFromGUID2(g, text, 40);
    return com::Utf16ToUtf8({text, com::Utf16Length(text)});
}

// The registration script, written from the class and library identifiers the module itself
// answers to, so the two cannot differ.
std::string RegistrationScript() {
    const std::string clsid = GuidText(CLSID_MediaReader);
    const std::string libid = GuidText(LIBID_ZorvanReaderLib);
    const std::string desc = "MediaReader Class";
    const std::string stem = "ZorvanReader.MediaReader";
    return "HKCR\n{\n"
           "\t" + stem + ".1 = s '" + desc + "'\n\t{\n\t\tCLSID = s '" + clsid + "'\n\t}\n"
           "\t" + stem + " = s '" + desc + "'\n\t{\n\t\tCLSID = s '" + clsid + "'\n"
           "\t\tCurVer = s '" + stem + ".1'\n\t}\n"
           "\tNoRemove CLSID\n\t{\n"
           "\t\tForceRemove " + clsid + " = s '" + desc + "'\n\t\t{\n"
           "\t\t\tProgID = s '" + stem + ".1'\n"
           "\t\t\tVersionIndependentProgID = s '" + stem + "'\n"
           "\t\t\tInprocServer32 = s '%MODULE%'\n\t\t\t{\n"
           "\t\t\t\tval ThreadingModel = s 'Apartment'\n\t\t\t}\n"
           "\t\t\t'TypeLib' = s '" + libid + "'\n"
           "\t\t}\n\t}\n}\n";
}

HRESULT RunScript(bool registering) noexcept {
    try {
        std::string path;
        // %MODULE% is the module's own full path.
        RETURN_IF_FAILED(com::ModuleFilePath(reinterpret_cast<const void*>(&DllCanUnloadNow), &path));
        return com::RunRegistrationScript(RegistrationScript(), {{"MODULE", path}}, registering);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The type library from the module's TYPELIB resource 1, registered under the module's path.
HRESULT RegisterOwnTypeLib(bool registering) noexcept {
    return com::RegisterModuleTypeLib(com::FindResource(nullptr, com::kResTypeLib, 1),
                                      reinterpret_cast<const void*>(&DllCanUnloadNow),
                                      LIBID_ZorvanReaderLib, kReaderLocale, registering);
}

}  // namespace

COM_EXPORT HRESULT DllRegisterServer() {
    RETURN_IF_FAILED(RunScript(true));
    return RegisterOwnTypeLib(true);
}

COM_EXPORT HRESULT DllUnregisterServer() {
    RETURN_IF_FAILED(RunScript(false));
    return RegisterOwnTypeLib(false);
}
