// Points the registry at a fresh file in a temp folder for a test's lifetime.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zmtest {

// Gives a test its own registry file by pointing ZORVAN_REGISTRY at a fresh folder, and puts the
// variable back when the object goes. The environment belongs to the whole process, so objects
// with overlapping lifetimes must be destroyed in reverse order. Reading a file that does not
// exist yields an empty string.
inline std::string ReadWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempRegistry {
public:
    TempRegistry() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "x";
        // Parameterized tests have slashes in their names, which would otherwise split the folder
        // name into nested folders.
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() /
               ("zm-reg-" + std::to_string(::getpid()) + "-" + name);
        // Clears what an earlier process with the same id and test name may have left.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Only dir_ is created; "sub" does not exist yet at this point.
        file_ = dir_ / "sub" / "registry.reg";
        if (const char* old = std::getenv("ZORVAN_REGISTRY")) saved_ = old;
        ::setenv("ZORVAN_REGISTRY", file_.c_str(), 1);
    }
    ~TempRegistry() {
        if (saved_)
            ::setenv("ZORVAN_REGISTRY", saved_->c_str(), 1);
        else
            ::unsetenv("ZORVAN_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::filesystem::path& File() const { return file_; }
    const std::filesystem::path& Dir() const { return dir_; }
    std::string Text() const { return ReadWholeFile(file_); }

private:
    std::filesystem::path dir_, file_;
    // Empty when the variable was not set, so the destructor unsets it instead of leaving an empty
    // value.
    std::optional<std::string> saved_;
};

}  // namespace zmtest
