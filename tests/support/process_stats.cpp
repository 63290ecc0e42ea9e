/*
 * Reads /proc text files and turns them into numbers and names for processes and threads.
 * process_tree() works from one snapshot of parent pids. thread_switches() takes a reading of one
 * process, and the per-minute functions compare two such readings through wakes_by_name(), so a
 * caller takes one before and one after the measured time. A file that cannot be opened gives
 * zero, an empty result or a skipped entry, since a process may end at any moment.
 */
#include "tests/support/process_stats.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kst::test {

namespace {

// pid -> parent pid of every process now.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    // atoi() gives 0 for names such as "self" or "meminfo", which leaves only the pid folders.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    // The process may have ended since its folder was listed.
    if (!std::getline(f, line)) continue;
    // The command name may hold spaces: the fields after it start past the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    // Two characters on from the ')' is the state: "812 (my app) S 1 ..." leaves "S 1 ...", so the
    // parent is 1.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  const auto parents = process_parents();
  std::vector<pid_t> tree{root};
  // The list grows while it is walked, so children of children are found too: with 11 under 10 and
  // 12 under 11, {10} becomes {10, 11} and then {10, 11, 12}. An index is used because push_back
  // may move the elements and invalidate iterators.
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::uint64_t process_cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::uint64_t ticks = 0;
  // Fields are counted as in the whole line, where the state after the name is field 3; 14 is user
  // time and 15 is system time.
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);
  return ticks;
}

std::uint64_t process_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::stoull(l.substr(6));
  // Also reached for a process without a VmRSS line, such as a kernel thread.
  return 0;
}

std::uint64_t process_pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  // The colon in the prefix keeps out lines such as "Pss_Anon:".
  for (std::string l; std::getline(rollup, l);)
    if (l.rfind("Pss:", 0) == 0) return std::stoull(l.substr(4));
  return 0;
}

std::map<pid_t, ThreadSwitches> thread_switches(pid_t pid) {
  std::map<pid_t, ThreadSwitches> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    ThreadSwitches t;
    for (std::string l; std::getline(status, l);) {
      // Called only for the two counter lines, because stoull() throws on text that holds no
      // number.
      const auto value = [&] { return std::stoull(l.substr(l.find(':') + 1)); };
      // rfind() from position 0 tests for a prefix, so "nonvoluntary_ctxt_switches:" is not taken
      // for the voluntary counter it contains.
      if (l.rfind("Name:", 0) == 0) {
        const auto from = l.find_first_not_of(" \t", 5);
        t.name = from == std::string::npos ? "" : l.substr(from);
      } else if (l.rfind("voluntary_ctxt_switches:", 0) == 0) {
        t.voluntary = value();
      } else if (l.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        t.involuntary = value();
      }
    }
    out[static_cast<pid_t>(std::atoi(e->d_name))] = std::move(t);
  }
  ::closedir(d);
  return out;
}

std::uint64_t thread_wakes_named(pid_t pid, const std::string& name) {
  std::uint64_t n = 0;
  for (const auto& [tid, t] : thread_switches(pid))
    if (t.name == name) n += t.voluntary + t.involuntary;
  return n;
}

namespace {

// Threads are matched by id and summed by name. One that is missing from `after` has ended and is
// left out.
std::vector<std::pair<double, std::string>> wakes_by_name(const std::map<pid_t, ThreadSwitches>& before,
                                                          const std::map<pid_t, ThreadSwitches>& after, double secs) {
  std::map<std::string, std::uint64_t> by_name;
  for (const auto& [tid, t] : after) {
    const auto b = before.find(tid);
    const std::uint64_t from = b == before.end() ? 0 : b->second.voluntary + b->second.involuntary;
    const std::uint64_t now = t.voluntary + t.involuntary;
    // The test keeps the unsigned subtraction from wrapping when a reused thread id shows a lower
    // count than before.
    if (now > from) by_name[t.name] += now - from;
  }
  std::vector<std::pair<double, std::string>> out;
  // 30 switches in 20 s make 90 a minute. The lower bound on `secs` avoids a division by zero.
  for (const auto& [name, n] : by_name) out.emplace_back(static_cast<double>(n) * 60.0 / std::max(secs, 1e-3), name);
  // Sorting through reverse iterators puts the highest rate first; equal rates come in reverse
  // name order.
  std::sort(out.rbegin(), out.rend());
  return out;
}

}  // namespace

// Two names might give "main 90.0, gdbus 12.5"; the result is empty when no thread woke.
std::string wakes_per_minute(const std::map<pid_t, ThreadSwitches>& before,
                             const std::map<pid_t, ThreadSwitches>& after, double secs) {
  std::string out;
  for (const auto& [rate, name] : wakes_by_name(before, after, secs)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.1f", rate);
    out += (out.empty() ? "" : ",") + name + buf;
  }
  return out;
}

double total_wakes_per_minute(const std::map<pid_t, ThreadSwitches>& before,
                              const std::map<pid_t, ThreadSwitches>& after, double secs) {
  double total = 0;
  // The rates are added unrounded, so the total may differ slightly from the sum of the printed
  // ones.
  for (const auto& [rate, name] : wakes_by_name(before, after, secs)) total += rate;
  return total;
}

}  // namespace kst::test
