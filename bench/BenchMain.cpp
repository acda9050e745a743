// Runs every registered row a few times, alternating ours and theirs, and prints the medians of
// the real-time multiples and of the pairwise ratios.
#include <sched.h>
#include <stdlib.h>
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
        // $ZM_BENCH_DIR keeps the inputs between runs (made once, never removed).
        if (const char* kept = std::getenv("ZM_BENCH_DIR"); kept && *kept) {
            std::error_code ec;
            std::filesystem::create_directories(kept, ec);
            return std::string(kept);
        }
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
    // ZM_BENCH_OURS_ONLY=1 times our side alone, for a profiler (no ratios).
    const char* oursOnlyVar = std::getenv("ZM_BENCH_OURS_ONLY");
    const bool oursOnly = oursOnlyVar && *oursOnlyVar && *oursOnlyVar != '0';
    // How loaded the machine is, and how many processors this run may use (a `taskset`).
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f; ", load[0], load[1], load[2]);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        std::printf("%d usable processors of %ld\n", CPU_COUNT(&set),
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-52s %12s %12s %8s\n", "benchmark", "ours x-rt", "theirs x-rt", "ratio");
    int failures = 0;
    for (const bench::Row& row : bench::Rows()) {
        if (!only.empty() && row.name.find(only) == std::string::npos) continue;
        if (!row.prepare()) {
            std::printf("%-52s %12s\n", row.name.c_str(), "skipped (input not made)");
            continue;
        }
        std::vector<double> ours, theirs;
        std::vector<std::vector<double>> also(row.alsoTheirs.size());
        bool ok = true;
        for (int i = 0; i < runs && ok; ++i) {
            bool a = false, b = false;
            ours.push_back(Seconds(row.ours, &a));
            if (oursOnly) {
                ok = a;
                continue;
            }
            theirs.push_back(Seconds([&] { return std::system(row.theirs.c_str()) == 0; }, &b));
            ok = a && b;
            for (std::size_t k = 0; k < row.alsoTheirs.size() && ok; ++k) {
                also[k].push_back(
                    Seconds([&] { return std::system(row.alsoTheirs[k].c_str()) == 0; }, &b));
                ok = b;
            }
        }
        if (!ok) {
            std::printf("%-52s %12s\n", row.name.c_str(), "failed");
            ++failures;
            continue;
        }
        if (oursOnly) {
            std::printf("%-52s %12.1f   median %.1f ms\n", row.name.c_str(),
                        row.mediaSeconds / Median(ours), 1e3 * Median(ours));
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
        for (std::size_t k = 0; k < also.size(); ++k) {
            std::vector<double> r;
            for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(also[k][i] / ours[i]);
            std::printf("  %-50s %12s %12.1f %8.2f\n", "  against", "",
                        row.mediaSeconds / Median(also[k]), Median(r));
            std::printf("  median %.1f ms: %s\n", 1e3 * Median(also[k]), row.alsoTheirs[k].c_str());
        }
    }
    return failures ? 1 : 0;
}
