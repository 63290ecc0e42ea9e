#pragma once
// The one worker that looks after transfers outliving the moment that started them. At start it
// reconciles transfers.db, the resume files and the device outbox (what a crash or restart left
// disagreeing); then, every 3 s or when woken, it serves retry-now requests, runs the sends that
// wait in the device outbox and retries interrupted transfers on a back-off schedule, and ends the
// row of a file broken off on its way here once its part is no longer held (the sender did not
// continue it within the hour). With none of those waiting it sleeps until it is woken, the book
// changes or such a part runs out of time, and keeps its pace from there.
// Sends run on its thread one after another; the cancel flags reach them from the commands.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filesend/resume_store.hpp"
#include "desktop/transfers/device_outbox.hpp"
#include "desktop/transfers/transfer_book.hpp"
#include "desktop/transfers/transfer_driver.hpp"

namespace kst::desktop::transfers {

inline constexpr std::int64_t kSupervisorTickMs = 3000;
inline constexpr std::int64_t kOutboxPassMs = 30000;
inline constexpr std::int64_t kOutboxExpiryMs = 604800000;  // 7 days
inline constexpr std::int64_t kGiveUpAfterMs = 900000;      // 15 min
inline constexpr std::uint32_t kGiveUpAttempts = 5;
inline constexpr std::uint64_t kHydrateRows = 200;

inline constexpr std::string_view kInterruptedByRestart = "interrupted by restart";
inline constexpr std::string_view kGaveUp = "gave up after repeated retries";
inline constexpr std::string_view kSenderDidNotContinue = "The sending device did not continue this file in time.";

struct SupervisorParts {
  TransferBook* book = nullptr;
  const DeviceOutbox* outbox = nullptr;
  TransferDriver* driver = nullptr;  // none: sends wait in the outbox, resumes fail
  // The resume store under the vault key; none while no key is available.
  std::function<std::optional<::kst::filesend::ResumeStore>()> resume_store;
  std::function<void(std::string_view)> log;
  const EmailOutbox* mail = nullptr;  // internet sends waiting for their recipient; none: no such sends
  // The files another own device sent here that wait for the user across the restart; none: none.
  std::function<std::vector<std::string>()> waiting_receipts;
  // How long (ms) a file another own device sends here, broken off on the way, still waits for its
  // sender; none when nothing of it is held any more. Unset: such rows are left as they are.
  std::function<std::optional<std::int64_t>(std::string_view transfer_id)> receipt_wait_left_ms;
  std::function<void()> sleeping;  // told on the thread before each sleep that only a wake ends (tests)
};

class TransferSupervisor {
 public:
  explicit TransferSupervisor(SupervisorParts parts);
  ~TransferSupervisor();
  TransferSupervisor(const TransferSupervisor&) = delete;
  TransferSupervisor& operator=(const TransferSupervisor&) = delete;

  // Once, before the first pass.
  void start_up();
  // One pass at the book clock's time.
  void pass();
  // The thread body, after start_up(): a pass at once, then one every tick or when woken, until
  // stop().
  void run();
  // A new send waits in the outbox, or a retry-now request came: the next pass runs at once.
  void wake();
  // A send cancelled while no attempt ran (between retries): the next pass tells its device.
  void withdraw_later(DeviceSend send);
  // An interrupted internet transfer cancelled while no attempt ran: the next pass tells the other
  // side.
  void tell_cancelled_later(std::string transfer_id);
  // Tells now, on the caller's thread, what waits to be told (a reset, before the account's
  // token goes).
  void serve_withdrawals();
  void stop();
  // A device reset's stop: no pass does anything from now on (the send under way is stopped by
  // the book's halt, and its entry kept), until release() after the reset gave up.
  void hold();
  void release();

  // Deletes a transfer's resume files and the partial file of a receive; true when any was there.
  bool discard_resume_state(std::string_view id);

  // Held by a cancel while it takes an entry out of an outbox (the device or the e-mail one) and
  // marks its row, and by a send while it checks that its entry is still there and writes its row
  // or puts the entry back: so a cancel never lands between the check and the write.
  [[nodiscard]] std::unique_lock<std::mutex> hold_outbox() { return std::unique_lock(outbox_lock_); }

 private:
  struct RetryEntry {
    std::int64_t next_due_ms = 0;
    std::uint32_t attempts = 0;
    std::int64_t first_seen_ms = 0;
  };

  void log(std::string_view line) const;
  bool holding() const;
  void serve_resume_now(std::int64_t now, bool& force_outbox);
  void outbox_pass(std::int64_t now);
  // The e-mail outbox: each entry whose recipient can take files now goes to the internet driver,
  // which keeps it in the outbox until its send has an outcome (a quit leaves it for the next start).
  void mail_pass(std::int64_t now);
  void retry_pass();
  // The LAN receipts broken off on the way: each whose part this device no longer holds ends.
  void parked_receipts_pass();
  // A device that was away at the last outbox pass has been heard from since: its sends go now.
  bool device_back();
  // Nothing waits for a later pass: no transfer on the retry schedule and both outboxes empty.
  bool nothing_waits() const;
  // Runs one send of an outbox entry and records its outcome: none when the transfer is over for
  // good or waits for the device again, else why this attempt failed (it stays interrupted).
  std::optional<std::string> run_send(const DeviceOutboxEntry& entry);
  // Whether the entry is still in the outbox (call under hold_outbox()).
  bool outbox_holds(const std::string& id) const;
  void give_up(const std::string& id);

  SupervisorParts parts_;
  std::map<std::string, RetryEntry, std::less<>> retry_;
  std::optional<std::int64_t> last_outbox_pass_;
  // When the next LAN receipt waiting for its sender runs out of time (wall ms); none: none waits.
  std::optional<std::int64_t> receipt_due_ms_;
  // Of this outbox pass: the devices with no room for a file now, and their words.
  std::map<std::string, std::string, std::less<>> busy_devices_;
  // Of this outbox pass: the devices that could not be reached, and when (wall ms).
  std::map<std::string, std::int64_t, std::less<>> away_devices_;
  std::optional<std::int64_t> last_mail_pass_;

  std::mutex outbox_lock_;
  mutable std::mutex wake_lock_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  bool book_changed_ = false;  // since the last pass began
  bool stopping_ = false;
  bool held_ = false;  // by a device reset: passes do nothing
  std::vector<DeviceSend> withdrawals_;
  std::vector<std::string> cancels_to_tell_;
  CancelFlag running_;  // the flag of the send under way, raised by stop()
};

}  // namespace kst::desktop::transfers
