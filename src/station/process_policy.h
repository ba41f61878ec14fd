#pragma once
// How the station's process runs: the allocator's settings, the threads a
// picture's decode and encode may use, and the transfer buffers. main()
// applies it before anything else runs, and the benchmarks apply the same,
// so that they measure the program as it runs.

namespace process_policy {

// The allocator's settings for the whole process. Call once, first thing,
// before any thread is started; calling again changes nothing.
void apply();

// Threads for the work on one camera-sized picture: the processors this
// process may run on, at most four.
int pictureThreads();

// What libcurl reads per call, and the buffer between it and a file.
constexpr long kTransferBufferBytes = 256 * 1024;
constexpr long kFileBufferBytes = 1024 * 1024;

} // namespace process_policy
