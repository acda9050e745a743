// The registrar: runs registration scripts against the registry.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {clsid} = s 'Thing Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// A key is a name (bare or 'quoted'), optionally flagged NoRemove, ForceRemove or Delete,
// optionally given a default value (= s 'text'), optionally followed by a block of subkeys and
// named values (val NAME = s 'text'). '' inside a quoted string is one quote. %NAME% is replaced
// by the value of a replacement variable inside names and texts (%% is one percent sign);
// replacements are inserted after the script is split into tokens, so a path holding quotes,
// braces or spaces cannot change the script's structure.
//
// Register mode: creates keys and values; ForceRemove deletes the key with everything below it
// first; Delete removes the key and skips its block. Unregister mode: walks the same tree;
// a NoRemove key is kept, a ForceRemove key goes with everything below it, any other key is
// removed once its scripted subkeys are gone and no foreign subkey remains; missing keys are
// skipped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/Com.h"
#include "runtime/Registry.h"

namespace com {

// The script does not parse, or names an unknown replacement variable. Nothing of that script
// is applied.
constexpr HRESULT REGISTRAR_E_SYNTAX = DISP_E_EXCEPTION;

using Replacements = std::vector<std::pair<std::string, std::string>>;

// Runs one script in one registry edit: either all of its changes are written or none.
// message receives "line N: ..." for a script error, or the registry's message.
HRESULT RunRegistrationScript(std::string_view script, const Replacements& replacements,
                              bool registering, std::string* message = nullptr);

// The same on an in-memory tree; on failure the tree may hold part of the script's changes.
HRESULT ApplyRegistrationScript(registry::Tree& tree, std::string_view script,
                                const Replacements& replacements, bool registering,
                                std::string* message = nullptr);

}  // namespace com
