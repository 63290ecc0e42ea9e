#pragma once
// The "Find duplicates" window's commands: open or raise the window, scan the history for
// identical and similar clips, and have the sync loop remove the chosen ones here or everywhere.
// The bodies block; the dispatcher runs them off the window thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/dedupe/dedupe_payloads.hpp"
#include "desktop/dedupe/dedupe_report.hpp"
#include "desktop/history/history_windows.hpp"

namespace kst::desktop::dedupe {

// The pages' events ("dedupe-progress", "dedupe-remove-progress"); a failure to deliver is the
// sink's business.
class DedupeEvents {
 public:
  virtual ~DedupeEvents() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

struct DedupeRuntime {
  history::HistoryRuntime& history;
  history::HistoryWindows& windows;
  DedupeEvents& events;
  // Drops these clips' decrypted texts from the search's cache; empty while there is none.
  std::function<void(const std::vector<std::string>&)> forget_texts;
};

inline constexpr std::chrono::milliseconds kDedupeProgressEvery{200};
inline constexpr std::chrono::seconds kDedupeDeleteWait{600};
inline constexpr std::size_t kDedupePageRows = 500;

// "dedupe-progress" on the first call and then at most once every 200 ms.
class DedupeProgressThrottle {
 public:
  DedupeProgressThrottle(DedupeEvents& events, const Clock& clock) : events_(events), clock_(clock) {}
  void operator()(std::uint64_t scanned, std::uint64_t total);

 private:
  DedupeEvents& events_;
  const Clock& clock_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

commands::CmdResult<DedupeReport> dedupe_scan_blocking(DedupeRuntime& rt, std::uint8_t threshold);
commands::CmdResult<DedupeDeleteResult> dedupe_delete_blocking(DedupeRuntime& rt, const std::vector<std::string>& keys,
                                                               bool everywhere);
void open_dedupe_window_blocking(DedupeRuntime& rt);

history::HistoryWindowSpec dedupe_window_spec();

std::vector<commands::CommandEntry> dedupe_command_entries(DedupeRuntime& rt);

}  // namespace kst::desktop::dedupe
