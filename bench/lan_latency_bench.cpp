// How long a copied text takes to reach the other devices' clipboards over the LAN, measured as a
// user would: `xclip` copies on one device's display, `xclip -o` on another device's display polls
// until it gives the text. The devices are real program instances in network namespaces of their
// own, members of one vault in "lan_only" (tests/support/lan_ns_mesh). `KST_LAN_COPIES` copies
// (default 50), one at a time, with 1 and with 4 peers: the median and p95 of the arrival times
// (with 4 peers every peer's arrival is a sample), and the bytes on the copying device's link per
// clip. The reference runs in the same process, interleaved copy by copy: the same copy read back
// with `xclip -o` on the copying display alone. On a machine shared with other work the absolute
// times move with its load; "p50_ratio" and "p95_ratio" (over the reference's) are what to compare.
//
// The same copies are timed by events too, where both ends are X11: an XFixes owner-change watcher
// runs on every display (inside its namespace) and stamps each new CLIPBOARD owner with the
// monotonic clock. "event_p50_ms"/"event_p95_ms" run from the copying display's owner change (the
// user's xclip) to the peer's (its program taking the selection): the LAN's own cost, without the
// paste tool's start-up. Their reference, "event_ref_*", is the same watcher seeing the copy on the
// copying display, from the start of the copy; "event_p50_ratio"/"event_p95_ratio" are over it.
//
// lan_copy_wayland: the same with two devices, one of whose clipboard is a headless sway's (its
// program on the Wayland clipboard, wl-copy and wl-paste as the user's programs), the other on X11:
// Arg 0 copies on the Wayland device, Arg 1 on the X11 one. Beside lan_copy/1 it shows what the
// Wayland clipboard adds on either end.
//
// lan_mesh_idle: a mesh of 2 or 5 program instances (in the tray) that have reached each other sits
// idle for `KST_LAN_IDLE_SECS` (default 20) seconds: the CPU of each program (% of one core), its
// resident memory, its wakes (context switches of all its threads, by thread on stderr), and the
// bytes and packets on all links and the connections the programs opened to each other (the
// connection requests each host's firewall counted at its LAN port), per minute.
//
// Beside each p95 stands the max: one copy that waits for something (a disk, a lock) shows there
// first. KST_LAN_DISK_WRITER=N runs a disk writer beside lan_copy's copies, as another program
// saving large files would: N MiB written and then flushed at a time, over one file of 4 N MiB in a
// temporary folder of its own on the disk the programs keep their stores on (a file system's
// journal commit then waits behind N MiB of data); "disk_mib_per_s" is its pace.
//
//   kst_bench --benchmark_filter='lan_(copy|mesh_idle)'   (as root: namespaces)
//   kst_bench --benchmark_filter='lan_copy(/1|_wayland)'   (the Wayland ends beside the X11 pair)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/command.hpp"
#include "tests/support/lan_ns_mesh.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kst::test::LanNsDevice;
using kst::test::LanNsMesh;
using LatencyClock = std::chrono::steady_clock;

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The clipboard as another program on that device reads it, inside the device's namespace: its X
// server listens on an abstract socket there only (a compositor's path socket would do from
// anywhere, but both ends are read alike).
std::string pasted(const LanNsDevice& d) { return d.paste("UTF8_STRING"); }

// Milliseconds from `t0` until `d`'s clipboard gives `text`; none after 10 s.
std::optional<double> arrival_ms(const LanNsDevice& d, const std::string& text, LatencyClock::time_point t0) {
  const auto until = t0 + 10s;
  while (LatencyClock::now() < until)
    if (pasted(d) == text) return std::chrono::duration<double, std::milli>(LatencyClock::now() - t0).count();
  return std::nullopt;
}

