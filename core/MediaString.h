// A string field of a media object: the UTF-16 text given to its setter, up to the first zero,
// with its 8-bit (UTF-8) form computed on first use and kept until the next assignment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/Com.h"

namespace zm {

class MediaString {
public:
    // A null string stores the empty string.
    void Assign(const OLECHAR* text);
    void AssignUtf8(std::string_view text);
    // Assign for interface methods: S_OK, or MEDIA_E_OUTOFMEMORY when the copy cannot be made.
    HRESULT Set(const OLECHAR* text) noexcept;
    const std::string& Utf8() const;
    bool Empty() const { return text_.empty(); }

private:
    std::u16string text_;
    mutable std::optional<std::string> utf8_;
};

// Returns text as a task-allocated, zero-terminated UTF-16 string of 2n+2 bytes, n being the
// byte length of the 8-bit form. A null out-pointer does nothing; allocation failure gives
// MEDIA_E_OUTOFMEMORY and leaves *out untouched.
HRESULT ReturnString(std::string_view utf8, BSTR* out) noexcept;
// The same from a field's 8-bit form; MEDIA_E_OUTOFMEMORY also when that form cannot be made.
HRESULT ReturnString(const MediaString& text, BSTR* out) noexcept;

// The display name a path gives: the text after the last '\' or '/', up to its last '.'.
std::string DisplayNameFromPath(std::string_view path);

// A task-allocated UTF-16 copy for passing to another object's setter; null on failure.
struct TaskString {
    BSTR text = nullptr;
    explicit TaskString(std::string_view utf8) noexcept;
    ~TaskString() { CoTaskMemFree(text); }
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
};

}  // namespace zm
