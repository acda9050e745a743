// Pictures that drawing tests leave under build/test-output/ for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/writers/PngFile.h"

namespace zmtest {

// Writes the pixels as build/test-output/<suite>.<test><suffix>.png; fails the test when the
// file cannot be written.
inline void SaveTestPicture(const platform::PixelBuffer& pixels, const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "picture";
    name += suffix;
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir = std::filesystem::path(ZM_BUILD_DIR) / "test-output";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    EXPECT_TRUE(platform::WritePng((dir / (name + ".png")).string(), pixels)) << name;
}

}  // namespace zmtest
