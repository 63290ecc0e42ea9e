#pragma once
// The working copy of the transfers the pages poll, written through to transfers.db. Every change
// of an entry and the write of its row happen under the book's one lock, so the list and the
// database never hold different versions of a transfer. The book also holds the cancel flags of
// running transfers, the retry-now requests and the progress write throttle.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/stop_token.hpp"
#include "desktop/transfers/transfer_records.hpp"
#include "desktop/transfers/transfers_store.hpp"

namespace kst::desktop::transfers {

inline constexpr std::size_t kTransferListCap = 200;
inline constexpr std::int64_t kProgressWriteMs = 1000;

// A running transfer's stop: raised by a cancel, or by a halt, which asks it to stop as the
// program's quit would (a device reset, before it knows it will go ahead): the transfer then
// records nothing and keeps whatever would resume or send it again.
struct TransferStop : StopToken {
  std::atomic<bool> halted{false};
};
using CancelFlag = std::shared_ptr<TransferStop>;

class TransferBook {
 public:
  // `db_path` empty: no history on disk (the list still works). `log` gets whole log lines.
  TransferBook(std::filesystem::path db_path, const Clock& clock, std::function<void(std::string_view)> log);

  // A connection of its own for the caller's thread; none when the history is unavailable.
  std::optional<TransfersStore> store() const;
  const Clock& clock() const { return clock_; }
  std::uint64_t now_ms() const;

  // Inserts (at the end, dropping the oldest beyond the cap) or replaces an entry in place.
  void upsert(const FilesendTransfer& t);
  // Status set, error set to `error` (none clears it), updated now; an unlisted id changes nothing.
  void set_state(std::string_view id, std::string_view status, std::optional<std::string> error = std::nullopt);
  // Progress of a listed entry; its row is written at most once a second.
  void record_progress(std::string_view id, std::uint64_t sent, std::uint64_t total);
  // Drops the transfer from the list, the throttle and transfers.db.
  void remove(std::string_view id);

  std::vector<FilesendTransfer> entries() const;
  std::optional<FilesendTransfer> find(std::string_view id) const;
  // Appends rows not yet listed (start-up), without writing them back.
  void hydrate(const std::vector<TransferRow>& rows);
  // Removes every finished entry; answers nothing.
  void drop_finished();
  // Empties the list and answers what it held.
  std::vector<FilesendTransfer> take_all();

  CancelFlag register_cancel(const std::string& id);
  void unregister_cancel(const std::string& id);
  // True when a running transfer had a flag to raise.
  bool raise_cancel(std::string_view id);
  // Asks every running transfer to stop as a quit would (each flag halted, then raised).
  void halt_running();
  // How many transfers run (hold a cancel flag).
  std::size_t running() const;
  // Lets go of the connection to transfers.db: the next write opens the file afresh, so nothing
  // goes to a file that was deleted meanwhile.
  void close_store();

  void request_resume_now(std::string id);
  std::vector<std::string> take_resume_now();

  // Runs after each insert or change of state of an entry (not after its progress), outside the
  // book's lock: the supervisor sleeps until one of them may have given it work. None clears it;
  // a clear waits for a call under way.
  void on_change(std::function<void()> hook);
  // Every change of the list, its progress included, and of the rows the book writes also rings
  // `bell` (the pages' watch of the list sleeps on it), for as long as `bell` lives.
  void pass_changes_to(std::weak_ptr<ChangeBell> bell) { rings_.pass_on_to(std::move(bell)); }

 private:
  void changed();

  TransfersStore* writer_locked();
  void write_locked(const FilesendTransfer& t);

  std::filesystem::path db_path_;
  const Clock& clock_;
  std::function<void(std::string_view)> log_;

  mutable std::mutex lock_;               // the list, its rows, the throttle and the writing connection
  std::optional<TransfersStore> writer_;  // used only under lock_, so by one thread at a time
  std::vector<FilesendTransfer> list_;
  std::map<std::string, std::int64_t, std::less<>> progress_writes_;

  mutable std::mutex flags_lock_;
  std::map<std::string, CancelFlag, std::less<>> cancel_flags_;

  mutable std::mutex resume_lock_;
  std::vector<std::string> resume_now_;

  std::mutex hook_lock_;
  std::function<void()> on_change_;
  ChangeBell rings_;
};

}  // namespace kst::desktop::transfers
