#include "platform/memory/url_opener_memory.hpp"

namespace kst::platform {

Status MemoryUrlOpener::open(std::string_view target) {
  if (!fail.empty()) return Error(fail);
  std::lock_guard l(m_);
  opened_.emplace_back(target);
  return ok_status();
}

std::vector<std::string> MemoryUrlOpener::opened() const {
  std::lock_guard l(m_);
  return opened_;
}

}  // namespace kst::platform
