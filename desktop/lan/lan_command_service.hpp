#pragma once
// The LAN peer and mesh commands as one of the program's services, with the devices page's
// membership commands over the journal it holds. It owns the running program's peer book
// (`PeerCache` over peers.json in the configuration folder), which it hands to the application
// state for the mesh to share, and the kept answer of the peer list. It is the LAN membership the
// vault's reset and device removal clear (`vault::VaultMeshMembership`).
// A device the pairing has just paired becomes a trusted LAN peer through it
// (`pairing::PairingTrust`).

#include <functional>
#include <memory>
#include <optional>

#include "core/base/guarded.hpp"
#include "desktop/lan/lan_commands.hpp"
#include "desktop/mesh/membership_commands.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::lan {

// The program's LAN records the engine's mesh shares with these commands.
struct LanCommandServiceParts {
  std::shared_ptr<mesh::MembershipHandle> membership;
  mesh::ReadmitSlot* readmit = nullptr;
  // Filled at start with the peer book this service made.
  Guarded<std::shared_ptr<peerbook::PeerCache>>* peer_book_slot = nullptr;
};

class LanCommandService final : public service::Service,
                                public vault::VaultMeshMembership,
                                public pairing::PairingTrust {
 public:
  explicit LanCommandService(LanCommandServiceParts parts) : parts_(std::move(parts)) {}
  std::string_view name() const override { return "lan_commands"; }
  // The running engine's mesh and poll come from the sync service, the resolver from the context.
  std::vector<std::string_view> needs() const override { return {"sync"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  LanCommandContext& context() { return ctx_; }
  bool started() const { return ctx_.settings != nullptr; }
  const std::shared_ptr<peerbook::PeerCache>& peer_book() const { return peer_book_; }
  Status pairing_trust_grant(std::string_view mesh_id, std::string_view name, const crypto::Bytes32& key,
                             const std::optional<kst::mesh::SocketAddress>& reach) override;

  // The remembered peers are in the settings folder; the running program's copy empties with its file.
  Status peer_book_clear() override;
  // The journal is in the settings folder, and the process's one journal object goes with its file.
  Status membership_journal_delete() override;
  // Before the service starts, nothing of the mesh can be changed.
  bool mesh_remove_device(std::string_view device_pub) override;

 private:
  LanCommandServiceParts parts_;
  std::shared_ptr<peerbook::PeerCache> peer_book_;
  LanCommandContext ctx_;
  std::optional<mesh::MembershipContext> membership_;
};

}  // namespace kst::desktop::lan
