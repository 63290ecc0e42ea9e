#pragma once
// Files between the user's own devices on the local network, as one of the program's services: it
// answers the LAN request "fileoffer" with the inbox of core/filesend, sealed under the running
// sync engine's session key, spooling into "spool" under the application-data folder (swept of
// files a stopped process left at start), reports each receipt's progress to the pages
// ("lanfile-progress") and to the transfers list, serves the pages' send, poll, save and decline
// commands, and moves the transfers list's sends to own devices.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/filesend/lan_offer_inbox.hpp"
#include "desktop/filesend/lan_file_commands.hpp"
#include "desktop/filesend/lan_receipt_note.hpp"
#include "desktop/filesend/own_device_driver.hpp"
#include "desktop/service/service.hpp"
#include "desktop/transfers/transfers_service.hpp"

namespace kst::desktop::filesend {

struct FilesendLanServiceParts {
  // The interest in nearby transfers that each LAN send raises while it runs and the Send files
  // tab raises while it is on screen; none: not counted.
  P2pActivity* activity = nullptr;
};

// The engine (its session key, its LAN mesh, the copies it sends every device), the file dialogs
// and the main window's saved files come from the sync and general services; without them (tests
// of other parts) every offer is refused, nothing is sent and nothing is noted. The transfers
// list joins it when the list starts.
class FilesendLanService final : public service::Service, public transfers::TransferRoutes {
 public:
  explicit FilesendLanService(FilesendLanServiceParts parts = {}) : parts_(std::move(parts)) {}

  std::string_view name() const override { return "filesend"; }
  std::vector<std::string_view> needs() const override { return {"sync", "general", "vault_keys"}; }
  Status start(service::ServiceContext& context) override;
  // The files waiting for the user stay on disk for the next start.
  void stop() override;
  std::vector<commands::CommandEntry> commands() override { return lan_file_command_entries(commands_); }
  std::vector<service::LanRoute> lan_routes() override;

  // This device's cancel of a file another device sends here: a receipt under way stops, one
  // waiting for its sender or for the user is dropped; whether there was one.
  bool cancel_receipt(std::string_view transfer_id) override;
  std::vector<std::string> waiting_receipts() override;
  std::optional<std::int64_t> receipt_wait_left_ms(std::string_view transfer_id) override;
  // The sends to own devices; none before start.
  std::shared_ptr<transfers::TransferDriver> transfer_driver() override { return driver_; }
  std::shared_ptr<OwnDeviceDriver> driver() const { return driver_; }
  // From now on each file arriving here is a row of `list`, and opening the Send files tab
  // tries its waiting sends at once; null: no longer.
  void transfers_joined(transfers::TransfersService* list) override { joined_->store(list); }

  // A device reset: nothing received here waits any more, for its sender or for the user.
  void drop_received();

  // The inbox of received offers; none before start.
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox() const { return inbox_; }
  // Rung on each change of the files waiting here for the user (a file arrived whole, a folder
  // offer admitted, a save, a decline, a withdrawal): the LAN offers' read moves with it.
  std::shared_ptr<ChangeBell> waiting_changes() const { return commands_.incoming->changes(); }

 private:
  FilesendLanServiceParts parts_;
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox_;
  std::shared_ptr<OwnDeviceDriver> driver_;
  // Shared with the recorders and the activity's signal, which may outlive the service.
  std::shared_ptr<std::atomic<transfers::TransfersService*>> joined_ =
      std::make_shared<std::atomic<transfers::TransfersService*>>(nullptr);
  LanFileCommandContext commands_;
};

}  // namespace kst::desktop::filesend
