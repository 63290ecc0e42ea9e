#pragma once
// The LAN peer and mesh commands as one of the program's services. It owns the running program's
// peer book (`PeerCache` over peers.json in the configuration folder), which it hands to the
// application state for the mesh and the reset to share, and the kept answer of the peer list.
// A device the pairing has just paired becomes a trusted LAN peer through it
// (`pairing::PairingTrust`).

#include <functional>
#include <memory>

#include "core/base/guarded.hpp"
#include "desktop/lan/lan_commands.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::lan {

struct LanCommandServiceParts {
  std::shared_ptr<mesh::MembershipHandle> membership;
  mesh::ReadmitSlot* readmit = nullptr;
  // Filled at start with the peer book this service made.
  Guarded<std::shared_ptr<peerbook::PeerCache>>* peer_book_slot = nullptr;
  const platform::NameResolver* resolver = nullptr;
  std::function<std::shared_ptr<sync::LanRuntime>()> runtime;
  std::function<void()> poll_now;
};

class LanCommandService final : public service::Service, public pairing::PairingTrust {
 public:
  explicit LanCommandService(LanCommandServiceParts parts) : parts_(std::move(parts)) {}
  std::string_view name() const override { return "lan_commands"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  LanCommandContext& context() { return ctx_; }
  bool started() const { return ctx_.settings != nullptr; }
  const std::shared_ptr<peerbook::PeerCache>& peer_book() const { return peer_book_; }
  Status pairing_trust_grant(std::string_view mesh_id, std::string_view name, const crypto::Bytes32& key) override;

 private:
  LanCommandServiceParts parts_;
  std::shared_ptr<peerbook::PeerCache> peer_book_;
  LanCommandContext ctx_;
};

}  // namespace kst::desktop::lan
