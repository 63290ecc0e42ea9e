#pragma once
// The sync engine as one of the program's services: it holds the engine host the program builds
// over its keys, its sync location and the clipboard loop, hands the sync-engine and storage
// family to the service list, and its stop stops the engine and joins the "sync" thread. The
// program lists it after the history, so the engine never outlives the history it feeds. The engine
// itself starts in the set-up step, once the shell is ready; the settings changes the running
// engine hears go to it through the engine's request slot the settings service keeps.

#include <memory>

#include "desktop/service/service.hpp"
#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::sync {

class SyncService final : public service::Service {
 public:
  explicit SyncService(std::shared_ptr<SyncEngineHost> host) : host_(std::move(host)) {}

  std::string_view name() const override { return "sync"; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  SyncEngineHost& host() { return *host_; }

 private:
  std::shared_ptr<SyncEngineHost> host_;
};

}  // namespace kst::desktop::sync
