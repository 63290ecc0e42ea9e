#pragma once
// The location's half of a poll, off the capture path. The "sync-poll" thread writes this
// device's watermark, then reads the clip and marker files a poll asked for (and the heads of
// the clip files it judges by their header line first), every watermark and the listing, all
// without the engine lock; the sync loop then runs the poll itself over what
// was read (`PollSnapshot`), under the lock but with no network wait. A file the poll wanted and
// the fetch lacked is read by the next fetch, which the loop asks for at once, so a new clip
// costs two fetches instead of one (three when it is longer than its head).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/sync_backend.hpp"
#include "platform/dir_watch.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

struct PollFetchRequest {
  std::optional<storage::DeviceFile> own_watermark;  // written before anything is read
  std::set<std::string> reads;                       // clip and marker files to read
  std::set<std::string> heads;                       // clip files of which to read the first bytes
  bool list = true;                                  // false: only the write and the reads, with no answer back
};

struct PollFetch {
  Result<std::vector<storage::DeviceFile>> device_files = std::vector<storage::DeviceFile>{};
  Result<std::vector<std::string>> listing = std::vector<std::string>{};
  std::map<std::string, Result<Bytes>, std::less<>> reads;
  std::map<std::string, Result<Bytes>, std::less<>> heads;  // storage::kClipHeadReadBytes of each
  // A sync folder whose `clips/` and `vv/` have not changed since the last listing: the listing
  // and the watermarks were not read again and are left empty here (`fill_unchanged` gives them).
  bool unchanged = false;
};

// Work on the location that must neither wait under the engine lock nor on the capture path (a
// marker written, the prune): `what` names it in the failure the loop reports.
struct LocationJob {
  std::string what;
  std::function<Status(storage::SyncBackend&)> run;
  bool replaces = false;  // takes the place of a job of the same `what` not begun yet (the prune)
};

// A location that answers one poll from a fetch. A read (or head read) of a file the fetch lacks
// fails as "would block", which the poll passes over without counting an attempt, and is noted as wanted; the
// watermark the poll writes is kept for the next fetch. The other operations go to `real`.
class PollSnapshot final : public storage::SyncBackend {
 public:
  PollSnapshot(PollFetch fetch, std::shared_ptr<storage::SyncBackend> real);

  format::SyncMethod kind() const override { return real_->kind(); }
  Result<std::optional<Bytes>> read_vault() const override { return real_->read_vault(); }
  Status write_vault_create_only(ByteView bytes) override { return real_->write_vault_create_only(bytes); }
  Status write_vault_replace(ByteView bytes) override { return real_->write_vault_replace(bytes); }
  Status keep_vault_copy(std::string_view name, ByteView bytes) override { return real_->keep_vault_copy(name, bytes); }
  std::string vault_location_text() const override { return real_->vault_location_text(); }
  const kst::vault::SyncFolder* folder() const override { return real_->folder(); }
  Status overwrite_clip(std::string_view name, ByteView bytes) override { return real_->overwrite_clip(name, bytes); }
  Status put_clip(std::string_view name, ByteView bytes) override { return real_->put_clip(name, bytes); }
  // Noted, not done: the prune runs over a snapshot under the engine lock and the deletions it
  // decided are made afterwards without it (`take_deletions`).
  Status delete_clip(std::string_view name) override;

  Status put_device_file(std::string_view device_id, ByteView bytes) override;
  Result<std::vector<storage::DeviceFile>> read_device_files() override;
  Result<Bytes> read(std::string_view name) override;
  // The fetched head (the fetcher reads storage::kClipHeadReadBytes), or the start of the file
  // when the fetch read it whole.
  Result<Bytes> read_head(std::string_view name, std::size_t max_bytes) override;
  Result<std::vector<std::string>> list_entries() override;

  // What the poll left for the next fetch.
  PollFetchRequest follow_up();
  std::vector<std::string> take_deletions() { return std::exchange(deletions_, {}); }

 private:
  PollFetch fetch_;
  std::shared_ptr<storage::SyncBackend> real_;
  std::optional<storage::DeviceFile> own_watermark_;
  std::set<std::string> wanted_;
  std::set<std::string> wanted_heads_;
  std::vector<std::string> deletions_;
};

