// UTF-16 <-> UTF-8, the 8-bit form of every string in this system. A lone surrogate is
// replaced by U+FFFD, never passed through.
#pragma once

#include <string>
#include <string_view>

#include "runtime/Com.h"

namespace com {

std::string Utf16ToUtf8(std::u16string_view text);
// The same for a zero-terminated string (an OLESTR or the text of a BSTR); empty for null.
std::string Utf16ToUtf8(const OLECHAR* text);
std::u16string Utf8ToUtf16(std::string_view text);
// Length of a zero-terminated UTF-16 string; 0 for null.
std::size_t Utf16Length(const OLECHAR* s) noexcept;
// The longest prefix of text of at most maxBytes that ends on a character boundary.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) noexcept;

}  // namespace com
