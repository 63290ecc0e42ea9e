#pragma once
// The crash marker crash.json: what the panic hook leaves behind for the next start, which reads
// it once, deletes it and logs the old crash.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "desktop/app/panic.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::app {

inline constexpr std::size_t kCrashBacktraceBytes = 16'384;
inline constexpr std::size_t kCrashFramesLogged = 40;

struct CrashInfo {
  std::uint64_t at_ms = 0;
  std::string message;    // "<payload> at <file>:<line>"
  std::string backtrace;  // frame headers "N: ..." each followed by its detail lines
  std::string version;
  friend bool operator==(const CrashInfo&, const CrashInfo&) = default;
};
json::RecordSpec kst_record(const CrashInfo*);

// <data folder>/crash.json, or nothing.
std::optional<std::filesystem::path> crash_marker_path(const platform::KnownFolders& folders);

// Writes the marker through ".crash.json.<pid>.tmp" beside it, flushed, then renamed over it.
Status crash_marker_write(const std::filesystem::path& path, const CrashInfo& info, std::uint32_t pid);

// The previous run's marker, deleted before it is decoded (so a bad one is dropped too); nothing
// when there is none or it does not decode.
std::optional<CrashInfo> crash_marker_take(const std::optional<std::filesystem::path>& path);

// The lines start-up logs for a marker's backtrace: split at line feeds, trimmed, empty ones
// skipped, up to (not including) the 41st frame header.
std::vector<std::string> crash_backtrace_lines(std::string_view backtrace);

// The current thread's stack as "N: <function>" headers with "at <file>:<line>" detail lines.
std::string capture_backtrace_text();

struct PanicHookConfig {
  const Clock* clock = nullptr;
  std::optional<std::filesystem::path> marker_path;
  std::string version;
  bool capture_backtrace = false;  // off: the marker says "disabled backtrace"
  const std::atomic<bool>* quitting = nullptr;
  // Adds an entry to the recent-errors list (context, message).
  std::function<void(std::string_view, std::string_view)> recent_error;
  std::uint32_t pid = 0;
};

// The program's hook: logs "panic: <text>", lists it, writes the marker, then runs `previous`.
// During shutdown it logs "panic during shutdown: <text>" and lists it, without a marker.
PanicHook make_panic_hook(PanicHookConfig config, PanicHook previous);

// Installs make_panic_hook in front of the hook that was there, for as long as the value lives;
// its end puts that hook back. Each run of the program (one per process; the tests run several)
// so has the hook of its own folders and clock, and none outlives what it points to.
class PanicHookInstall {
 public:
  explicit PanicHookInstall(PanicHookConfig config);
  ~PanicHookInstall();
  PanicHookInstall(const PanicHookInstall&) = delete;
  PanicHookInstall& operator=(const PanicHookInstall&) = delete;

 private:
  PanicHook previous_;
};

// Stack capture is on when KESTRALON_BACKTRACE is set to "1" or "full".
bool backtrace_enabled_by_environment();

}  // namespace kst::desktop::app
