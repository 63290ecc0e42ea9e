#pragma once
// Files from the user's other devices on the local network, as one of the program's services: it
// answers the LAN request "fileoffer" with the inbox of core/filesend, sealed under the running
// sync engine's session key, spooling into "spool" under the application-data folder (swept of
// files a stopped process left at start). The received offers wait in the inbox for the user.

#include <functional>
#include <memory>
#include <optional>

#include "core/filesend/lan_offer_inbox.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::filesend {

class FilesendLanService final : public service::Service {
 public:
  // `session_key` answers the running sync engine's key without waiting, or none: then every
  // offer is refused.
  explicit FilesendLanService(std::function<std::optional<crypto::Key32>()> session_key)
      : session_key_(std::move(session_key)) {}

  std::string_view name() const override { return "filesend"; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<service::LanRoute> lan_routes() override;

  // The inbox of received offers; none before start.
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox() const { return inbox_; }

 private:
  std::function<std::optional<crypto::Key32>()> session_key_;
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox_;
};

}  // namespace kst::desktop::filesend
