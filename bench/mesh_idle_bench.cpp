// The idle cost of the LAN mesh on real multicast DNS: N nodes (2, 5, 10) in network namespaces,
// each with an avahi-daemon of its own, that have found each other and sit idle. Over a window of
// `KST_MESH_IDLE_SECS` (default 20) seconds, scaled to one minute: CPU time of the nodes, their
// wake-ups (context switches of all their threads), and the bytes on the veth links (what every
// host sent and received, the responders' traffic included). Also the time from a node's start to
// its first discovered peer.
//
// The reference runs in the same process: the same N nodes without discovery (the listener, the
// dialer and the sweep with nobody to dial). The "*_ratio" counters are the mesh's figures over
// the reference's.
//
//   kst_bench --benchmark_filter=mesh_idle
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/netns_avahi.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kst::test::ChildProcess;
using MeshClock = std::chrono::steady_clock;

std::string mesh_id(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0a0000%02x", i);
  return buf;
}

struct NodeCost {
  std::uint64_t ticks = 0;
  std::uint64_t switches = 0;
};

// CPU ticks (user + system, all threads) and context switches of every thread of `pid`.
NodeCost node_cost(pid_t pid) {
  NodeCost c;
  c.ticks = kst::test::process_cpu_ticks(pid);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream status(tasks + "/" + e->d_name + "/status");
      for (std::string l; std::getline(status, l);)
        if (l.rfind("voluntary_ctxt_switches:", 0) == 0 || l.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          c.switches += std::stoull(l.substr(l.find(':') + 1));
    }
    ::closedir(d);
  }
  return c;
}

struct Sample {
  double cpu_ms_per_min = 0;
  double wakeups_per_min = 0;
  double bytes_per_min = 0;
  double first_peer_ms = 0;
};

// Starts n nodes (with discovery or without), waits until each has found the others, then measures.
std::optional<Sample> run_mesh(int n, bool discovery, std::chrono::seconds window) {
  auto hosts = kst::test::NetnsHosts::create(n);
  if (!hosts) return std::nullopt;
  kst::test::TempDir dir;
  std::vector<kst::test::NetnsAvahi> avahi;
  if (discovery)
    for (int i = 1; i <= n; ++i) {
      auto a = kst::test::NetnsAvahi::start(*hosts, i, dir.path());
      if (!a) return std::nullopt;
      avahi.push_back(std::move(*a));
    }
  std::string members;
  for (int i = 1; i <= n; ++i) members += (members.empty() ? "" : ",") + mesh_id(i) + ":" + std::to_string(10 + i);
  std::vector<ChildProcess> nodes;
  Sample s;
  const auto log = [&](int i) { return dir.path() / (mesh_id(i) + ".log"); };
  const auto started = MeshClock::now();
  for (int i = 1; i <= n; ++i) {
    const auto folder = dir.path() / mesh_id(i);
    std::filesystem::create_directories(folder);
    kst::test::ChildOptions o;
    o.argv = hosts->inside(i, {KST_LAN_MESH_NODE_BIN, "41952", "1", std::to_string(10 + i), mesh_id(i), folder.string(),
                               members, "", "0a0000ff"});
    o.env = discovery ? avahi[i - 1].env() : kst::test::environment_with({});
    if (discovery) o.env.push_back("KST_TEST_MDNS=1");
    o.stdout_path = log(i);
    auto child = ChildProcess::start(o);
    if (!child) return std::nullopt;
    nodes.push_back(std::move(*child));
  }
  if (discovery) {
    if (!kst::test::wait_until(
            [&] { return kst::test::read_file(log(1)).find("lan: discovered peer") != std::string::npos; }, 30s))
      return std::nullopt;
    s.first_peer_ms = std::chrono::duration<double, std::milli>(MeshClock::now() - started).count();
    const auto found_all = [&] {
      for (int i = 1; i <= n; ++i) {
        const std::string text = kst::test::read_file(log(i));
        for (int j = 1; j <= n; ++j)
          if (j != i && text.find("lan: discovered peer " + mesh_id(j)) == std::string::npos) return false;
      }
      return true;
    };
    if (!kst::test::wait_until(found_all, 60s)) return std::nullopt;
  } else if (!kst::test::wait_until(
                 [&] { return kst::test::read_file(log(n)).find("lan: listening on port") != std::string::npos; },
                 30s)) {
    return std::nullopt;
  }
  std::this_thread::sleep_for(2s);  // the first dials after discovery settle

  const auto measure = [&] {
    NodeCost c;
    std::uint64_t bytes = 0;
    for (auto& node : nodes) {
      const auto one = node_cost(node.pid());
      c.ticks += one.ticks;
      c.switches += one.switches;
    }
    for (int i = 1; i <= n; ++i) bytes += hosts->link_bytes(i);
    return std::make_pair(c, bytes);
  };
  const auto [c0, b0] = measure();
  const auto t0 = MeshClock::now();
  std::this_thread::sleep_for(window);
  const auto [c1, b1] = measure();
  const double minutes = std::chrono::duration<double>(MeshClock::now() - t0).count() / 60.0;
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.cpu_ms_per_min = static_cast<double>(c1.ticks - c0.ticks) * tick_ms / minutes;
  s.wakeups_per_min = static_cast<double>(c1.switches - c0.switches) / minutes;
  s.bytes_per_min = static_cast<double>(b1 - b0) / minutes;
  for (auto& node : nodes) node.stop();
  return s;
}

void BM_mesh_idle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char* secs = std::getenv("KST_MESH_IDLE_SECS");
  const std::chrono::seconds window(secs ? std::atoi(secs) : 20);
  std::optional<Sample> mesh, reference;
  for (auto _ : state) {
    mesh = run_mesh(n, true, window);
    reference = run_mesh(n, false, window);
  }
  if (!mesh || !reference) {
    state.SkipWithError("network namespaces or avahi-daemon are not available here");
    return;
  }
  state.counters["cpu_ms_per_min"] = mesh->cpu_ms_per_min;
  state.counters["wakeups_per_min"] = mesh->wakeups_per_min;
  state.counters["link_bytes_per_min"] = mesh->bytes_per_min;
  state.counters["first_peer_ms"] = mesh->first_peer_ms;
  state.counters["ref_cpu_ms_per_min"] = reference->cpu_ms_per_min;
  state.counters["ref_wakeups_per_min"] = reference->wakeups_per_min;
  state.counters["cpu_ratio"] = mesh->cpu_ms_per_min / std::max(reference->cpu_ms_per_min, 1.0);
  state.counters["wakeups_ratio"] = mesh->wakeups_per_min / std::max(reference->wakeups_per_min, 1.0);
}
BENCHMARK(BM_mesh_idle)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
