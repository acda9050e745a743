// The processor count that thread pools are sized from follows the affinity mask, as a
// `taskset` sets it, not the machine's count of processors.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/io/Processors.h"

namespace {

TEST(UsableProcessors, FollowsTheAffinityMask) {
    const unsigned all = platform::UsableProcessors();
    ASSERT_GE(all, 1u);
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof mine, &mine));
    EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&mine)), all);
    // A thread held to one processor (the first this process may use) counts one; held to
    // two, two. The machine's count stays what it is.
    int first = -1, second = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) {
            if (first < 0) {
                first = c;
            } else if (second < 0) {
                second = c;
            }
        }
    ASSERT_GE(first, 0);
    unsigned one = 0, two = 0;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0)
            one = platform::UsableProcessors();
        if (second >= 0) {
            CPU_SET(second, &set);
            if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0)
                two = platform::UsableProcessors();
        }
    });
    t.join();
    EXPECT_EQ(1u, one);
    if (second >= 0) {
        EXPECT_EQ(2u, two);
    }
}

}  // namespace
