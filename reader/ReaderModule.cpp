// The reader module's exported entry points: one class, MediaReader.
#include <new>
#include <string>
#include <string_view>

#include "reader/MediaReader.h"
#include "runtime/ModuleServer.h"
#include "runtime/Resources.h"
#include "runtime/Text.h"

namespace {

// The class factory is made on first request and kept until the module unloads.
com::CachedClassFactory g_factory;

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_MediaReader)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.Get(&reader::CMediaReader::CreateInstance, riid, ppv);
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

// The script, then the type library from the module's TYPELIB resource 1.
HRESULT UpdateRegistration(bool registering) noexcept {
    try {
        const std::string script = RegistrationScript();
        const std::string_view scripts[] = {script};
        return com::UpdateModuleRegistration(reinterpret_cast<const void*>(&DllCanUnloadNow),
                                             scripts, com::FindResource(nullptr, com::kResTypeLib, 1),
                                             LIBID_ZorvanReaderLib, kReaderLocale, registering);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

COM_EXPORT HRESULT DllRegisterServer() { return UpdateRegistration(true); }

COM_EXPORT HRESULT DllUnregisterServer() { return UpdateRegistration(false); }
