/*
 * The lock is held across make_, so two first callers cannot create two responders; an error
 * returns before made_ is assigned, which lets a later call run make_ again.
 */
#include "desktop/service/shared_mdns.hpp"

namespace kst::desktop::service {

Result<std::shared_ptr<platform::MdnsResponder>> SharedMdnsResponder::get() {
  std::lock_guard l(m_);
  if (made_) return made_;
  if (!make_) return Error("no multicast DNS responder on this machine");
  KST_TRY(auto made, make_());
  made_ = std::shared_ptr<platform::MdnsResponder>(std::move(made));
  return made_;
}

std::shared_ptr<platform::MdnsResponder> SharedMdnsResponder::get_or_none() {
  auto responder = get();
  return responder.ok() ? std::move(responder).value() : nullptr;
}

}  // namespace kst::desktop::service
