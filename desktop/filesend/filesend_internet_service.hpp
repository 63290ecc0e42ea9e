#pragma once
// Files to and from other accounts (and this account's other devices) over the internet, as one
// of the program's services: the offer poll of the server's mailbox (thread "filesend-poll"),
// the automatic receives it hands to a worker of their own ("filesend-receive"), the e-mail
// outbox sends the transfers supervisor starts ("filesend-outbox"), the resume attempts of
// interrupted internet transfers, and the commands `filesend_send`, `filesend_offers`,
// `filesend_respond` and `filesend_poll_now`. It needs the account and the transfers services.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/diagnostics/diagnostics_service.hpp"
#include "desktop/filesend/filesend_payloads.hpp"
#include "desktop/filesend/internet_host.hpp"
#include "desktop/filesend/internet_receive.hpp"
#include "desktop/filesend/internet_send.hpp"
#include "desktop/filesend/offer_poll.hpp"
#include "desktop/filesend/own_device_driver.hpp"
#include "desktop/service/service.hpp"
#include "desktop/service/shell_handle.hpp"
#include "desktop/sync/sync_service.hpp"

namespace kst::desktop::filesend {

// The poll's reachability as the status record shows it.
struct InternetPollStatus {
  std::uint64_t unreachable_since_ms = 0;  // 0: reachable
  std::uint64_t next_poll_at_ms = 0;
  std::uint32_t failed_attempts = 0;
};

struct FilesendInternetServiceParts {
  // The wait between two polls; tests shorten it.
  std::function<std::int64_t(std::uint32_t failures)> poll_delay;
  // Told on the poll's thread before each sleep of an unlinked device, which a link ends (tests).
  std::function<void()> sleeping;
};

class FilesendInternetService final : public service::Service {
 public:
  explicit FilesendInternetService(FilesendInternetServiceParts parts = {}) : parts_(std::move(parts)) {}
  ~FilesendInternetService() override;
  std::string_view name() const override { return "filesend-internet"; }
  // The platform (downloads folder, interfaces and resolver of the routes, TCP, responder,
  // notifications, page events) and the program's reliability counters and recent problems come
  // from the context; the resume records are the transfers list's. An accepted offer brings up the
  // files tab through the shell, the telemetry events go to the diagnostics, the poll's
  // reachability to the engine's status record, the bytes to the usage statistics, a saved file
  // to the main window's arrivals, and the transfers list's resumes and e-mail outbox come here
  // through the LAN service's routes; without one of them (tests) that part does not happen.
  std::vector<std::string_view> needs() const override {
    return {"account", "transfers", "shell", "diagnostics", "sync", "usage", "general", "filesend"};
  }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  commands::CmdResult<std::vector<transfers::FilesendTransfer>> send(const FileSendRequest& request);
  std::vector<InternetOffer> offers() const;
  commands::CmdStatus respond(const std::string& transfer_id, bool accept, bool trust_sender);
  bool poll_now();
  // The user's "Retry now": logged, then polled at once.
  void retry_now();

  // The transfers supervisor's internet hooks; each answers "not started" before start.
  std::optional<std::string> resume(std::string_view transfer_id, std::string_view direction);
  std::optional<bool> recipient_reachable(std::string_view to_email);
  bool send_outbox_entry(const ::kst::shared_files::OutboxEntry& entry);
  bool outbox_entry_busy(std::string_view id) const;
  // Tells the other side of an interrupted transfer that it was cancelled here.
  void tell_cancelled(std::string_view transfer_id);
  // An interrupted transfer the supervisor gave up: "xfer_failed" with "network".
  void gave_up(std::string_view transfer_id);

  // A device reset: the mailbox link and its token go, and so do the offers waiting for the user.
  void forget_account();

  // One poll cycle on the calling thread (tests).
  Status poll_once();

 private:
  // A thread that runs queued jobs one after another until stopped.
  class Worker {
   public:
    Status start(platform::ThreadLauncher& threads, std::string name,
                 const std::function<void(std::string_view, const std::function<void()>&)>& guard);
    bool post(std::function<void()> job);
    void stop();

   private:
    void run();
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::unique_ptr<platform::ThreadHandle> thread_;
  };

  Result<InternetLink> link();
  void poll_loop();
  void receive_auto(::kst::quic::IncomingOffer offer);
  // Receives an accepted offer; when it failed before the server heard of it, the offer is kept
  // for the user again, and when the engine refused it unanswered, the sender is told no.
  std::optional<ReceiveFailure> receive_accepted(const ::kst::quic::IncomingOffer& offer);
  void publish_status();

  FilesendInternetServiceParts parts_;
  std::function<void(std::string_view context, std::string_view line)> recent_problem_;
  std::shared_ptr<OwnDeviceDriver> routes_;  // the transfers list's routes this service serves
  account::AccountRuntime* account_ = nullptr;
  service::ShellHandle* shell_ = nullptr;
  InternetHost host_;
  bool started_ = false;
  StopToken quitting_;  // requested by stop(): every running transfer ends where it is
  PendingOffers pending_;

  mutable std::mutex link_lock_;
  std::optional<InternetLink> link_;  // the mailbox link of the current token

  mutable std::mutex peers_lock_;
  std::map<std::string, std::string, std::less<>> peer_accounts_;  // running receives: id -> sender account

  std::mutex poll_lock_;
  std::condition_variable poll_cv_;
  bool poll_now_ = false;
  bool link_changed_ = false;  // linked or unlinked since the loop last looked
  bool stopping_ = false;
  PollReachability reach_;
  InternetPollStatus status_;
  std::shared_ptr<sync::EngineStatus> engine_status_;  // where the poll's reachability shows; none: not shown
  std::function<void(std::string_view title, std::string_view body)> notify_;
  std::function<void(std::string_view event, std::string_view payload_json)> emit_;
  std::unique_ptr<platform::ThreadHandle> poll_thread_;
  settings::SettingsStore::Subscription link_watch_;  // wakes the poll of an unlinked device at a link
  Worker receiver_;
  Worker outbox_;
  mutable std::mutex outbox_busy_lock_;
  std::set<std::string, std::less<>> outbox_busy_;  // e-mail outbox entries posted to outbox_, until their job ends
};

}  // namespace kst::desktop::filesend
