#include "desktop/service/keep_awake_holder.hpp"

namespace kst::desktop::service {

KeepAwakeHandle& KeepAwakeHandle::operator=(KeepAwakeHandle&& other) noexcept {
  if (this != &other) {
    release();
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

void KeepAwakeHandle::release() {
  if (auto r = std::exchange(release_, nullptr)) r();
}

std::optional<KeepAwakeHandle> KeepAwakeHolder::hold(std::string_view reason) {
  std::lock_guard l(m_);
  if (holders_ == 0) {
    request_ = start_ ? start_(reason) : std::nullopt;
    if (!request_) return std::nullopt;
  }
  ++holders_;
  return KeepAwakeHandle([self = shared_from_this()] { self->release_one(); });
}

// The request is withdrawn under the lock: a hold made right after finds none standing and asks
// again, so the system never sees two.
void KeepAwakeHolder::release_one() {
  std::lock_guard l(m_);
  if (holders_ == 0 || --holders_ > 0) return;
  request_.reset();
}

}  // namespace kst::desktop::service
