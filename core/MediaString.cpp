// String fields, returned strings and the display-name rule.
#include "core/MediaString.h"

#include "core/ResultCodes.h"
#include "runtime/Text.h"

namespace zm {

// Keeps the UTF-16 text as the master copy and derives the UTF-8 form from it on demand, so each
// assignment must drop the cached form. A field is returned by way of that UTF-8 form, whose byte
// count also sets the size of the allocated block. The noexcept functions turn exceptions into a
// result code or a null pointer.
void MediaString::Assign(const OLECHAR* text) {
    text_.assign(text ? text : u"", com::Utf16Length(text));
    utf8_.reset();
}

void MediaString::AssignUtf8(std::string_view text) {
    text_ = com::Utf8ToUtf16(text);
    // A converted text may hold a zero in the middle; cutting there keeps the field's text free of
    // zeros.
    const std::size_t nul = text_.find(u'\0');
    if (nul != std::u16string::npos) text_.resize(nul);
    utf8_.reset();
}

HRESULT MediaString::Set(const OLECHAR* text) noexcept {
    try {
        Assign(text);
        return S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

const std::string& MediaString::Utf8() const {
    // Fills the cache even though the method is const, so first calls from several threads need a
    // lock. The returned reference holds until the next assignment.
    if (!utf8_) utf8_ = com::Utf16ToUtf8(text_);
    return *utf8_;
}

HRESULT ReturnString(std::string_view utf8, BSTR* out) noexcept {
    if (!out) return S_OK;
    try {
        const std::u16string wide = com::Utf8ToUtf16(utf8);
        // UTF-8 never takes fewer bytes than UTF-16 code units, so n + 1 units always fit.
        const std::size_t n = utf8.size();
        // For the single letter é, n is 2, so 6 bytes are allocated and 4 are used, terminator
        // included.
        auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc(2 * n + 2));
        if (!text) return MEDIA_E_OUTOFMEMORY;
        std::memcpy(text, wide.data(), 2 * wide.size());
        text[wide.size()] = 0;
        *out = text;
        return S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT ReturnString(const MediaString& text, BSTR* out) noexcept {
    if (!out) return S_OK;
    try {
        return ReturnString(text.Utf8(), out);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

std::string DisplayNameFromPath(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The folder part is already gone, so a dot in a folder name cannot cut the result. The base
    // take.1.wav gives take.1, and .wav gives an empty name.
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos) base = base.substr(0, dot);
    return std::string(base);
}

TaskString::TaskString(std::string_view utf8) noexcept {
    try {
        const std::u16string wide = com::Utf8ToUtf16(utf8);
        text = static_cast<BSTR>(CoTaskMemAlloc(2 * wide.size() + 2));
        if (!text) return;
        std::memcpy(text, wide.data(), 2 * wide.size());
        text[wide.size()] = 0;
    } catch (...) {
        text = nullptr;
    }
}

}  // namespace zm
