// Runs every registered row a few times, alternating ours and theirs, and prints the medians of
// the real-time multiples and of the pairwise ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/BenchTable.h"

namespace bench {

std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

const std::string& WorkDir() {
    static const std::string dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "zmbench-XXXXXX").string();
        const char* made = ::mkdtemp(t.data());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(WorkDir(), ec);
        });
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

}  // namespace bench

namespace {

double Seconds(const std::function<bool()>& f, bool* ok) {
    const auto t0 = std::chrono::steady_clock::now();
    *ok = f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
    // An optional second argument keeps only the rows whose name contains it.
    const std::string only = argc > 2 ? argv[2] : "";
    std::printf("%-52s %12s %12s %8s\n", "benchmark", "ours x-rt", "theirs x-rt", "ratio");
    int failures = 0;
    for (const bench::Row& row : bench::Rows()) {
        if (!only.empty() && row.name.find(only) == std::string::npos) continue;
        if (!row.prepare()) {
            std::printf("%-52s %12s\n", row.name.c_str(), "skipped (input not made)");
            continue;
        }
        std::vector<double> ours, theirs;
        bool ok = true;
        for (int i = 0; i < runs && ok; ++i) {
            bool a = false, b = false;
            ours.push_back(Seconds(row.ours, &a));
            theirs.push_back(Seconds([&] { return std::system(row.theirs.c_str()) == 0; }, &b));
            ok = a && b;
        }
        if (!ok) {
            std::printf("%-52s %12s\n", row.name.c_str(), "failed");
            ++failures;
            continue;
        }
        // The ratio is taken run by run (each pair ran back to back), then its median, so a
        // drift in the machine's speed between pairs does not enter it.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(theirs[i] / ours[i]);
        const double o = row.mediaSeconds / Median(ours);
        const double t = row.mediaSeconds / Median(theirs);
        std::printf("%-52s %12.1f %12.1f %8.2f\n", row.name.c_str(), o, t, Median(ratios));
        std::printf("  median %.1f ms ours, %.1f ms theirs: %s\n", 1e3 * Median(ours),
                    1e3 * Median(theirs), row.theirs.c_str());
    }
    return failures ? 1 : 0;
}
