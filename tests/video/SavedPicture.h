// A picture object read back as the 24-bit BMP file it saves itself as, so a test can look at
// the pixels a host would get.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZorvanMedia.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace zmtest {

struct SavedBitmap {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // bottom row first, rows of width * 3 (padded to 4)
};

inline SavedBitmap Save(IUnknown* picture) {
    SavedBitmap out;
    com::ComPtr<IPicture> pic;
    EXPECT_EQ(S_OK, com::QueryTo(picture, &pic));
    if (!pic) return out;
    com::ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, platform::CreateStreamOnHGlobal(0, 1, stream.put()));
    LONG size = 0;
    EXPECT_EQ(S_OK, pic->SaveAsFile(stream.get(), 1, &size));
    platform::HGLOBAL block = 0;
    EXPECT_EQ(S_OK, platform::GetHGlobalFromStream(stream.get(), &block));
    const auto* p = static_cast<const unsigned char*>(platform::GlobalLock(block));
    std::int32_t w, h;
    std::uint32_t offset;
    std::memcpy(&offset, p + 10, 4);
    std::memcpy(&w, p + 18, 4);
    std::memcpy(&h, p + 22, 4);
    out.width = w;
    out.height = h;
    out.pixels.assign(p + offset, p + size);
    platform::GlobalUnlock(block);
    return out;
}

}  // namespace zmtest
