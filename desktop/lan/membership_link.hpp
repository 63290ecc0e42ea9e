#pragma once
// What the desktop keeps in step when a peer's membership reply changed the journal: the devices
// the reply removed leave the peer book at once (not only at the next engine start, which prunes
// it by the members), and the settings' trusted list follows the journal.

#include <memory>
#include <string>
#include <vector>

#include "core/mesh/membership_exchange.hpp"
#include "desktop/peerbook/peer_cache.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::lan {

class SettingsMembershipLink final : public kst::mesh::MembershipLink {
 public:
  // `peer_book` none: nothing is remembered, so nothing is forgotten there.
  SettingsMembershipLink(settings::SettingsStore& store, std::shared_ptr<kst::mesh::MembershipJournal> journal,
                         std::shared_ptr<peerbook::PeerCache> peer_book)
      : store_(store), journal_(std::move(journal)), peer_book_(std::move(peer_book)) {}
  void membership_changed_persist(const std::vector<std::string>& removed) override;

 private:
  settings::SettingsStore& store_;
  std::shared_ptr<kst::mesh::MembershipJournal> journal_;
  std::shared_ptr<peerbook::PeerCache> peer_book_;
};

}  // namespace kst::desktop::lan
