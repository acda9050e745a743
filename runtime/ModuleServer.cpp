// Registration of a module.
#include "runtime/ModuleServer.h"

#include <new>
#include <string>

#include "runtime/Registrar.h"
#include "runtime/Resources.h"
#include "runtime/Result.h"
#include "runtime/TypeLib.h"

namespace com {

// Scripts run in the given order when unregistering too. When one fails, the effects of earlier
// scripts stay and the type library is not touched.
HRESULT UpdateModuleRegistration(const void* moduleAddress,
                                 std::span<const std::string_view> scripts,
                                 std::span<const std::uint8_t> typeLibBytes, REFGUID libid,
                                 LCID locale, bool registering) noexcept {
    try {
        std::string path;
        RETURN_IF_FAILED(ModuleFilePath(moduleAddress, &path));
        const Replacements replacements{{"MODULE", path}};
        for (const std::string_view script : scripts)
            RETURN_IF_FAILED(RunRegistrationScript(script, replacements, registering));
    } catch (const std::bad_alloc&) {
        // Building the path and replacements can throw, which must not leave a noexcept function,
        // so exhausted memory becomes a result code.
        return E_OUTOFMEMORY;
    }
    return RegisterModuleTypeLib(typeLibBytes, moduleAddress, libid, locale, registering);
}

}  // namespace com
