// Running the built zmhost as a user does, with its output captured, for the end-to-end suites.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempDir.h"

namespace zmtest {

inline const std::string kZmhostPath = std::string(ZM_BUILD_DIR) + "/bin/zmhost";

struct ZmhostResult {
    int code = -1;
    std::string out;
    std::string err;
    // Lines of standard error.
    int ErrLines() const {
        int n = 0;
        for (char c : err) n += c == '\n';
        return n;
    }
};

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `zmhost ARGS` (ARGS already quoted as needed) with `input` on standard input, and with
// `env` ("NAME=value ...", quoted as needed) added to its environment.
inline ZmhostResult RunZmhostIn(const TempDir& dir, const std::string& args,
                                const std::string& input = "", const std::string& env = "") {
    const std::string in = dir.Path(".stdin"), out = dir.Path(".stdout"), err = dir.Path(".stderr");
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    const std::string command = (env.empty() ? "" : "env " + env + " ") + kZmhostPath + " " + args +
                                " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
    const int status = std::system(command.c_str());
    ZmhostResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    std::error_code ec;
    for (const auto& p : {in, out, err}) std::filesystem::remove(p, ec);
    return r;
}

// The names in a folder that the test did not make itself (temporaries left behind).
inline std::vector<std::string> LeftoverTemporaries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".partial-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Standard output of a shell command.
inline std::string Capture(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace zmtest
