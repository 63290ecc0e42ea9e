#pragma once
// The process-wide list of recent problems that the diagnostics view and support reports show:
// the newest 100, each with its time, a context (first 80 characters) and a message (first 500).

#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/diagnostics/diagnostics_records.hpp"

namespace kst::desktop::diagnostics {

inline constexpr std::size_t kRecentErrorsKept = 100;

void report_recent_log_push(std::uint64_t at_ms, std::string_view context, std::string_view message);
// Oldest first.
std::vector<RecentLogEntry> report_recent_log_entries();

}  // namespace kst::desktop::diagnostics
