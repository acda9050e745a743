// Reading back the strings media objects hand out: task-allocated UTF-16 text that the caller
// frees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ZorvanMedia.h"
#include "runtime/Com.h"
#include "runtime/Text.h"

namespace zmtest {

// The text of a returned string, which is freed; empty for a null string.
inline std::string TakeString(BSTR s) {
    if (!s) return {};
    std::string out = com::Utf16ToUtf8(s);
    CoTaskMemFree(s);
    return out;
}

inline std::string NameOf(IMediaObject* obj) {
    BSTR s = nullptr;
    EXPECT_EQ(S_OK, obj->GetMediaName(&s));
    return TakeString(s);
}

inline std::string FilenameOf(IMediaObject* obj) {
    BSTR s = nullptr;
    EXPECT_EQ(S_OK, obj->GetMediaFilename(&s));
    return TakeString(s);
}

}  // namespace zmtest
