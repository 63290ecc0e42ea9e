#pragma once
// The list of recent problems that the diagnostics view and support reports show: the newest 100,
// each with its time, a context (first 80 characters) and a message (first 500). One list per
// running program, held by the application's runtime record and handed to whoever lists or reads
// problems (the command registry's observer, the panic hook, the device keys, the vault commands,
// the self-repair and the support report). Any thread may push or read.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "desktop/diagnostics/diagnostics_records.hpp"

namespace kst::desktop::diagnostics {

inline constexpr std::size_t kRecentErrorsKept = 100;

class RecentErrors {
 public:
  void push(std::uint64_t at_ms, std::string_view context, std::string_view message);
  // Oldest first.
  std::vector<RecentLogEntry> entries() const;

 private:
  mutable std::mutex m_;
  std::deque<RecentLogEntry> list_;
};

}  // namespace kst::desktop::diagnostics
