#pragma once
// One failure that repeats every pass (a full disk under every capture, a server refusing every
// upload) is logged once, then as a count: the first line at once, later the same line with how
// many times it came again, at most one such line a window, and a last count when it stops or a
// different failure takes its place. Not thread-safe: one per reporting thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kst {

inline constexpr std::chrono::seconds kRepeatedLogWindow{60};

class RepeatedLog {
 public:
  explicit RepeatedLog(std::chrono::seconds window = kRepeatedLogWindow) : window_(window) {}

  // One occurrence of `line` (a whole log line, "error: capture: ..."), logged or counted.
  void note(std::string_view line, std::chrono::steady_clock::time_point now) { note(line, line, now); }
  // The same, where occurrences count as one failure when their `key` is the same though their
  // lines differ (a line that names a fresh temporary each time); the first line stands for them.
  void note(std::string_view key, std::string_view line, std::chrono::steady_clock::time_point now);
  // The failure stopped: logs the count still owed, then forgets the line.
  void clear();

 private:
  void flush(std::string_view ending);

  std::chrono::seconds window_;
  std::string key_, line_;
  std::uint64_t unlogged_ = 0;  // occurrences since the last line written for it
  std::chrono::steady_clock::time_point since_{};
};

}  // namespace kst
