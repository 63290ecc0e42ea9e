// A large clip and a large file between two real program instances in network namespaces of
// their own (tests/support/lan_ns_mesh: "lan_only", both driven through their pages), timed and
// weighed as the user meets them; and what a receiver with no room for more files costs both
// (BM_lan_files_refused, below).
//
// The file: `KST_LAN_FILE_MB` (default 200) MB queued on A for B; B's Save is asked as soon as B's
// page shows the file's Save card (which comes with the offer: the file may still be arriving);
// "whole_s" runs from the queueing on A until the file is whole at its final path on B (the Save's
// answer when it saved a file that had arrived, else the saved row of B's transfers list, written
// once the file has its name). Beside it, in the same run and over the same link, iperf3 moves as
// many bytes ("iperf3_s", from its client's start to its end); "iperf3_over_whole" is iperf3's
// time over the file's. Its parts: "to_card_s" (queued on A until B's card shows) and "save_s"
// (the Save pressed until the file is whole). "named_s" is the moment the file got its final name
// (its change time), free of the polls' own round trips; "iperf3_over_named" the same ratio over
// it. The saved file's BLAKE3 must equal the source's.
//
// "wire_s" is the time the file's bytes took on the link: from the moment host B's interface had
// received 256 KiB more than before the queueing until it had received the file's size more,
// read every millisecond from /proc/<B's program>/net/dev; "iperf3_wire_s" the same for iperf3's
// bytes, and "iperf3_over_wire" their ratio (what the program's sender and receiver leave of the
// link's pace). `KST_LAN_PROGRAM` runs another build of the program (an older one, for a
// comparison alternated in one session); `KST_LAN_SAVE_LATE=1` presses the Save only once the link
// has carried the file, so that the receipt runs at the spool's pace alone.
//
// The memory: each program's proportional set size (PSS, of the program's own process: its window
// process is apart) before anything crossed, after one PNG clip (a 1600x1200 noisy image, about
// 5.5 MB) has reached B's clipboard, and after the file was saved: "a_/b_clip_grown_mb" and
// "a_/b_file_grown_mb" are each reading minus the first, taken after 5 s of quiet. The target is
// within 2 MB. `KST_LAN_LARGE_HOLD_S` holds both programs that many seconds after the clip (their
// process ids on stderr), for a look at their mappings.
//
//   kst_bench --benchmark_filter=lan_large   (as root: namespaces)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/clip/png.hpp"
#include "tests/support/command.hpp"
#include "tests/support/lan_ns_mesh.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kst::test::LanNsDevice;
using kst::test::LanNsMesh;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double pss_mb(const LanNsDevice& d) {
  const auto pid = d.program_pid();
  return pid ? static_cast<double>(kst::test::process_pss_kib(*pid)) / 1024.0 : 0;
}

std::string quoted(const std::string& json_text) {
  return json_text.size() > 2 && json_text.front() == '"' ? json_text.substr(1, json_text.size() - 2) : "";
}

// The first transfer id in a JSON answer ("" when none).
std::string transfer_id_in(const std::string& json) {
  const std::string key = "\"transferId\":\"";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  const auto end = json.find('"', at + key.size());
  return end == std::string::npos ? "" : json.substr(at + key.size(), end - at - key.size());
}

std::string b3sum_of(const fs::path& p) {
  return kst::test::run_command("b3sum --no-names " + kst::test::shell_quote(p.string())).out;
}

