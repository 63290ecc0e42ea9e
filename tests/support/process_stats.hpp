#pragma once
// What a running process costs, read from /proc, for the benchmarks that run whole programs.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kst::test {

// CPU ticks (user + system, all threads) of `pid`; 0 when it cannot be read.
std::uint64_t process_cpu_ticks(pid_t pid);
// Its resident memory in KiB; 0 when it cannot be read.
std::uint64_t process_rss_kib(pid_t pid);
// Its proportional set size in KiB (shared pages counted by its share of them); 0 when unread.
std::uint64_t process_pss_kib(pid_t pid);

// `root` and every process descended from it now, parents before children (a program and the
// helper processes it started, such as a web view's).
std::vector<pid_t> process_tree(pid_t root);
// The process's name (/proc/<pid>/comm); empty when it cannot be read.
std::string process_name(pid_t pid);

// Context switches (voluntary and not) of each thread of `pid`, by thread id, with its name: how
// often each thread woke, which unlike its processor time does not depend on the machine's load.
struct ThreadSwitches {
  std::string name;
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
};
std::map<pid_t, ThreadSwitches> thread_switches(pid_t pid);

// The context switches of the threads of `pid` named `name`, added up.
std::uint64_t thread_wakes_named(pid_t pid, const std::string& name);

// The wakes of each thread name between two readings, per minute over `secs`, most first, as
// "name N, name N, ..." (threads of one name added up; a thread that started between the readings
// counts whole).
std::string wakes_per_minute(const std::map<pid_t, ThreadSwitches>& before,
                             const std::map<pid_t, ThreadSwitches>& after, double secs);
// The total of the same.
double total_wakes_per_minute(const std::map<pid_t, ThreadSwitches>& before,
                              const std::map<pid_t, ThreadSwitches>& after, double secs);

}  // namespace kst::test
