#include "desktop/diagnostics/recent_errors.hpp"

#include <deque>
#include <mutex>

#include "core/base/text.hpp"

namespace kst::desktop::diagnostics {
namespace {

std::mutex g_recent_errors_mutex;
std::deque<RecentLogEntry>& recent_error_list() {
  static std::deque<RecentLogEntry> list;
  return list;
}

}  // namespace

void report_recent_log_push(std::uint64_t at_ms, std::string_view context, std::string_view message) {
  RecentLogEntry e{at_ms, text_truncate_chars(context, 80), text_truncate_chars(message, 500)};
  std::lock_guard l(g_recent_errors_mutex);
  auto& list = recent_error_list();
  list.push_back(std::move(e));
  while (list.size() > kRecentErrorsKept) list.pop_front();
}

std::vector<RecentLogEntry> report_recent_log_entries() {
  std::lock_guard l(g_recent_errors_mutex);
  const auto& list = recent_error_list();
  return {list.begin(), list.end()};
}

}  // namespace kst::desktop::diagnostics
