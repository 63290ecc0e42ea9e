/*
 * Keeps a bounded list of recent problems under one mutex: push drops the oldest entries beyond
 * the limit, and entries returns a copy, oldest first.
 */
#include "desktop/diagnostics/recent_errors.hpp"

#include "core/base/text.hpp"

namespace kst::desktop::diagnostics {

void RecentErrors::push(std::uint64_t at_ms, std::string_view context, std::string_view message) {
  // Cut before locking, so the lock covers only the list.
  RecentLogEntry e{at_ms, text_truncate_chars(context, 80), text_truncate_chars(message, 500)};
  std::lock_guard l(m_);
  list_.push_back(std::move(e));
  while (list_.size() > kRecentErrorsKept) list_.pop_front();
}

std::vector<RecentLogEntry> RecentErrors::entries() const {
  std::lock_guard l(m_);
  return {list_.begin(), list_.end()};
}

}  // namespace kst::desktop::diagnostics