// The bytes host 2's link has received, read from a process in its namespace every millisecond
// while it runs, with the time of each reading.
class LinkSampler {
 public:
  explicit LinkSampler(int pid) : path_("/proc/" + std::to_string(pid) + "/net/dev") {
    // The first reading before anything is sent: a thread that starts late would miss bytes.
    if (const auto rx = received()) {
      samples_.push_back({Clock::now(), *rx});
      base_ = last_ = *rx;
    }
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (const auto rx = received()) {
          if (samples_.empty()) base_ = *rx;
          samples_.push_back({Clock::now(), *rx});
          last_ = *rx;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~LinkSampler() { finish(); }
  LinkSampler(const LinkSampler&) = delete;
  LinkSampler& operator=(const LinkSampler&) = delete;
  void finish() {
    stop_ = true;
    if (!thread_.joinable()) return;
    thread_.join();
    // A last reading: on a busy machine the thread may not have run since the last bytes came.
    if (const auto rx = received()) samples_.push_back({Clock::now(), *rx});
  }
  // Whether the link has received `bytes` more than at the first reading.
  bool reached(std::uint64_t bytes) const { return last_.load() >= base_.load() + bytes && last_.load() > 0; }
  // Seconds from the reading 256 KiB past the first one to the reading `bytes` past it; 0 when
  // the link never got that far. Call after finish().
  double span(std::uint64_t bytes) const {
    if (samples_.empty()) return 0;
    const std::uint64_t base = samples_.front().second;
    std::optional<Clock::time_point> from;
    for (const auto& [at, rx] : samples_) {
      if (!from && rx >= base + (256u << 10)) from = at;
      if (from && rx >= base + bytes) return std::chrono::duration<double>(at - *from).count();
    }
    return 0;
  }

 private:
  std::optional<std::uint64_t> received() const {
    std::FILE* f = std::fopen(path_.c_str(), "r");
    if (!f) return std::nullopt;
    char line[512];
    std::optional<std::uint64_t> rx;
    while (std::fgets(line, sizeof line, f)) {
      const char* name = line + std::strspn(line, " ");
      if (std::strncmp(name, "eth0:", 5) == 0) rx = std::strtoull(name + 5, nullptr, 10);
    }
    std::fclose(f);
    return rx;
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> base_{0}, last_{0};
  std::vector<std::pair<Clock::time_point, std::uint64_t>> samples_;
  std::thread thread_;
};

// Seconds iperf3 takes to move `bytes` from host 1 to host 2; none when it did not run.
std::optional<double> iperf3_secs(const LanNsMesh& mesh, std::uint64_t bytes) {
  const auto& hosts = mesh.hosts();
  const kst::test::TempDir scratch;
  auto server = kst::test::ChildProcess::start({hosts.inside(2, {"iperf3", "-s", "-1", "-p", "5211"}),
                                                kst::test::environment_with({}), scratch.path() / "iperf3-s.out",
                                                scratch.path() / "iperf3-s.err", std::nullopt});
  if (!server) return std::nullopt;
  std::this_thread::sleep_for(300ms);  // its listening socket; a refused client is retried below
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto t0 = Clock::now();
    const auto r = kst::test::run_program(
        hosts.inside(1, {"iperf3", "-c", hosts.address(2), "-p", "5211", "-n", std::to_string(bytes)}), {}, 120s);
    if (r.exit_code == 0) return secs_since(t0);
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

void BM_lan_large_clip_and_file(benchmark::State& state) {
  if (auto missing = LanNsMesh::unavailable()) return state.SkipWithError(missing->c_str());
  if (!kst::test::find_program("iperf3") || !kst::test::find_program("b3sum"))
    return state.SkipWithError("iperf3 or b3sum is not installed");
  const char* mb_text = std::getenv("KST_LAN_FILE_MB");
  const std::uint64_t file_bytes = std::uint64_t(mb_text && std::atoi(mb_text) > 0 ? std::atoi(mb_text) : 200) << 20;
  std::string why;
  const char* program = std::getenv("KST_LAN_PROGRAM");
  auto mesh = LanNsMesh::start({.program = program && *program ? program : KST_KESTRALON_BIN,
                                .devices = 2,
                                .all_driven = true,
                                .driver_script = fs::path(KST_SOURCE_DIR) / "tests/integration/lan_driven_device.py"},
                               &why);
  if (!mesh) return state.SkipWithError(("the mesh did not start: " + why).c_str());
  LanNsDevice& a = mesh->device(0);
  LanNsDevice& b = mesh->device(1);

  for (auto _ : state) {
    // A text first, so both have met and their first exchanges are behind them.
    if (!a.copy("UTF8_STRING", "before the weighing") ||
        !kst::test::wait_until([&] { return b.paste("UTF8_STRING") == "before the weighing"; }, 30s))
      return state.SkipWithError("the first clip did not cross");
    std::this_thread::sleep_for(5s);
    const double a0 = pss_mb(a), b0 = pss_mb(b);

    kst::clip::RgbaImage image;
    image.width = 1600;
    image.height = 1200;
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    std::mt19937 noise(7);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i / 4 % image.width) / 7 + noise() % 48);
    const auto png = kst::clip::png_encode(image);
    if (!png.ok()) return state.SkipWithError("the image did not encode");
    if (!a.copy("image/png", std::string(png->begin(), png->end())) ||
        !kst::test::wait_until([&] { return b.paste("TARGETS").find("image/png") != std::string::npos; }, 60s)) {
      std::fprintf(stderr, "A:\n%s\nB:\n%s\n", a.log_text().c_str(), b.log_text().c_str());
      return state.SkipWithError("the image did not cross");
    }
    (void)b.paste("image/png");
    std::this_thread::sleep_for(5s);
    const double a1 = pss_mb(a), b1 = pss_mb(b);
    if (const char* hold = std::getenv("KST_LAN_LARGE_HOLD_S"); hold && std::atoi(hold) > 0) {
      std::fprintf(stderr, "after the clip: A %d, B %d\n", a.program_pid().value_or(0), b.program_pid().value_or(0));
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }

    const fs::path source = a.tmp / "large.bin";
    {
      std::string bytes(file_bytes, '\0');
      std::mt19937_64 fill(11);
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t v = fill();
        std::memcpy(bytes.data() + i, &v, 8);
      }
      kst::test::write_file(source, bytes);
    }
    (void)kst::test::run_command("sync");
    const int b_pid = b.program_pid().value_or(0);
    auto iperf_link = std::make_unique<LinkSampler>(b_pid);
    const auto iperf = iperf3_secs(*mesh, file_bytes);
    iperf_link->finish();
    if (!iperf) return state.SkipWithError("iperf3 did not run");
    (void)kst::test::run_command("sync");
    auto file_link = std::make_unique<LinkSampler>(b_pid);

    const auto t0 = Clock::now();
    const auto wall0 = std::chrono::system_clock::now();
    const std::string queued =
        a.invoke("kst.invoke('transfers_send', {targetDeviceId: '" + b.id + "', paths: ['" + source.string() + "']})");
    const std::string id = transfer_id_in(queued);
    if (id.empty()) return state.SkipWithError(("the send was not queued: " + queued).c_str());
    // The user's moment: B's page shows the file's Save card.
    if (!kst::test::wait_until(
            [&] {
              return b.invoke(
                         "Promise.resolve(document.getElementById('lanfile-overlay').classList.contains('show') "
                         "&& document.getElementById('lanfile-name').textContent)") == "\"large.bin\"";
            },
            120s))
      return state.SkipWithError("the offer's card did not show on B");
    const double to_card = secs_since(t0);
    // For a comparison with the spool's own pace: the Save only once the link carried the file.
    if (const char* late = std::getenv("KST_LAN_SAVE_LATE"); late && *late == '1')
      (void)kst::test::wait_until([&] { return file_link->reached(file_bytes); }, 120s);
    const auto s0 = Clock::now();
    std::string saved = quoted(b.invoke("kst.invoke('save_incoming_lan_file', {transferId: '" + id + "'})"));
    // Saved as it arrives: whole once B's row of it reads complete, with its path.
    if (saved.empty())
      (void)kst::test::wait_until(
          [&] {
            // Asked every 100 ms or so, so that B's answers do not take the processor from the receipt.
            std::this_thread::sleep_for(80ms);
            saved =
                quoted(b.invoke("kst.invoke('filesend_transfers', {}).then((l) => (l.find((t) => t.transferId === '" +
                                id + "' && t.status === 'complete') || {path: ''}).path)"));
            return !saved.empty();
          },
          120s);
    const double save = secs_since(s0);
    const double whole = secs_since(t0);
    file_link->finish();
    if (saved.empty() || b3sum_of(saved) != b3sum_of(source)) return state.SkipWithError("the saved file differs");
    // When the file got its name (a rename sets its change time), read apart from the polls above.
    struct stat st {};
    const double named =
        ::stat(saved.c_str(), &st) == 0
            ? std::chrono::duration<double>(
                  std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec))) -
                  wall0)
                  .count()
            : 0;
    std::this_thread::sleep_for(5s);
    const double a2 = pss_mb(a), b2 = pss_mb(b);

    state.counters["iperf3_s"] = *iperf;
    const double wire = file_link->span(file_bytes), iperf_wire = iperf_link->span(file_bytes);
    state.counters["wire_s"] = wire;
    state.counters["iperf3_wire_s"] = iperf_wire;
    state.counters["iperf3_over_wire"] = wire > 0 ? iperf_wire / wire : 0;
    state.counters["to_card_s"] = to_card;
    state.counters["save_s"] = save;
    state.counters["whole_s"] = whole;
    state.counters["named_s"] = named;
    state.counters["iperf3_over_named"] = named > 0 ? *iperf / named : 0;
    state.counters["iperf3_over_whole"] = *iperf / whole;
    state.counters["a_pss_before_mb"] = a0;
    state.counters["b_pss_before_mb"] = b0;
    state.counters["a_clip_grown_mb"] = a1 - a0;
    state.counters["b_clip_grown_mb"] = b1 - b0;
    state.counters["a_file_grown_mb"] = a2 - a0;
    state.counters["b_file_grown_mb"] = b2 - b0;
  }
  (void)mesh->stop_all();
}
BENCHMARK(BM_lan_large_clip_and_file)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::size_t count_in(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The tries of the sends waiting in the device outbox under the data folder `data`.
std::uint64_t outbox_tries(const fs::path& data) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "filesend_state", ec)) {
    if (!e.path().string().ends_with(".device.json")) continue;
    const std::string text = kst::test::read_file(e.path());
    const auto at = text.find("\"attempts\"");
    const auto colon = at == std::string::npos ? at : text.find(':', at);
    if (colon != std::string::npos) n += std::strtoull(text.c_str() + colon + 1, nullptr, 10);
  }
  return n;
}