// An XFixes watcher (bench/xfixes_watch_main.cpp) on one device's display, run in its namespace.
class OwnerWatch {
 public:
  static std::optional<OwnerWatch> start(const LanNsDevice& d) {
    OwnerWatch w;
    w.out_ = d.tmp / "owner-watch.out";
    w.proc_ = kst::test::ChildProcess::start(
        {d.hosts->inside(d.host, {KST_XFIXES_WATCH_BIN}), d.env(), w.out_, d.tmp / "owner-watch.err", std::nullopt});
    if (!w.proc_ || !kst::test::wait_until([&] { return kst::test::read_file(w.out_).starts_with("ready\n"); }, 10s))
      return std::nullopt;
    return w;
  }
  // The first owner change stamped at or after `t0`, waiting for it until `t0` + 10 s.
  std::optional<LatencyClock::time_point> first_after(LatencyClock::time_point t0) const {
    std::optional<LatencyClock::time_point> seen;
    (void)kst::test::wait_until(
        [&] {
          const std::string text = kst::test::read_file(out_);
          std::size_t at = text.find('\n');
          while (at != std::string::npos && at + 1 < text.size()) {
            const std::size_t end = text.find('\n', at + 1);
            if (end == std::string::npos) break;  // a line still being written
            const LatencyClock::time_point t{std::chrono::nanoseconds(std::atoll(text.c_str() + at + 1))};
            if (t >= t0) {
              seen = t;
              return true;
            }
            at = end;
          }
          return false;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(t0 + 10s - LatencyClock::now()));
    return seen;
  }

 private:
  std::optional<kst::test::ChildProcess> proc_;
  std::filesystem::path out_;
};

// The disk writer above, stopped and its file removed with it.
class DiskWriter {
 public:
  static std::unique_ptr<DiskWriter> start_if_asked() {
    const int mib = env_count("KST_LAN_DISK_WRITER", 0);
    if (mib <= 0) return nullptr;
    return std::unique_ptr<DiskWriter>(new DiskWriter(static_cast<std::size_t>(mib) << 20));
  }
  ~DiskWriter() {
    stop_ = true;
    thread_.join();
  }
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;
  double mib_per_s() const {
    const double secs = std::chrono::duration<double>(LatencyClock::now() - started_).count();
    return secs > 0 ? static_cast<double>(written_.load()) / (1024.0 * 1024.0) / secs : 0;
  }

 private:
  explicit DiskWriter(std::size_t chunk) : chunk_(chunk), started_(LatencyClock::now()) {
    thread_ = std::thread([this] { run(); });
  }
  void run() {
    const std::size_t kChunk = chunk_;
    const std::size_t kFile = 4 * chunk_;
    const std::string path = (dir_ / "writer").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::vector<char> chunk(kChunk, 'w');
    std::size_t at = 0;
    while (!stop_) {
      if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(chunk.size())) break;
      if (::fdatasync(fd) != 0) break;
      written_ += chunk.size();
      at = (at + kChunk) % kFile;
    }
    ::close(fd);
  }

