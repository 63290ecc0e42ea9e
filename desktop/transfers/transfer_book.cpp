#include "desktop/transfers/transfer_book.hpp"

#include <algorithm>
#include <utility>

namespace kst::desktop::transfers {

namespace {

// Rings its bell as it goes: declared before a lock, after the lock is let go, so whoever the
// ring wakes finds the change made.
struct RingAfter {
  ChangeBell& bell;
  ~RingAfter() { bell.ring(); }
};

}  // namespace

TransferBook::TransferBook(std::filesystem::path db_path, const Clock& clock, std::function<void(std::string_view)> log)
    : db_path_(std::move(db_path)), clock_(clock), log_(std::move(log)) {}

std::optional<TransfersStore> TransferBook::store() const {
  if (db_path_.empty()) return std::nullopt;
  auto opened = TransfersStore::open(db_path_);
  if (!opened.ok()) return std::nullopt;
  return std::move(opened).value();
}

std::uint64_t TransferBook::now_ms() const {
  const std::int64_t now = clock_.wall_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

TransfersStore* TransferBook::writer_locked() {
  if (!writer_) writer_ = store();
  return writer_ ? &*writer_ : nullptr;
}

void TransferBook::write_locked(const FilesendTransfer& t) {
  TransfersStore* db = writer_locked();
  if (!db) return;
  auto written = db->write(t);
  if (written.ok()) return;
  writer_.reset();  // the next write opens the file afresh
  if (log_) log_("transfers_store: write-through failed: " + written.error().message());
}

std::size_t TransferBook::running() const {
  std::lock_guard g(flags_lock_);
  return cancel_flags_.size();
}

void TransferBook::close_store() {
  std::lock_guard g(lock_);
  writer_.reset();
}

void TransferBook::on_change(std::function<void()> hook) {
  std::lock_guard g(hook_lock_);
  on_change_ = std::move(hook);
}

void TransferBook::changed() {
  rings_.ring();
  std::lock_guard g(hook_lock_);
  if (on_change_) on_change_();
}

void TransferBook::upsert(const FilesendTransfer& t) {
  {
    std::lock_guard g(lock_);
    write_locked(t);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& e) { return e.transfer_id == t.transfer_id; });
    if (it != list_.end()) {
      *it = t;
    } else {
      list_.push_back(t);
      if (list_.size() > kTransferListCap) list_.erase(list_.begin());
    }
  }
  changed();
}

void TransferBook::set_state(std::string_view id, std::string_view status, std::optional<std::string> error) {
  {
    std::lock_guard g(lock_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& e) { return e.transfer_id == id; });
    if (it == list_.end()) return;
    it->status = std::string(status);
    it->error = std::move(error);
    it->updated_at = now_ms();
    write_locked(*it);
  }
  changed();
}

void TransferBook::record_progress(std::string_view id, std::uint64_t sent, std::uint64_t total) {
  std::lock_guard g(lock_);
  auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& e) { return e.transfer_id == id; });
  if (it == list_.end()) return;
  it->progress_sent = sent;
  it->progress_total = total;
  rings_.ring();  // the list shows the live entry's progress, written to its row or not
  const std::int64_t now = clock_.wall_ms();
  auto last = progress_writes_.find(id);
  // A clock that went back counts as no time passed, so the throttle holds until it catches up.
  if (last != progress_writes_.end() && (now <= last->second || now - last->second < kProgressWriteMs)) return;
  // The time is taken before the write: a failing write is not retried early.
  progress_writes_.insert_or_assign(std::string(id), now);
  write_locked(*it);
}

void TransferBook::remove(std::string_view id) {
  const RingAfter rung{rings_};
  std::lock_guard g(lock_);
  std::erase_if(list_, [&](const auto& e) { return e.transfer_id == id; });
  if (auto it = progress_writes_.find(id); it != progress_writes_.end()) progress_writes_.erase(it);
  TransfersStore* db = writer_locked();
  if (!db) return;
  auto removed = db->remove(id);
  if (!removed.ok()) writer_.reset();
  if (!removed.ok() && log_) log_("transfers_store: remove write-through failed: " + removed.error().message());
}

std::vector<FilesendTransfer> TransferBook::entries() const {
  std::lock_guard g(lock_);
  return list_;
}

std::optional<FilesendTransfer> TransferBook::find(std::string_view id) const {
  std::lock_guard g(lock_);
  for (const auto& e : list_)
    if (e.transfer_id == id) return e;
  return std::nullopt;
}

void TransferBook::hydrate(const std::vector<TransferRow>& rows) {
  const RingAfter rung{rings_};
  std::lock_guard g(lock_);
  for (const auto& row : rows) {
    const bool listed =
        std::any_of(list_.begin(), list_.end(), [&](const auto& e) { return e.transfer_id == row.transfer_id; });
    if (listed) continue;
    list_.push_back(transfer_from_row(row));
    if (list_.size() > kTransferListCap) list_.erase(list_.begin());
  }
}

void TransferBook::drop_finished() {
  const RingAfter rung{rings_};
  std::lock_guard g(lock_);
  std::erase_if(list_, [](const auto& e) { return transfer_state_finished(e.status); });
}

std::vector<FilesendTransfer> TransferBook::take_all() {
  const RingAfter rung{rings_};
  std::lock_guard g(lock_);
  return std::exchange(list_, {});
}

CancelFlag TransferBook::register_cancel(const std::string& id) {
  auto flag = std::make_shared<TransferStop>();
  std::lock_guard g(flags_lock_);
  cancel_flags_.insert_or_assign(id, flag);
  return flag;
}

void TransferBook::unregister_cancel(const std::string& id) {
  std::lock_guard g(flags_lock_);
  cancel_flags_.erase(id);
}

bool TransferBook::raise_cancel(std::string_view id) {
  std::lock_guard g(flags_lock_);
  auto it = cancel_flags_.find(id);
  if (it == cancel_flags_.end()) return false;
  it->second->request_stop();
  return true;
}

void TransferBook::halt_running() {
  std::lock_guard g(flags_lock_);
  for (auto& [id, flag] : cancel_flags_) {
    flag->halted.store(true);
    flag->request_stop();
  }
}

void TransferBook::request_resume_now(std::string id) {
  std::lock_guard g(resume_lock_);
  resume_now_.push_back(std::move(id));
}

std::vector<std::string> TransferBook::take_resume_now() {
  std::lock_guard g(resume_lock_);
  return std::exchange(resume_now_, {});
}

}  // namespace kst::desktop::transfers
