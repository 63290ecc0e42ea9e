/*
 * Carries a crash from the run that panicked to the next start. The hook logs and lists the panic
 * and, unless the program is quitting, saves its time, text and stack as JSON; the next start
 * takes that marker and cuts the backtrace into log lines. The cutter counts the `N:` headers that
 * the capture writes, so the two formats must change together.
 */
#include "desktop/app/crash_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base/log.hpp"
#include "core/format/fd_write.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/app/log_file.hpp"

namespace kst::desktop::app {
namespace {

namespace fs = std::filesystem;

// Two panics at the same moment would share the temporary name; one writer at a time keeps one
// complete marker.
std::mutex g_crash_marker_write_mutex;

// `12: main` is a header. `at a.cpp:30` is not, since the text before its first colon is no plain
// number, and neither is `: x`, with nothing there.
bool is_frame_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : line.substr(0, colon))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view trim_blank(std::string_view s) {
  const auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The pointer is never read; its type alone picks this overload.
json::RecordSpec kst_record(const CrashInfo*) {
  using namespace kst::json;
  using R = CrashInfo;
  return record("CrashInfo", field("at_ms", &R::at_ms), field("message", &R::message),
                field("backtrace", &R::backtrace), field("version", &R::version));
}

std::optional<fs::path> crash_marker_path(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return std::nullopt;
  return *data / "crash.json";
}

Status crash_marker_write(const fs::path& path, const CrashInfo& info, std::uint32_t pid) {
  const std::string json = json::record_encode_pretty(info);
  if (!path.has_parent_path()) return Error("crash marker has no parent directory");
  // The temporary file sits in the marker's own folder because a rename cannot cross file systems.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(pid) + ".tmp");
  std::lock_guard serial(g_crash_marker_write_mutex);
  ::unlink(tmp.c_str());
  // O_EXCL refuses an existing file, so a leftover with the same process id has to be unlinked
  // first. The new file is readable and writable by its owner alone.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error("create " + tmp.string());
  // Flushed before the rename, so that the final name does not come to stand for contents still
  // unwritten.
  const bool written = format::fd_write_all(fd, json) && ::fsync(fd) == 0;
  // Closed even after a failed write, or the descriptor would leak.
  const bool closed = ::close(fd) == 0;
  // The rename is reached only when writing and closing both worked; on failure an earlier marker
  // stays as it was.
  if (!written || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Error("write " + tmp.string());
  }
  return ok_status();
}

std::optional<CrashInfo> crash_marker_take(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ec;
  fs::remove(*path, ec);
  auto info = json::record_decode<CrashInfo>(std::string_view(bytes));
  if (!info) return std::nullopt;
  return std::move(info).value();
}

std::vector<std::string> crash_backtrace_lines(std::string_view backtrace) {
  std::vector<std::string> out;
  std::size_t frames = 0;
  while (!backtrace.empty()) {
    const auto nl = backtrace.find('\n');
    std::string_view line = backtrace.substr(0, nl);
    backtrace = nl == std::string_view::npos ? std::string_view() : backtrace.substr(nl + 1);
    line = trim_blank(line);
    if (line.empty()) continue;
    // Detail lines are not counted, so the 40th frame keeps its `at` line.
    if (is_frame_header(line) && ++frames > kCrashFramesLogged) break;
    out.emplace_back(line);
  }
  return out;
}

std::string capture_backtrace_text() {
  const boost::stacktrace::stacktrace trace;
  if (trace.empty()) return "unsupported backtrace";
  std::string out;
  std::size_t i = 0;
  for (const auto& frame : trace) {
    std::string name = frame.name();
    if (name.empty()) name = "<unknown>";
    out += std::to_string(i++) + ": " + name + "\n";
    const std::string file = frame.source_file();
    if (!file.empty()) out += "             at " + file + ":" + std::to_string(frame.source_line()) + "\n";
  }
  return out;
}

// The returned hook holds the clock and the quitting flag as plain pointers; both must outlive it.
// Either may be null: no flag counts as not quitting, and no clock gives the time 0.
PanicHook make_panic_hook(PanicHookConfig cfg, PanicHook previous) {
  return [cfg = std::move(cfg), previous = std::move(previous)](const PanicInfo& info) {
    const std::string text = info.whole_text();
    const bool quitting = cfg.quitting && cfg.quitting->load();
    if (quitting) {
      log_line("panic during shutdown: " + text);
      if (cfg.recent_error) cfg.recent_error("panic-at-exit", text);
    } else {
      const std::string trace = cfg.capture_backtrace ? capture_backtrace_text() : "disabled backtrace";
      log_line("panic: " + text);
      if (cfg.recent_error) cfg.recent_error("panic", text);
      if (cfg.marker_path) {
        std::error_code ec;
        if (cfg.marker_path->has_parent_path()) fs::create_directories(cfg.marker_path->parent_path(), ec);
        CrashInfo marker;
        marker.at_ms = cfg.clock ? static_cast<std::uint64_t>(cfg.clock->wall_ms()) : 0;
        marker.message = text;
        marker.backtrace = report_log_tail(trace, kCrashBacktraceBytes);
        marker.version = cfg.version;
        // A failed write is dropped, and the previous hook still runs.
        [[maybe_unused]] auto st = crash_marker_write(*cfg.marker_path, marker, cfg.pid);
      }
    }
    if (previous) previous(info);
  };
}

PanicHookInstall::PanicHookInstall(PanicHookConfig config) {
  // The hook being replaced is kept inside the new one, which calls it last.
  previous_ = set_panic_hook(nullptr);
  // previous_ is copied here, not moved, because the destructor needs it again.
  set_panic_hook(make_panic_hook(std::move(config), previous_));
}

// Nested installs must end in reverse order, since each puts back the hook it found.
PanicHookInstall::~PanicHookInstall() { set_panic_hook(std::move(previous_)); }

bool backtrace_enabled_by_environment() {
  const char* v = std::getenv("KESTRALON_BACKTRACE");
  if (!v) return false;
  const std::string_view s(v);
  // The match is exact: `0`, `true` and an empty value leave capture off.
  return s == "1" || s == "full";
}

}  // namespace kst::desktop::app
