#include "station/process_policy.h"

#include <algorithm>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#include <sched.h>
#endif

namespace process_policy {

void apply()
{
#ifdef __GLIBC__
    // A shot's large buffers (the body, the decoded picture, the encoder's
    // output) are freed again within the next shot. Left to itself glibc
    // keeps them: it raises its mmap threshold to the largest block freed so
    // far, and the threads that decode and encode each get an arena of their
    // own, a heap that is never made smaller. So blocks of a megabyte and
    // more are mapped and unmapped, and those threads share the one heap.
    // The buffers a shot needs every time are kept by their owners instead.
    static const bool set =
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024) != 0 && mallopt(M_ARENA_MAX, 1) != 0;
    (void)set;
#endif
}

int pictureThreads()
{
    static const int threads = [] {
        int n = 0;
#ifdef __GLIBC__
        // The processors this process may use (taskset, a cgroup's cpuset),
        // not all the machine has.
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            n = CPU_COUNT(&set);
#endif
        if (n <= 0)
            n = int(std::thread::hardware_concurrency());
        return std::clamp(n, 1, 4);
    }();
    return threads;
}

} // namespace process_policy
