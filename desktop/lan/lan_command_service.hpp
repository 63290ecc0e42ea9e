#pragma once
// The LAN peer and mesh commands as one of the program's services. It owns the running program's
// peer book (`PeerCache` over peers.json in the configuration folder), which it hands to the
// application state for the mesh and the reset to share, and the kept answer of the peer list.

#include <functional>
#include <memory>

#include "core/base/guarded.hpp"
#include "desktop/lan/lan_commands.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::lan {

// The program's LAN records the engine's mesh shares with these commands.
struct LanCommandServiceParts {
  std::shared_ptr<mesh::MembershipHandle> membership;
  mesh::ReadmitSlot* readmit = nullptr;
  // Filled at start with the peer book this service made.
  Guarded<std::shared_ptr<peerbook::PeerCache>>* peer_book_slot = nullptr;
};

class LanCommandService final : public service::Service {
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

 private:
  LanCommandServiceParts parts_;
  std::shared_ptr<peerbook::PeerCache> peer_book_;
  LanCommandContext ctx_;
};

}  // namespace kst::desktop::lan
