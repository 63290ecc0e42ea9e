#include "desktop/lan/membership_link.hpp"

#include "desktop/mesh/membership_desktop.hpp"

namespace kst::desktop::lan {

void SettingsMembershipLink::membership_changed_persist(const std::vector<std::string>& removed) {
  if (peer_book_)
    for (const auto& id : removed) peer_book_->remove(id);
  mesh::config_sync_trusted_from_membership(store_, *journal_);
}

}  // namespace kst::desktop::lan
