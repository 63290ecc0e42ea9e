#include "desktop/transfers/transfer_supervisor.hpp"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"

namespace kst::desktop::transfers {

namespace fs_send = ::kst::filesend;

namespace {

std::int64_t age_of(std::int64_t now, std::uint64_t then) {
  const auto t = static_cast<std::int64_t>(then);
  return now > t ? now - t : 0;
}

std::optional<std::string> file_name_of(const std::filesystem::path& p) {
  const auto name = p.filename();
  if (name.empty()) return std::nullopt;
  return name.string();
}

std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

FilesendTransfer entry_row(const DeviceOutboxEntry& e, std::string_view status, std::uint64_t now) {
  FilesendTransfer t;
  t.transfer_id = e.id;
  t.direction = std::string(kDirectionSend);
  t.peer = e.device_name;
  t.filename = file_name_of(e.path);
  t.status = std::string(status);
  t.updated_at = now;
  t.transport = "lan";
  return t;
}

}  // namespace

void TransferSupervisor::log(std::string_view line) const {
  if (parts_.log) parts_.log(line);
}

void TransferSupervisor::start_up() {
  TransferBook& book = *parts_.book;
  if (auto db = book.store()) {
    auto rows = db->list(std::nullopt, kHydrateRows, 0);
    if (!rows.ok())
      log("transfers_store: startup hydrate failed: " + rows.error().message());
    else
      book.hydrate(*rows);
  }

  std::set<std::string, std::less<>> backed;
  if (auto store = parts_.resume_store ? parts_.resume_store() : std::nullopt) {
    auto files = fs_send::resume_state_list(*store);
    auto db = book.store();
    for (const auto& f : files.ok() ? *files : std::vector<fs_send::ResumeEntry>{}) {
      if (db) {
        auto row = db->get(f.transfer_id);
        if (row.ok() && *row && !transfer_state_active((*row)->state)) {
          (void)fs_send::resume_state_delete(*store, f.transfer_id, f.kind);
          continue;
        }
      }
      FilesendTransfer t;
      t.transfer_id = f.transfer_id;
      t.status = std::string(state::kInterrupted);
      t.transport = "relay";
      t.updated_at = book.now_ms();
      bool loaded = false;
      if (f.kind == fs_send::ResumeKind::kSend) {
        auto rec = fs_send::sender_resume_load(*store, f.transfer_id);
        if (rec.ok() && *rec) {
          loaded = true;
          t.direction = std::string(kDirectionSend);
          t.peer = (*rec)->to_email;
          t.filename = file_name_of((*rec)->file_path);
          fs_send::resume_record_wipe(**rec);
        }
      } else {
        auto rec = fs_send::receiver_resume_load(*store, f.transfer_id);
        if (rec.ok() && *rec) {
          loaded = true;
          t.direction = std::string(kDirectionReceive);
          t.peer = (*rec)->from_email;
        }
      }
      // A record that does not load backs nothing: its row is downgraded below like any other
      // active row left without backing, instead of being retried until the schedule gives up.
      if (!loaded) {
        (void)fs_send::resume_state_delete(*store, f.transfer_id, f.kind);
        continue;
      }
      backed.insert(f.transfer_id);
      book.upsert(t);
    }
  }

  if (auto entries = parts_.outbox->list(); entries.ok()) {
    const std::int64_t now = static_cast<std::int64_t>(book.now_ms());
    for (const auto& e : *entries) {
      backed.insert(e.id);
      const bool expired = age_of(now, e.queued_at_ms) >= kOutboxExpiryMs;
      book.upsert(entry_row(e, expired ? state::kExpired : state::kQueued, book.now_ms()));
    }
  }

  if (parts_.mail)
    if (auto jobs = parts_.mail->list(); jobs.ok()) {
      const std::int64_t now = static_cast<std::int64_t>(book.now_ms());
      for (const auto& job : *jobs) {
        backed.insert(job.id);
        const bool expired = age_of(now, job.queued_at_ms) >= kOutboxExpiryMs;
        book.upsert(transfer_from_outbox_job(job, expired ? state::kExpired : state::kQueued, book.now_ms()));
      }
    }

  // A file that arrived whole and still waits for the user's Save keeps its row "receiving".
  if (parts_.waiting_receipts)
    for (auto& id : parts_.waiting_receipts()) backed.insert(std::move(id));

  std::vector<std::string> phantoms;
  for (const auto& t : book.entries())
    if (transfer_state_active(t.status) && !backed.contains(t.transfer_id)) phantoms.push_back(t.transfer_id);
  for (const auto& id : phantoms) {
    log("transfers_store: downgrading phantom active row " + id + " (no resume/outbox backing it after restart)");
    book.set_state(id, state::kError, std::string(kInterruptedByRestart));
  }
  retry_.clear();
  last_outbox_pass_.reset();
  last_mail_pass_.reset();
}

void TransferSupervisor::serve_resume_now(std::int64_t now, bool& force_outbox) {
  for (const auto& id : parts_.book->take_resume_now()) {
    auto entry = parts_.outbox->read(id);  // an id that names no file reads as an error
    if (entry.ok() && *entry) {
      DeviceOutboxEntry e = **entry;
      e.queued_at_ms = static_cast<std::uint64_t>(now);
      e.attempts = 0;
      (void)parts_.outbox->write(e);
      parts_.book->upsert(entry_row(e, state::kQueued, parts_.book->now_ms()));
      force_outbox = true;
      continue;
    }
    auto job =
        parts_.mail ? parts_.mail->read(id) : Result<std::optional<::kst::shared_files::OutboxEntry>>(std::nullopt);
    if (job.ok() && *job) {
      ::kst::shared_files::OutboxEntry j = **job;
      j.queued_at_ms = static_cast<std::uint64_t>(now);
      j.attempts = 0;
      (void)parts_.mail->write(j);
      parts_.book->upsert(transfer_from_outbox_job(j, state::kQueued, parts_.book->now_ms()));
      force_outbox = true;
      continue;
    }
    retry_.insert_or_assign(id, RetryEntry{0, 0, now});
  }
}

bool TransferSupervisor::outbox_holds(const std::string& id) const {
  auto held = parts_.outbox->read(id);
  return !held.ok() || *held;  // an unreadable outbox is not taken for a cancel
}

std::optional<std::string> TransferSupervisor::run_send(const DeviceOutboxEntry& entry) {
  TransferBook& book = *parts_.book;
  const std::filesystem::path path(entry.path);
  CancelFlag flag;
  if (holding()) return std::nullopt;  // a reset holds the list: the entry waits as it is
  {
    // A cancel that came after the pass listed the entry has taken it out already: the send does
    // not start. One after this raises the registered flag.
    auto held = hold_outbox();
    if (!outbox_holds(entry.id)) return std::nullopt;
    FilesendTransfer row = entry_row(entry, state::kSending, book.now_ms());
    row.progress_total = file_size_or_zero(path);
    book.upsert(row);
    flag = book.register_cancel(entry.id);
  }
  {
    std::lock_guard g(wake_lock_);
    if (stopping_) flag->request_stop();
    running_ = flag;
  }
  SendHooks hooks;
  hooks.cancel = flag.get();
  hooks.progress = [&book, id = entry.id](std::uint64_t sent, std::uint64_t total) {
    book.record_progress(id, sent, total);
  };
  SendResult result = parts_.driver ? parts_.driver->send_to_device({entry.id, entry.device_id, path}, hooks)
                                    : SendResult{SendEnd::kAway, "", 0};
  // From here to the row's outcome a cancel waits: one before raised the flag, one after finds
  // the outcome written (and the entry, if it went back to the outbox).
  auto held = hold_outbox();
  book.unregister_cancel(entry.id);
  {
    std::lock_guard g(wake_lock_);
    running_.reset();
    // Stopped by the program's quit: the entry stays as it is and the next start queues it again.
    if (stopping_ && result.end != SendEnd::kComplete) return std::nullopt;
  }
  // Halted by a device reset (which may yet give up): the entry stays, queued for a later pass.
  if (flag->halted.load() && result.end != SendEnd::kComplete) {
    book.set_state(entry.id, state::kQueued);
    return std::nullopt;
  }
  // A cancel that came while the send ran wins over anything but a finished file: the command has
  // already taken the entry out of the outbox, and it must not come back.
  if (flag->stop_requested() && result.end != SendEnd::kComplete) result.end = SendEnd::kCanceled;

  switch (result.end) {
    case SendEnd::kComplete: {
      FilesendTransfer done = entry_row(entry, state::kComplete, book.now_ms());
      done.bytes = result.bytes;
      book.upsert(done);
      (void)parts_.outbox->remove(entry.id);
      return std::nullopt;
    }
    case SendEnd::kCanceled:
      book.set_state(entry.id, state::kCanceled);
      (void)parts_.outbox->remove(entry.id);
      held.unlock();  // the device is told without holding up the commands
      if (parts_.driver) parts_.driver->withdraw({entry.id, entry.device_id, path});
      return std::nullopt;
    case SendEnd::kDeclined:
      book.set_state(entry.id, state::kDeclined);
      (void)parts_.outbox->remove(entry.id);
      return std::nullopt;
    case SendEnd::kAway:
    case SendEnd::kBusy: {
      // Nothing went: the send waits for the device like any queued one (a device with no room
      // now says why), and goes again at the next outbox pass.
      DeviceOutboxEntry again = entry;
      ++again.attempts;
      (void)parts_.outbox->write(again);
      book.set_state(entry.id, state::kQueued,
                     result.end == SendEnd::kBusy ? std::optional<std::string>(result.error) : std::nullopt);
      if (result.end == SendEnd::kBusy) busy_devices_.insert_or_assign(entry.device_id, result.error);
      if (result.end == SendEnd::kAway) away_devices_.insert_or_assign(entry.device_id, book.clock().wall_ms());
      return std::nullopt;
    }
    case SendEnd::kInterrupted:
      log("filesend: send to " + entry.device_name + " interrupted: " + result.error);
      book.set_state(entry.id, state::kInterrupted);
      return result.error.empty() ? std::string("interrupted") : result.error;
    case SendEnd::kFailed:
      log("filesend: send to " + entry.device_name + " failed: " + result.error);
      book.set_state(entry.id, state::kError, result.error);
      (void)parts_.outbox->remove(entry.id);
      held.unlock();
      // For good: the device drops what it holds of it instead of waiting for the rest.
      if (parts_.driver) parts_.driver->withdraw({entry.id, entry.device_id, path});
      return std::nullopt;
  }
  return std::nullopt;
}

void TransferSupervisor::outbox_pass(std::int64_t now) {
  auto entries = parts_.outbox->list();
  if (!entries.ok() || entries->empty()) return;
  // A device with no room for one file now has none for the next either, and one that could not
  // be reached for one is not there for the next: the rest for it wait for the next pass.
  busy_devices_.clear();
  away_devices_.clear();
  for (const auto& e : *entries) {
    const auto listed = parts_.book->find(e.id);
    const std::string status = listed ? listed->status : std::string();
    if (auto busy = busy_devices_.find(e.device_id); busy != busy_devices_.end()) {
      if (status == state::kQueued && listed->error != busy->second)
        parts_.book->set_state(e.id, state::kQueued, busy->second);
      continue;
    }
    if (status == state::kCanceled) {
      (void)parts_.outbox->remove(e.id);
      continue;
    }
    if (status == state::kInterrupted) continue;  // the retry schedule owns it
    if (age_of(now, e.queued_at_ms) >= kOutboxExpiryMs) {
      if (status != state::kExpired) parts_.book->upsert(entry_row(e, state::kExpired, parts_.book->now_ms()));
      continue;
    }
    if (away_devices_.contains(e.device_id)) continue;
    if (auto failed = run_send(e)) retry_.insert_or_assign(e.id, RetryEntry{now + kOutboxPassMs, 0, now});
  }
  last_outbox_pass_ = now;
}

void TransferSupervisor::mail_pass(std::int64_t now) {
  if (!parts_.mail) return;
  auto jobs = parts_.mail->list();
  if (!jobs.ok() || jobs->empty()) return;
  TransferBook& book = *parts_.book;
  const auto mail_holds = [this](const std::string& id) {
    auto held = parts_.mail->read(id);
    return !held.ok() || *held;  // an unreadable outbox is not taken for a cancel
  };
  for (const auto& job : *jobs) {
    if (holding()) return;
    // Its send owns the entry until the send has an outcome.
    if (parts_.driver && parts_.driver->outbox_entry_busy(job.id)) continue;
    {
      auto held = hold_outbox();
      const auto listed = book.find(job.id);
      if (listed && listed->status == state::kCanceled) {
        (void)parts_.mail->remove(job.id);
        continue;
      }
    }
    // The lookup may take its time: a cancel meanwhile is seen below.
    const std::optional<bool> reachable =
        parts_.driver ? parts_.driver->recipient_reachable(job.to_email) : std::nullopt;
    if (!reachable) break;  // no credentials: every entry waits as it is
    if (age_of(now, job.queued_at_ms) >= kOutboxExpiryMs) {
      // The entry stays, so that a retry-now request can revive it.
      auto held = hold_outbox();
      if (mail_holds(job.id)) book.upsert(transfer_from_outbox_job(job, state::kExpired, book.now_ms()));
      continue;
    }
    if (!*reachable) continue;
    // Under the hold from the check to the start: a cancel either took the entry out before (and
    // nothing goes) or finds the send's own rows and the entry its send keeps until its outcome.
    auto held = hold_outbox();
    if (!mail_holds(job.id)) continue;
    book.remove(job.id);  // its files show as the send's own transfers
    if (!parts_.driver->send_outbox_entry(job))
      book.upsert(transfer_from_outbox_job(job, state::kQueued, book.now_ms()));
  }
  last_mail_pass_ = now;
}

bool TransferSupervisor::discard_resume_state(std::string_view id) {
  auto store = parts_.resume_store ? parts_.resume_store() : std::nullopt;
  if (!store || !transfer_id_valid(id)) return false;
  bool found = false;
  if (auto rec = fs_send::sender_resume_load(*store, id); rec.ok() && *rec) {
    found = true;
    fs_send::resume_record_wipe(**rec);
    (void)fs_send::resume_state_delete(*store, id, fs_send::ResumeKind::kSend);
  }
  if (auto rec = fs_send::receiver_resume_load(*store, id); rec.ok() && *rec) {
    found = true;
    (void)fs_send::resume_state_delete(*store, id, fs_send::ResumeKind::kReceive);
    std::error_code ec;
    std::filesystem::remove((*rec)->temp_path, ec);
  }
  return found;
}

void TransferSupervisor::give_up(const std::string& id) {
  discard_resume_state(id);
  const auto entry = parts_.outbox->read(id);
  const bool to_device = entry.ok() && *entry;
  (void)parts_.outbox->remove(id);
  parts_.book->set_state(id, state::kError, std::string(kGaveUp));
  if (parts_.driver) parts_.driver->gave_up(id);
  // The device may hold part of it, waiting for this side to continue: it hears that none comes.
  if (to_device) withdraw_later({id, (*entry)->device_id, (*entry)->path});
  // The other side of an internet transfer would go on resuming it, or record it complete when
  // it does: it hears that this end is gone.
  if (parts_.driver && !to_device) parts_.driver->tell_cancelled(id);
  retry_.erase(id);
}

void TransferSupervisor::parked_receipts_pass() {
  receipt_due_ms_.reset();
  if (!parts_.receipt_wait_left_ms) return;
  TransferBook& book = *parts_.book;
  for (const auto& t : book.entries()) {
    if (t.status != state::kInterrupted || t.direction != kDirectionReceive || t.transport != "lan") continue;
    const std::optional<std::int64_t> left = parts_.receipt_wait_left_ms(t.transfer_id);
    if (!left) {
      log("filesend: " + t.transfer_id + " from " + t.peer + " was not continued by its sender in time");
      book.set_state(t.transfer_id, state::kError, std::string(kSenderDidNotContinue));
      continue;
    }
    const std::int64_t due = book.clock().wall_ms() + *left;
    if (!receipt_due_ms_ || due < *receipt_due_ms_) receipt_due_ms_ = due;
  }
}

void TransferSupervisor::retry_pass() {
  TransferBook& book = *parts_.book;
  std::vector<FilesendTransfer> interrupted;
  // A LAN receipt broken off waits for its sender to continue it (the sending device keeps trying)
  // and for this device's Cancel: there is nothing here to retry, and nothing to give up on.
  for (auto& t : book.entries())
    if (t.status == state::kInterrupted && !(t.direction == kDirectionReceive && t.transport == "lan"))
      interrupted.push_back(std::move(t));
  std::erase_if(retry_, [&](const auto& kv) {
    for (const auto& t : interrupted)
      if (t.transfer_id == kv.first) return false;
    return true;
  });
  for (const auto& t : interrupted) {
    if (holding()) return;
    const std::int64_t now = book.clock().wall_ms();
    auto [it, added] = retry_.try_emplace(t.transfer_id, RetryEntry{now + kOutboxPassMs, 0, now});
    if (now < it->second.next_due_ms) continue;

    std::optional<std::string> failed;
    auto entry = parts_.outbox->read(t.transfer_id);
    if (entry.ok() && *entry)
      failed = run_send(**entry);
    else
      failed = parts_.driver ? parts_.driver->resume(t.transfer_id, t.direction)
                             : std::optional<std::string>("no route for this transfer");
    if (!failed) {
      retry_.erase(t.transfer_id);
      continue;
    }
    const std::uint32_t a = it->second.attempts + 1;
    const std::int64_t later = book.clock().wall_ms();
    if (a >= kGiveUpAttempts || later - it->second.first_seen_ms >= kGiveUpAfterMs) {
      give_up(t.transfer_id);
      continue;
    }
    const std::int64_t wait_s = a == 1 ? 60 : a == 2 ? 120 : 300;
    log_at(LogLevel::kDebug, "filesend",
           fmt::format("filesend: transfer will be retried in {} s (attempt {})", wait_s, a));
    it->second.next_due_ms = later + wait_s * 1000;
    it->second.attempts = a;
  }
}

TransferSupervisor::TransferSupervisor(SupervisorParts parts) : parts_(std::move(parts)) {
  if (!parts_.book) return;
  parts_.book->on_change([this] {
    std::lock_guard g(wake_lock_);
    book_changed_ = true;
    wake_cv_.notify_all();
  });
}

TransferSupervisor::~TransferSupervisor() {
  if (parts_.book) parts_.book->on_change(nullptr);
}

void TransferSupervisor::withdraw_later(DeviceSend send) {
  std::lock_guard g(wake_lock_);
  withdrawals_.push_back(std::move(send));
  woken_ = true;
  wake_cv_.notify_all();
}

void TransferSupervisor::tell_cancelled_later(std::string transfer_id) {
  std::lock_guard g(wake_lock_);
  cancels_to_tell_.push_back(std::move(transfer_id));
  woken_ = true;
  wake_cv_.notify_all();
}

void TransferSupervisor::serve_withdrawals() {
  std::vector<DeviceSend> due;
  std::vector<std::string> told;
  {
    std::lock_guard g(wake_lock_);
    due = std::exchange(withdrawals_, {});
    told = std::exchange(cancels_to_tell_, {});
  }
  if (!parts_.driver) return;
  for (const auto& send : due) parts_.driver->withdraw(send);
  for (const auto& id : told) parts_.driver->tell_cancelled(id);
}

bool TransferSupervisor::holding() const {
  std::lock_guard g(wake_lock_);
  return held_;
}

void TransferSupervisor::pass() {
  if (holding()) return;
  serve_withdrawals();
  const std::int64_t now = parts_.book->clock().wall_ms();
  bool force = false;
  serve_resume_now(now, force);
  if (force || !last_outbox_pass_ || age_of(now, static_cast<std::uint64_t>(*last_outbox_pass_)) >= kOutboxPassMs ||
      device_back())
    outbox_pass(now);
  if (force || !last_mail_pass_ || age_of(now, static_cast<std::uint64_t>(*last_mail_pass_)) >= kOutboxPassMs)
    mail_pass(now);
  retry_pass();
  parked_receipts_pass();
}

bool TransferSupervisor::device_back() {
  if (!parts_.driver) return false;
  const std::int64_t now = parts_.book->clock().wall_ms();
  for (const auto& [device, away_at] : away_devices_) {
    // Whole seconds, rounded down: heard after the failed try only when a second more is too.
    const auto heard = parts_.driver->device_heard_secs(device);
    if (heard && now - static_cast<std::int64_t>(*heard + 1) * 1000 >= away_at) return true;
  }
  return false;
}

bool TransferSupervisor::nothing_waits() const {
  if (!retry_.empty()) return false;
  const auto device = parts_.outbox->list();
  if (!device.ok() || !device->empty()) return false;
  if (!parts_.mail) return true;
  const auto mail = parts_.mail->list();
  return mail.ok() && mail->empty();
}

void TransferSupervisor::run() {
  pass();  // what waited for the program goes at once, not after the first tick
  while (true) {
    // Work that comes without a wake (an internet send parked, a transfer interrupted elsewhere)
    // shows in the book first.
    const bool idle = nothing_waits();
    if (idle && parts_.sleeping) parts_.sleeping();
    {
      std::unique_lock g(wake_lock_);
      if (idle && receipt_due_ms_) {
        // A part waiting for its sender runs out of time then: the pass that ends its row comes too.
        const std::int64_t wait = std::max<std::int64_t>(*receipt_due_ms_ - parts_.book->clock().wall_ms(), 0);
        wake_cv_.wait_for(g, std::chrono::milliseconds(wait), [&] { return woken_ || book_changed_ || stopping_; });
      } else if (idle) {
        wake_cv_.wait(g, [&] { return woken_ || book_changed_ || stopping_; });
      } else {
        wake_cv_.wait_for(g, std::chrono::milliseconds(kSupervisorTickMs), [&] { return woken_ || stopping_; });
      }
      if (stopping_) return;
      if (woken_) last_outbox_pass_.reset();  // a new send goes at once
      if (woken_) last_mail_pass_.reset();
      woken_ = false;
      book_changed_ = false;
    }
    pass();
  }
}

void TransferSupervisor::wake() {
  std::lock_guard g(wake_lock_);
  woken_ = true;
  wake_cv_.notify_all();
}

void TransferSupervisor::hold() {
  std::lock_guard g(wake_lock_);
  held_ = true;
}

void TransferSupervisor::release() {
  std::lock_guard g(wake_lock_);
  held_ = false;
  woken_ = true;
  wake_cv_.notify_all();
}

void TransferSupervisor::stop() {
  std::lock_guard g(wake_lock_);
  stopping_ = true;
  if (running_) running_->request_stop();
  wake_cv_.notify_all();
}

}  // namespace kst::desktop::transfers
