// The table every benchmark adds its rows to: our throughput against an outside tool's on the
// same input, as multiples of real time, and their ratio (above 1: we are faster).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string name;
    double mediaSeconds;            // length of the input, for the real-time multiple
    std::function<bool()> prepare;  // makes the input once; false skips the row
    std::function<bool()> ours;     // one run of our path
    std::string theirs;             // shell command of the outside tool
    // More commands timed in the same interleaved runs (other settings of the tool, or a
    // bound such as decoding alone), each with a ratio of its own.
    std::vector<std::string> alsoTheirs = {};
};

std::vector<Row>& Rows();

struct Register {
    explicit Register(Row row) { Rows().push_back(std::move(row)); }
};

// A folder for the inputs, made once per run and removed at exit.
const std::string& WorkDir();

}  // namespace bench
