#pragma once
// The transfers manager as one of the program's services: the transfer list and transfers.db,
// the device outbox and the "filesend-supervisor" thread that runs, resumes and retries sends,
// the commands of the transfers list, the received files a page may open, and the file-send
// privacy and receiving settings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/filesend/resume_store.hpp"
#include "desktop/service/service.hpp"
#include "desktop/service/shell_handle.hpp"
#include "desktop/transfers/device_outbox.hpp"
#include "desktop/transfers/transfer_book.hpp"
#include "desktop/transfers/transfer_driver.hpp"
#include "desktop/transfers/transfer_supervisor.hpp"
#include "desktop/transfers/transfers_payloads.hpp"

namespace kst::desktop::transfers {

class TransfersService;

// What the file-send feature does for the list, found by need ("filesend"): it moves the files,
// stops the files other own devices send here, and records each of them in the list while the
// list runs, from its start (joined) until its stop (left, null).
class TransferRoutes {
 public:
  virtual ~TransferRoutes() = default;
  // The routes that move files; outlives the list's stop.
  virtual std::shared_ptr<TransferDriver> transfer_driver() = 0;
  // Stops or drops a file another own device is sending here (under way, waiting for the sender
  // to continue, or waiting for the user); whether there was one.
  virtual bool cancel_receipt(std::string_view transfer_id) = 0;
  // The files another own device sent here that wait for the user, kept across a restart: their
  // rows stay as they are when the list starts.
  virtual std::vector<std::string> waiting_receipts() = 0;
  // How long (ms) a file another own device sends here, broken off on the way, still waits for
  // its sender to continue it; none when nothing of it is held any more (its time is up).
  virtual std::optional<std::int64_t> receipt_wait_left_ms(std::string_view transfer_id) = 0;
  virtual void transfers_joined(TransfersService* list) = 0;
};

// What the service takes from the other services when it starts (the routes of the file-send
// service, the vault key of the resume store, the main window's saved files); tests hand in their
// own here instead.
struct TransfersServiceParts {
  // The routes that move files; none: own-device sends wait in the outbox.
  std::shared_ptr<TransferDriver> driver;
  // The resume store under the vault key; none while no key is available.
  std::function<std::optional<::kst::filesend::ResumeStore>()> resume_store;
  // Files this device saved by other roads (file clips), which a page may open too; none: only
  // received transfers.
  std::function<std::vector<std::string>()> also_saved;
  // Stops or drops a file another own device is sending here; whether there was one. None:
  // receives cannot be cancelled from the list.
  std::function<bool(std::string_view transfer_id)> cancel_receive;
  // Told on the supervisor's thread before each sleep that only a wake or the book ends (tests).
  std::function<void()> supervisor_sleeping;
};

class TransfersService final : public service::Service {
 public:
  explicit TransfersService(TransfersServiceParts parts = {}) : parts_(std::move(parts)) {}
  ~TransfersService() override;
  std::string_view name() const override { return "transfers"; }
  // Files open with the shell's opener, move through the file-send service's routes and resume
  // under the vault key; the main window's saved files open too. Without one of them (tests of
  // other parts) that part is missing: nothing opens, sends wait, nothing resumes.
  std::vector<std::string_view> needs() const override { return {"shell", "filesend", "vault_keys", "general"}; }
  // Opens the history under the data folder and starts the supervisor; without a thread launcher
  // (tests) the supervisor is driven by hand through supervisor().
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  // Queues one send per path to an own device and wakes the supervisor: the new entries.
  commands::CmdResult<std::vector<FilesendTransfer>> queue_send(const std::string& device_id,
                                                                const std::vector<std::string>& paths);

  std::vector<FilesendTransfer> transfers() const { return book_->entries(); }
  commands::CmdResult<std::vector<FilesendTransfer>> search(const TransfersSearchArgs& a) const;
  commands::CmdStatus remove(const std::string& id);
  commands::CmdStatus clear_finished();
  std::map<std::string, bool> file_state(const std::vector<std::string>& ids) const;
  commands::CmdStatus cancel(const std::string& id);
  std::uint64_t cancel_all();
  // A device reset: every running transfer is asked to stop as a quit would, and once all have
  // ended (within `limit`) every transfer is cancelled as `cancel_all` does, the list left empty
  // and transfers.db let go. False when a transfer still runs after `limit`: then nothing was
  // cancelled, told or deleted, and the list goes on as it was.
  bool stop_all(std::chrono::milliseconds limit);
  commands::CmdStatus resume_now(const std::string& id);
  commands::CmdStatus open_received(const std::string& path, bool reveal);
  PrivacyView privacy() const;
  commands::CmdStatus set_privacy(const PrivacyArgs& a);
  commands::CmdStatus set_receiving_mode(settings::ReceivingMode mode);
  commands::CmdStatus set_auto_save(bool enabled);

  // For the drivers that record transfers, and for tests.
  TransferBook& book() { return *book_; }
  // The book once start() made it, for recorders on other threads (incoming LAN files); none
  // before.
  TransferBook* started_book() const { return started_book_.load(); }
  // Sends waiting for a device are tried at once (the user is looking at them); nothing before
  // start.
  void wake_supervisor() {
    if (started_book_.load()) supervisor_->wake();
  }
  // Rung by every change of the transfers list, over the service's restarts (the pages' watch of
  // `transfers_search` sleeps on it).
  const std::shared_ptr<ChangeBell>& list_changes() const { return list_changes_; }
  // Internet sends waiting for their recipient; its folder is empty without a data folder.
  const EmailOutbox& email_outbox() const { return *mail_; }
  TransferSupervisor& supervisor() { return *supervisor_; }
  // The resume records of interrupted internet transfers, under a key of their own derived from
  // the vault key; none before start or while no key is cached.
  std::optional<::kst::filesend::ResumeStore> resume_store() const {
    return parts_.resume_store ? parts_.resume_store() : std::nullopt;
  }

 private:
  // A cancelled send that no attempt is running for is withdrawn from its device by the supervisor.
  void withdraw_if_idle(const FilesendTransfer& t, bool running, const DeviceOutboxEntry& entry);
  void leave_routes();

  TransfersServiceParts parts_;
  service::ShellHandle* shell_ = nullptr;
  TransferRoutes* routes_ = nullptr;  // joined from start to stop
  std::shared_ptr<settings::SettingsStore> settings_;
  std::unique_ptr<TransferBook> book_;
  std::atomic<TransferBook*> started_book_{nullptr};
  const std::shared_ptr<ChangeBell> list_changes_ = std::make_shared<ChangeBell>();
  std::unique_ptr<DeviceOutbox> outbox_;
  std::unique_ptr<EmailOutbox> mail_;
  std::unique_ptr<TransferSupervisor> supervisor_;
  std::unique_ptr<platform::ThreadHandle> thread_;
  std::function<void(std::string_view)> log_;
};

}  // namespace kst::desktop::transfers
