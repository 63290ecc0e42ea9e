#pragma once
// Files between the user's own devices on the local network, as one of the program's services: it
// answers the LAN request "fileoffer" with the inbox of core/filesend, sealed under the running
// sync engine's session key, spooling into "spool" under the application-data folder (swept of
// files a stopped process left at start), reports each receipt's progress to the pages
// ("lanfile-progress"), and serves the pages' send, poll, save and decline commands.

#include <functional>
#include <memory>
#include <optional>

#include "core/filesend/lan_offer_inbox.hpp"
#include "desktop/filesend/lan_file_commands.hpp"
#include "desktop/filesend/lan_receipt_note.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::filesend {

struct FilesendLanServiceParts {
  // Answers the running sync engine's key without waiting, or none: then every offer is refused.
  std::function<std::optional<crypto::Key32>()> session_key;
  // The running mesh, for sends; none while it does not run.
  std::function<std::shared_ptr<sync::LanRuntime>()> runtime;
  std::function<void(std::string_view event, std::string_view payload)> emit;
  std::function<bool(std::string name, Bytes bytes)> broadcast_file;
  platform::Dialogs* dialogs = nullptr;
  // Each step of every file another own device sends here, for the transfers list; none: untold.
  LanReceiptRecorder record;
  // A file the user saved (name, path), for the pages' arrivals; none: untold.
  std::function<void(std::string name, std::string path)> received;
  // The interest in nearby transfers that each LAN send raises while it runs; none: not counted.
  P2pActivity* activity = nullptr;
  ReliabilityCounters* reliability = nullptr;  // the program's counters; none: not counted
};

class FilesendLanService final : public service::Service {
 public:
  explicit FilesendLanService(FilesendLanServiceParts parts) : parts_(std::move(parts)) {}

  std::string_view name() const override { return "filesend"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override { return lan_file_command_entries(commands_); }
  std::vector<service::LanRoute> lan_routes() override;

  // This device's cancel of a file another device sends here: a receipt under way stops, one
  // waiting for its sender or for the user is dropped; whether there was one.
  bool cancel_receipt(std::string_view transfer_id);

  // The inbox of received offers; none before start.
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox() const { return inbox_; }

 private:
  FilesendLanServiceParts parts_;
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox_;
  LanFileCommandContext commands_;
};

}  // namespace kst::desktop::filesend
