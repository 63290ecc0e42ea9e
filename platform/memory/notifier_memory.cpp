/*
 * Records each notification as a title and body pair, in call order, and reports success.
 */
#include "platform/memory/notifier_memory.hpp"

namespace kst::platform {

Status MemoryNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard l(m_);
  // Stored as strings, since the views may not outlive the call.
  shown_.emplace_back(std::string(title), std::string(body));
  return {};
}

std::vector<std::pair<std::string, std::string>> MemoryNotifier::shown() const {
  std::lock_guard l(m_);
  return shown_;
}

}  // namespace kst::platform