// The "sync-poll" thread: one fetch at a time; a request made meanwhile is merged into the next.
// `on_done` runs on the thread after each answered fetch (the loop rings its wake there). Jobs
// run in the order given, before the next fetch; those not begun at `stop` still run then, since
// each is a change the user made. Given a pace, the thread fetches a listing by itself that long
// after the last one began, so a poll wakes it once and the loop once, for the answer.
//
// On a sync folder a listing is taken only when the folder's directories changed since the last
// one (`storage::folder_change_stamp`), or once a minute in any case (a network file system may
// show another computer's change late), so an idle poll costs the same whatever the folder holds.
// On a local disk the thread watches `clips/` and `vv/` instead and sleeps through the pace: a
// change there is listed at once, and an idle folder once every few minutes, unless the poll has
// files to look at again (`revisit`) or the last listing failed, which keep the pace.
class PollFetcher {
 public:
  PollFetcher(std::shared_ptr<storage::SyncBackend> backend, std::function<void()> on_done);
  ~PollFetcher();
  PollFetcher(const PollFetcher&) = delete;
  PollFetcher& operator=(const PollFetcher&) = delete;

  Status start(platform::ThreadLauncher& threads);
  void ask(PollFetchRequest request);
  // A listing fetched by itself every `every` (zero: only when asked), the first at once when
  // the pace starts; later ones count from the start of the last listing fetched.
  void pace(std::chrono::milliseconds every);
  // Whether the last poll left files to read again on its next passes (a file not readable yet,
  // one that did not open, a marker that did not authenticate): a watched folder keeps the pace
  // meanwhile, since those files may change without a change in the directories.
  void revisit(bool again);
  // How long until the thread lists by itself (none: not paced).
  std::optional<std::chrono::milliseconds> next_listing_in();
  // The newest answered fetch not taken yet.
  std::optional<PollFetch> take();
  // Gives an unchanged fetch the listing and watermarks of the last listing, for a poll that must
  // run over them all the same.
  void fill_unchanged(PollFetch& fetch);
  // An answer on its way: a fetch with a listing asked for or under way, or an answer not taken.
  // A write-only fetch (a poll's follow-up with nothing to read) answers nothing, so a poll asked
  // meanwhile is asked for, not dropped.
  bool busy();
  void defer(LocationJob job);
  // The jobs that failed since the last call, each with its `what`.
  std::vector<std::pair<std::string, Error>> take_failures();
  // Ends the thread once its current fetch and the jobs given are done; fetches not begun are dropped.
  void stop();

 private:
  void run();
  void run_jobs();
  // True when the thread is to list by itself now; else waits, for `due` at most.
  bool wait_for_work(std::unique_lock<std::mutex>& l);
  void sleep(std::unique_lock<std::mutex>& l, std::optional<std::chrono::steady_clock::time_point> until, bool changes);
  std::chrono::steady_clock::time_point due_locked() const;
  void notify();
  void list_into(PollFetch& fetch, bool fresh);

  // The last listing read, and whether an unchanged folder may be answered from it.
  struct Listed {
    std::vector<storage::DeviceFile> device_files;
    std::vector<std::string> listing;
    std::optional<storage::FolderStamp> stamp;  // none: not to be reused
    std::chrono::steady_clock::time_point at{};
  };

  std::shared_ptr<storage::SyncBackend> backend_;
  std::function<void()> on_done_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<PollFetchRequest> asked_;
  std::optional<PollFetch> answered_;
  std::vector<LocationJob> jobs_;
  std::vector<std::pair<std::string, Error>> failures_;
  bool fetching_ = false;
  bool fetching_list_ = false;  // the fetch under way answers
  std::chrono::milliseconds every_{0};
  std::chrono::steady_clock::time_point next_listing_{};  // while paced
  bool repaced_ = false;                                  // the wait starts again with the new pace
  // The watch on a local folder's directories (none: WebDAV, a network file system, or no watch).
  std::unique_ptr<platform::DirWatch> watch_;
  bool watching_ = false;     // m_: every directory is watched
  bool changed_ = false;      // the watch saw a change since the last listing began
  bool revisit_ = false;      // the poll asks for the pace
  bool list_failed_ = false;  // the last listing failed: listed again at the pace
  std::chrono::steady_clock::time_point last_listing_{};
  std::chrono::steady_clock::time_point changed_at_{};
  bool stop_ = false;
  std::optional<Listed> listed_;  // m_
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::sync
