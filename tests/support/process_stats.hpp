#pragma once
// What a running process costs, read from /proc, for the benchmarks that run whole programs.

#include <sys/types.h>

#include <cstdint>

namespace kst::test {

// CPU ticks (user + system, all threads) of `pid`; 0 when it cannot be read.
std::uint64_t process_cpu_ticks(pid_t pid);
// Its resident memory in KiB; 0 when it cannot be read.
std::uint64_t process_rss_kib(pid_t pid);

}  // namespace kst::test
