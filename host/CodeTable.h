// The result codes zmhost can meet, in one table: the library's own codes, the media reader's,
// the RIFF chunk-navigation numbers the WAV segment passes on, and the standard component
// codes of the runtime, each with its name, its meaning and its most likely cause.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/Com.h"

namespace zmhost {

struct CodeInfo {
    std::uint32_t value;
    const char* name;
    const char* meaning;
    const char* cause;  // what usually leads to it, in a user's terms
};

// The row of a code; null for a code not in the table.
// Every entry of the table, in its order.
std::span<const CodeInfo> AllCodes();
const CodeInfo* FindCode(HRESULT hr);

// "0xB1000003 (MEDIA_E_PICTURE: picture not made)", or the hex alone for an unknown code.
std::string CodeText(HRESULT hr);
// "0x80040154 REGDB_E_CLASSNOTREG": the value and the name alone, for lists.
std::string CodeShort(HRESULT hr);
// The table's likely cause of the code; empty for an unknown code.
std::string CodeCause(HRESULT hr);

// Codes that mean the registration is missing or stale (a class, a ProgID, a type library,
// a module file), whose remedy is `zmhost register`.
bool IsRegistrationCode(HRESULT hr);
// The code's text and its likely cause on one line, with the remedy for a registration code:
// "0x80040154 (REGDB_E_CLASSNOTREG: class not registered); likely cause: ...; run `zmhost
// register`". A cause found by looking at the file replaces the table's.
std::string CodeExplained(HRESULT hr, const std::string& foundCause = {});

}  // namespace zmhost
