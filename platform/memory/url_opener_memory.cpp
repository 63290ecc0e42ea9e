/*
 * Records targets and files in two separate lists and launches nothing, so the order between an
 * open and a reveal is not kept.
 */
#include "platform/memory/url_opener_memory.hpp"

namespace kst::platform {

Status MemoryUrlOpener::open(std::string_view target) {
  // A failing call returns before it records, so the lists hold only requests that succeeded.
  if (!fail.empty()) return Error(fail);
  std::lock_guard l(m_);
  opened_.emplace_back(target);
  return ok_status();
}

Status MemoryUrlOpener::reveal(const std::filesystem::path& file) {
  if (!fail.empty()) return Error(fail);
  std::lock_guard l(m_);
  revealed_.push_back(file);
  return ok_status();
}

std::vector<std::filesystem::path> MemoryUrlOpener::revealed() const {
  std::lock_guard l(m_);
  return revealed_;
}

std::vector<std::string> MemoryUrlOpener::opened() const {
  std::lock_guard l(m_);
  return opened_;
}

}  // namespace kst::platform