// A device whose waiting list is full refuses the files it has no room for: 40 small files queued
// on A for B, of which B's list takes 32; once A's list shows the other 8 waiting with B's reason,
// both programs' processor time over `KST_LAN_REFUSED_SECS` (default 20) seconds, as a share of
// one core ("a_cpu_pct", "b_cpu_pct"), with the offers B refused ("b_refusals") and A's tries
// ("a_tries") in that window, and the two programs' log growth ("a_log_kb", "b_log_kb"). The
// reference is the same pair idle before the files are queued, over a window as long
// ("a_idle_cpu_pct", "b_idle_cpu_pct"). `KST_LAN_PROGRAM` runs another build.
//
//   kst_bench --benchmark_filter=lan_files_refused   (as root: namespaces)
void BM_lan_files_refused(benchmark::State& state) {
  if (auto missing = LanNsMesh::unavailable()) return state.SkipWithError(missing->c_str());
  const char* secs_text = std::getenv("KST_LAN_REFUSED_SECS");
  const int secs = secs_text && std::atoi(secs_text) > 0 ? std::atoi(secs_text) : 20;
  std::string why;
  const char* program = std::getenv("KST_LAN_PROGRAM");
  auto mesh = LanNsMesh::start({.program = program && *program ? program : KST_KESTRALON_BIN,
                                .devices = 2,
                                .all_driven = true,
                                .driver_script = fs::path(KST_SOURCE_DIR) / "tests/integration/lan_driven_device.py"},
                               &why);
  if (!mesh) return state.SkipWithError(("the mesh did not start: " + why).c_str());
  LanNsDevice& a = mesh->device(0);
  LanNsDevice& b = mesh->device(1);
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Processor time of both programs over the window, as percentages of one core.
  const auto cpu_over = [&](int window_s) {
    const int ap = a.program_pid().value_or(0), bp = b.program_pid().value_or(0);
    const std::uint64_t a0 = kst::test::process_cpu_ticks(ap), b0 = kst::test::process_cpu_ticks(bp);
    std::this_thread::sleep_for(std::chrono::seconds(window_s));
    const double scale = 100.0 / (static_cast<double>(hz) * window_s);
    return std::pair{static_cast<double>(kst::test::process_cpu_ticks(ap) - a0) * scale,
                     static_cast<double>(kst::test::process_cpu_ticks(bp) - b0) * scale};
  };

  for (auto _ : state) {
    if (!a.copy("UTF8_STRING", "before the files") ||
        !kst::test::wait_until([&] { return b.paste("UTF8_STRING") == "before the files"; }, 30s))
      return state.SkipWithError("the first clip did not cross");
    std::this_thread::sleep_for(5s);
    const auto [a_idle, b_idle] = cpu_over(secs);

    constexpr int kFiles = 40;
    std::string paths;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path p = a.tmp / ("refused-" + std::to_string(i) + ".bin");
      kst::test::write_file(p, std::string(64 << 10, static_cast<char>('a' + i % 26)));
      paths += (i ? ", '" : "'") + p.string() + "'";
    }
    (void)a.invoke("kst.invoke('transfers_send', {targetDeviceId: '" + b.id + "', paths: [" + paths + "]})");
    const std::string reason = "This device is handling too many incoming files right now.";
    if (!kst::test::wait_until(
            [&] {
              const std::string list = a.invoke("kst.invoke('filesend_transfers', {})");
              return count_in(list, "\"status\":\"complete\"") + count_in(list, reason) >= kFiles &&
                     count_in(list, reason) > 0;
            },
            180s))
      return state.SkipWithError("B's list did not fill");
    const std::uint64_t tries0 = outbox_tries(a.data_dir());
    const std::string a_log0 = a.log_text(), b_log0 = b.log_text();
    const std::size_t refused0 = count_in(b_log0, "file offer dropped: queue full");
    const auto [a_cpu, b_cpu] = cpu_over(secs);
    const std::string a_log1 = a.log_text(), b_log1 = b.log_text();
    state.counters["a_cpu_pct"] = a_cpu;
    state.counters["b_cpu_pct"] = b_cpu;
    state.counters["a_idle_cpu_pct"] = a_idle;
    state.counters["b_idle_cpu_pct"] = b_idle;
    state.counters["a_tries"] = static_cast<double>(outbox_tries(a.data_dir()) - tries0);
    state.counters["b_refusals"] = static_cast<double>(count_in(b_log1, "file offer dropped: queue full") - refused0);
    // A log that rotated meanwhile reads shorter: its growth is then not known (0).
    state.counters["a_log_kb"] =
        a_log1.size() > a_log0.size() ? static_cast<double>(a_log1.size() - a_log0.size()) / 1024 : 0;
    state.counters["b_log_kb"] =
        b_log1.size() > b_log0.size() ? static_cast<double>(b_log1.size() - b_log0.size()) / 1024 : 0;
  }
  (void)mesh->stop_all();
}
BENCHMARK(BM_lan_files_refused)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
