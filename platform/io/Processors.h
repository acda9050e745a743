// The number of processors this process may run on: the one figure every pool of worker
// threads (decoders, converters, renderers) is sized from. It honours the affinity mask the
// process was started with (a `taskset`, a container's CPU set), which the count of processors
// in the machine does not.
#pragma once

#include <sched.h>

#include <thread>

namespace platform {

// At least 1.
inline unsigned UsableProcessors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1u;
}

}  // namespace platform