  kst::test::TempDir dir_;
  std::size_t chunk_;
  LatencyClock::time_point started_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

double ms_between(LatencyClock::time_point a, LatencyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

std::unique_ptr<LanNsMesh> start_mesh(benchmark::State& state, int devices, int wayland = -1) {
  if (auto missing = LanNsMesh::unavailable()) {
    state.SkipWithError(missing->c_str());
    return nullptr;
  }
  if (wayland >= 0 && (!kst::test::SwayFixture::installed() || !kst::test::find_program("wl-copy"))) {
    state.SkipWithError("sway or wl-clipboard is not installed");
    return nullptr;
  }
  std::string why;
  // KST_LAN_PROGRAM: another build of the program, for a comparison alternated in one session.
  const char* program = std::getenv("KST_LAN_PROGRAM");
  auto mesh = LanNsMesh::start(
      {.program = program && *program ? program : KST_KESTRALON_BIN, .devices = devices, .wayland = wayland}, &why);
  if (!mesh) state.SkipWithError(("the mesh did not start: " + why).c_str());
  return mesh;
}

// Copies on device `from_index` of `mesh`, to every other device; the counters as above.
void lan_copy_run(benchmark::State& state, LanNsMesh* mesh, int from_index) {
  const int copies = env_count("KST_LAN_COPIES", 50);
  LanNsDevice& from = mesh->device(from_index);
  std::vector<LanNsDevice*> to;
  for (int i = 0; i < mesh->size(); ++i)
    if (i != from_index) to.push_back(&mesh->device(i));
  std::vector<double> reference, samples, event_reference, event_samples;
  std::uint64_t wire = 0;
  int lost = 0;
  // Owner-change watchers, where every display is X11's.
  std::vector<OwnerWatch> watches;
  bool all_x11 = true;
  for (int i = 0; i < mesh->size(); ++i) all_x11 = all_x11 && !mesh->device(i).sway;
  for (int i = 0; all_x11 && i < mesh->size(); ++i) {
    auto w = OwnerWatch::start(mesh->device(i));
    if (!w) {
      state.SkipWithError("the XFixes watcher did not start");
      return;
    }
    watches.push_back(std::move(*w));
  }
  const auto disk = DiskWriter::start_if_asked();
  for (auto _ : state) {
    for (int i = 0; i < copies; ++i) {
      // The reference: the copy read back on its own display.
      const std::string own = "reference copy " + std::to_string(i);
      auto t0 = LatencyClock::now();
      if (!from.copy("UTF8_STRING", own)) continue;
      if (auto ms = arrival_ms(from, own, t0)) reference.push_back(*ms);
      // Its own copy is on the peers' clipboards too by now; what is measured is the next one.
      for (auto* p : to) (void)arrival_ms(*p, own, LatencyClock::now());

      const std::string text = "copied over the LAN " + std::to_string(i);
      const std::uint64_t before = mesh->hosts().link_bytes(from.host);
      t0 = LatencyClock::now();
      if (!from.copy("UTF8_STRING", text)) continue;
      for (auto* p : to) {
        if (auto ms = arrival_ms(*p, text, t0))
          samples.push_back(*ms);
        else
          ++lost;
      }
      wire += mesh->hosts().link_bytes(from.host) - before;
      if (watches.empty()) continue;
      const auto owned_here = watches[static_cast<std::size_t>(from_index)].first_after(t0);
      if (!owned_here) continue;
      event_reference.push_back(ms_between(t0, *owned_here));
      for (int d = 0; d < mesh->size(); ++d)
        if (d != from_index)
          if (auto owned_there = watches[static_cast<std::size_t>(d)].first_after(*owned_here))
            event_samples.push_back(ms_between(*owned_here, *owned_there));
    }
  }
  (void)mesh->stop_all();
  if (samples.empty() || reference.empty()) {
    state.SkipWithError("no copy arrived");
    return;
  }
  state.counters["p50_ms"] = quantile(samples, 0.5);
  state.counters["p95_ms"] = quantile(samples, 0.95);
  state.counters["max_ms"] = quantile(samples, 1.0);
  state.counters["ref_p50_ms"] = quantile(reference, 0.5);
  state.counters["ref_p95_ms"] = quantile(reference, 0.95);
  state.counters["ref_max_ms"] = quantile(reference, 1.0);
  if (disk) state.counters["disk_mib_per_s"] = disk->mib_per_s();
  state.counters["p50_ratio"] = quantile(samples, 0.5) / std::max(quantile(reference, 0.5), 0.001);
  state.counters["p95_ratio"] = quantile(samples, 0.95) / std::max(quantile(reference, 0.95), 0.001);
  // Each measured clip follows a reference copy, which also travelled: both are counted, halved.
  state.counters["wire_bytes_per_clip"] = static_cast<double>(wire) / (2.0 * copies);
  state.counters["lost"] = lost;
  if (!event_samples.empty() && !event_reference.empty()) {
    state.counters["event_p50_ms"] = quantile(event_samples, 0.5);
    state.counters["event_p95_ms"] = quantile(event_samples, 0.95);
    state.counters["event_max_ms"] = quantile(event_samples, 1.0);
    state.counters["event_ref_p50_ms"] = quantile(event_reference, 0.5);
    state.counters["event_ref_p95_ms"] = quantile(event_reference, 0.95);
    state.counters["event_ref_max_ms"] = quantile(event_reference, 1.0);
    state.counters["event_p50_ratio"] = quantile(event_samples, 0.5) / std::max(quantile(event_reference, 0.5), 0.001);
    state.counters["event_p95_ratio"] =
        quantile(event_samples, 0.95) / std::max(quantile(event_reference, 0.95), 0.001);
  }
}

void BM_lan_copy(benchmark::State& state) {
  auto mesh = start_mesh(state, static_cast<int>(state.range(0)) + 1);
  if (mesh) lan_copy_run(state, mesh.get(), 0);
}
BENCHMARK(BM_lan_copy)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_lan_copy_wayland(benchmark::State& state) {
  auto mesh = start_mesh(state, 2, 0);
  if (mesh) lan_copy_run(state, mesh.get(), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_lan_copy_wayland)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The host's link counter `which` (/sys/class/net/eth0/statistics), read inside its namespace.
std::uint64_t link_counter(const LanNsMesh& mesh, int host, const std::string& which) {
  const auto r =
      kst::test::run_program(mesh.hosts().inside(host, {"cat", "/sys/class/net/eth0/statistics/" + which}), {}, 5s);
  return r.exit_code == 0 ? std::stoull(r.out) : 0;
}

// Connection requests host `host` received at the mesh's LAN port so far, counted by a firewall
// rule that only counts (installed by the first call); none when iptables is not there.
std::optional<std::uint64_t> lan_port_syns(const LanNsMesh& mesh, int host, bool install) {
  const std::string iptables = "/usr/sbin/iptables";
  if (install &&
      kst::test::run_program(
          mesh.hosts().inside(host, {iptables, "-I", "INPUT", "-p", "tcp", "--syn", "--dport", "41952"}), {}, 15s)
              .exit_code != 0)
    return std::nullopt;
  const auto r =
      kst::test::run_program(mesh.hosts().inside(host, {iptables, "-L", "INPUT", "-v", "-x", "-n"}), {}, 15s);
  if (r.exit_code != 0) return std::nullopt;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("dpt:41952") == std::string::npos) continue;
    std::istringstream fields(line);
    std::uint64_t packets = 0;
    if (fields >> packets) return packets;
  }
  return std::nullopt;
}

struct ProcessCost {
  std::uint64_t ticks = 0;
  std::uint64_t rss_kib = 0;
};

void BM_lan_mesh_idle(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const std::chrono::seconds window(env_count("KST_LAN_IDLE_SECS", 20));
  auto mesh = start_mesh(state, devices);
  if (!mesh) return;
  double core_percent = 0, rss_mib = 0, bytes_per_min = 0, wakes_per_min = 0, packets_per_min = 0,
         connections_per_min = -1;
  for (auto _ : state) {
    std::this_thread::sleep_for(5s);  // the first sweeps and catch-ups after the meeting settle
    const auto sample = [&] {
      std::vector<ProcessCost> costs;
      std::uint64_t bytes = 0;
      for (int i = 0; i < mesh->size(); ++i) {
        const pid_t pid = mesh->device(i).program->pid();
        costs.push_back({kst::test::process_cpu_ticks(pid), kst::test::process_rss_kib(pid)});
        bytes += mesh->hosts().link_bytes(mesh->device(i).host);
      }
      return std::make_pair(costs, bytes);
    };
    const auto switches = [&] {
      std::vector<std::map<pid_t, kst::test::ThreadSwitches>> out;
      for (int i = 0; i < mesh->size(); ++i) out.push_back(kst::test::thread_switches(mesh->device(i).program->pid()));
      return out;
    };
    const auto packets = [&] {
      std::uint64_t n = 0;
      for (int i = 0; i < mesh->size(); ++i)
        n += link_counter(*mesh, mesh->device(i).host, "rx_packets") +
             link_counter(*mesh, mesh->device(i).host, "tx_packets");
      return n;
    };
    const auto syns = [&](bool install) -> std::optional<std::uint64_t> {
      std::uint64_t n = 0;
      for (int i = 0; i < mesh->size(); ++i) {
        const auto got = lan_port_syns(*mesh, mesh->device(i).host, install);
        if (!got) return std::nullopt;
        n += *got;
      }
      return n;
    };
    const auto syn0 = syns(true);
    const std::uint64_t p0 = packets();
    const auto s0 = switches();
    const auto [c0, b0] = sample();
    const auto t0 = LatencyClock::now();
    std::this_thread::sleep_for(window);
    const auto [c1, b1] = sample();
    const std::uint64_t p1 = packets();
    const auto syn1 = syns(false);
    const auto s1 = switches();
    const double secs = std::chrono::duration<double>(LatencyClock::now() - t0).count();
    for (std::size_t i = 0; i < s1.size(); ++i) {
      std::fprintf(stderr, "idle, program %zu, wakes per minute by thread: %s\n", i,
                   kst::test::wakes_per_minute(s0[i], s1[i], secs).c_str());
      wakes_per_min += kst::test::total_wakes_per_minute(s0[i], s1[i], secs) / static_cast<double>(s1.size());
    }
    const double tick_secs = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (std::size_t i = 0; i < c1.size(); ++i) {
      core_percent += static_cast<double>(c1[i].ticks - c0[i].ticks) * tick_secs / secs * 100.0;
      rss_mib += static_cast<double>(c1[i].rss_kib) / 1024.0;
    }
    core_percent /= static_cast<double>(c1.size());
    rss_mib /= static_cast<double>(c1.size());
    bytes_per_min = static_cast<double>(b1 - b0) / (secs / 60.0);
    packets_per_min = static_cast<double>(p1 - p0) / (secs / 60.0);
    if (syn0 && syn1) connections_per_min = static_cast<double>(*syn1 - *syn0) / (secs / 60.0);
  }
  (void)mesh->stop_all();
  state.counters["core_percent_per_program"] = core_percent;
  state.counters["rss_mib_per_program"] = rss_mib;
  state.counters["link_bytes_per_min"] = bytes_per_min;
  // Each host's link counts what it sent and what it received, so a packet between two programs
  // is counted at both ends (bytes too): the sums over all links are twice what crossed.
  state.counters["link_packets_per_min"] = packets_per_min;
  state.counters["connections_per_min"] = connections_per_min;
  state.counters["wakes_per_min_per_program"] = wakes_per_min;
}
BENCHMARK(BM_lan_mesh_idle)->Arg(2)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
