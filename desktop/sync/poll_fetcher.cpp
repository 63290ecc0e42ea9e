#include "desktop/sync/poll_fetcher.hpp"

#include <algorithm>
#include <utility>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"

namespace kst::desktop::sync {

PollSnapshot::PollSnapshot(PollFetch fetch, std::shared_ptr<storage::SyncBackend> real)
    : fetch_(std::move(fetch)), real_(std::move(real)) {}

Status PollSnapshot::put_device_file(std::string_view device_id, ByteView bytes) {
  own_watermark_ = storage::DeviceFile{std::string(device_id), Bytes(bytes.begin(), bytes.end())};
  return {};
}

Result<std::vector<storage::DeviceFile>> PollSnapshot::read_device_files() { return fetch_.device_files; }

Result<std::vector<std::string>> PollSnapshot::list_entries() { return fetch_.listing; }

namespace {

// Each file is read once a poll: a second read of it waits for the next fetch.
Result<Bytes> snapshot_take(std::map<std::string, Result<Bytes>, std::less<>>& fetched, std::set<std::string>& wanted,
                            std::string_view name) {
  if (auto it = fetched.find(name); it != fetched.end()) {
    Result<Bytes> r = std::move(it->second);
    fetched.erase(it);
    return r;
  }
  wanted.emplace(name);
  return core_error(CoreError{CoreErrorCode::kIo, io_failure(IoKind::kWouldBlock, "not fetched yet")});
}

}  // namespace

Result<Bytes> PollSnapshot::read(std::string_view name) { return snapshot_take(fetch_.reads, wanted_, name); }

Result<Bytes> PollSnapshot::read_head(std::string_view name, std::size_t max_bytes) {
  // A file read whole (the head judged it on an earlier poll) gives its head from those bytes.
  if (auto it = fetch_.reads.find(name); it != fetch_.reads.end()) {
    if (!it->second) return it->second.error();
    const Bytes& whole = it->second.value();
    return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(max_bytes, whole.size())));
  }
  return snapshot_take(fetch_.heads, wanted_heads_, name);
}

Status PollSnapshot::delete_clip(std::string_view name) {
  deletions_.emplace_back(name);
  return {};
}

PollFetchRequest PollSnapshot::follow_up() {
  PollFetchRequest r;
  r.own_watermark = std::exchange(own_watermark_, std::nullopt);
  r.reads = std::exchange(wanted_, {});
  r.heads = std::exchange(wanted_heads_, {});
  r.list = !r.reads.empty() || !r.heads.empty();
  return r;
}

PollFetcher::PollFetcher(std::shared_ptr<storage::SyncBackend> backend, std::function<void()> on_done)
    : backend_(std::move(backend)), on_done_(std::move(on_done)) {}

PollFetcher::~PollFetcher() { stop(); }

Status PollFetcher::start(platform::ThreadLauncher& threads) {
  if (const kst::vault::SyncFolder* folder = backend_->folder()) {
    // Made before the first listing, so a change while that is read is listed again.
    if (auto watch = platform::dir_watch_open({folder->clips, folder->vv}); watch.ok()) {
      watch_ = std::move(watch).value();
      watching_ = true;
      log_line("sync folder: watching clips/ and vv/ for changes");
    } else {
      log_line("sync folder: listed every poll (" + watch.error().message() + ")");
    }
  }
  KST_TRY(thread_, threads.start(platform::ThreadSpec{"sync-poll", 0}, [this] { run(); }));
  return {};
}

void PollFetcher::ask(PollFetchRequest request) {
  {
    std::lock_guard l(m_);
    if (!asked_) {
      asked_ = std::move(request);
    } else {
      if (request.own_watermark) asked_->own_watermark = std::move(request.own_watermark);
      asked_->reads.merge(request.reads);
      asked_->heads.merge(request.heads);
      asked_->list = asked_->list || request.list;
    }
  }
  notify();
}

void PollFetcher::pace(std::chrono::milliseconds every) {
  {
    std::lock_guard l(m_);
    if (every == every_) return;
    // From none (a start, a resume), the first listing comes at once, watched or not.
    if (every_.count() == 0) next_listing_ = std::chrono::steady_clock::now(), last_listing_ = {};
    every_ = every;
    repaced_ = true;
  }
  notify();
}

void PollFetcher::revisit(bool again) {
  {
    std::lock_guard l(m_);
    if (again == revisit_) return;
    revisit_ = again;
    repaced_ = true;
  }
  notify();
}

std::optional<std::chrono::milliseconds> PollFetcher::next_listing_in() {
  std::lock_guard l(m_);
  if (every_.count() == 0) return std::nullopt;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_locked() - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void PollFetcher::notify() {
  cv_.notify_one();
  if (watch_) watch_->interrupt();
}

void PollFetcher::defer(LocationJob job) {
  {
    std::lock_guard l(m_);
    if (job.replaces) std::erase_if(jobs_, [&](const LocationJob& j) { return j.replaces && j.what == job.what; });
    jobs_.push_back(std::move(job));
  }
  notify();
}

std::vector<std::pair<std::string, Error>> PollFetcher::take_failures() {
  std::lock_guard l(m_);
  return std::exchange(failures_, {});
}

void PollFetcher::run_jobs() {
  for (;;) {
    std::vector<LocationJob> now;
    {
      std::lock_guard l(m_);
      now.swap(jobs_);
    }
    if (now.empty()) return;
    for (auto& job : now) {
      Status st = job.run(*backend_);
      if (st) continue;
      std::lock_guard l(m_);
      failures_.emplace_back(std::move(job.what), std::move(st).error());
    }
  }
}

namespace {

// Past this a listing is read again even when the folder's stamp says nothing changed.
constexpr std::chrono::seconds kListingReusedFor{60};
// A watched folder that shows no change is listed this often all the same: a change the watch
// missed is found, and this device's watermark is renewed well within its refresh age.
constexpr std::chrono::minutes kWatchedListingEvery{5};
// A change is listed this long after it was seen, so the steps of one write (a temporary name,
// then its rename) or a cloud client's burst come in one listing.
constexpr std::chrono::milliseconds kWatchedChangeGap{250};

}  // namespace

std::chrono::steady_clock::time_point PollFetcher::due_locked() const {
  if (changed_) return std::min(next_listing_, std::max(changed_at_, last_listing_) + kWatchedChangeGap);
  if (watching_ && !revisit_ && !list_failed_) return last_listing_ + kWatchedListingEvery;
  return next_listing_;
}

void PollFetcher::sleep(std::unique_lock<std::mutex>& l, std::optional<std::chrono::steady_clock::time_point> until,
                        bool changes) {
  if (!watch_) {
    if (until)
      cv_.wait_until(l, *until);
    else
      cv_.wait(l);
    return;
  }
  // The watch's own wake ends this wait for every notify(), which comes after its change is made.
  l.unlock();
  const platform::DirWatchWake woke = watch_->wait(until, changes);
  const bool watching = watch_->watching();
  l.lock();
  watching_ = watching;
  if (woke == platform::DirWatchWake::kChanged) {
    changed_ = true;
    changed_at_ = std::chrono::steady_clock::now();
  }
}

bool PollFetcher::wait_for_work(std::unique_lock<std::mutex>& l) {
  for (;;) {
    if (stop_ || asked_ || !jobs_.empty() || repaced_) return false;
    // Unpaced (paused), changes wait in the watch's queue until the pace comes back.
    if (every_.count() == 0) {
      sleep(l, std::nullopt, false);
      continue;
    }
    const auto due = due_locked();
    if (std::chrono::steady_clock::now() >= due) return true;
    sleep(l, due, !changed_);
  }
}

void PollFetcher::list_into(PollFetch& fetch, bool fresh) {
  // A directory removed or replaced since is watched again from here (it is listed now).
  if (watch_ && !watch_->watching()) {
    const bool watching = watch_->rearm();
    std::lock_guard l(m_);
    watching_ = watching;
  }
  const kst::vault::SyncFolder* folder = backend_->folder();
  // Stamped before the listing: a change made while it is read shows in the next stamp.
  const std::optional<storage::FolderStamp> stamp = folder ? storage::folder_change_stamp(*folder) : std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard l(m_);
    // A watched change may be a file's content, which moves no stamp: that listing is read.
    if (!fresh && stamp && listed_ && listed_->stamp == stamp && now - listed_->at < kListingReusedFor) {
      fetch.unchanged = true;
      return;
    }
  }
  fetch.device_files = backend_->read_device_files();
  fetch.listing = backend_->list_entries();
  std::lock_guard l(m_);
  list_failed_ = !fetch.device_files || !fetch.listing;
  if (list_failed_) {
    if (listed_) listed_->stamp.reset();
    return;
  }
  if (!folder) return;  // WebDAV: every poll lists
  listed_ =
      Listed{fetch.device_files.value(), fetch.listing.value(), stamp && stamp->settled ? stamp : std::nullopt, now};
}

void PollFetcher::fill_unchanged(PollFetch& fetch) {
  std::lock_guard l(m_);
  if (!fetch.unchanged || !listed_) return;
  fetch.device_files = listed_->device_files;
  fetch.listing = listed_->listing;
  fetch.unchanged = false;
}

std::optional<PollFetch> PollFetcher::take() {
  std::lock_guard l(m_);
  return std::exchange(answered_, std::nullopt);
}

bool PollFetcher::busy() {
  std::lock_guard l(m_);
  return (fetching_ && fetching_list_) || (asked_ && asked_->list) || answered_;
}

void PollFetcher::stop() {
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (watch_) watch_->interrupt();
  if (thread_) thread_->join();
  thread_.reset();
}

void PollFetcher::run() {
  for (;;) {
    PollFetchRequest request;
    run_jobs();
    bool fresh = false;
    {
      std::unique_lock l(m_);
      if (wait_for_work(l)) asked_ = PollFetchRequest{};  // the pace's own poll, or a change seen
      repaced_ = false;
      if (stop_) break;
      if (!asked_) continue;
      request = std::move(*asked_);
      asked_.reset();
      fetching_ = true;
      fetching_list_ = request.list;
      if (request.list) {
        last_listing_ = std::chrono::steady_clock::now();
        next_listing_ = last_listing_ + every_;
        fresh = std::exchange(changed_, false);
      }
    }
    // A failed watermark write is written again by the next poll, as when the poll wrote it.
    if (request.own_watermark)
      (void)backend_->put_device_file(request.own_watermark->device_id, request.own_watermark->bytes);
    PollFetch fetch;
    for (const auto& name : request.reads) fetch.reads.emplace(name, backend_->read(name));
    for (const auto& name : request.heads)
      fetch.heads.emplace(name, backend_->read_head(name, storage::kClipHeadReadBytes));
    if (request.list) list_into(fetch, fresh);
    {
      std::lock_guard l(m_);
      fetching_ = false;
      if (request.list) {
        // An answer not taken yet still holds reads the loop asked for.
        if (answered_) {
          fetch.reads.merge(answered_->reads);
          fetch.heads.merge(answered_->heads);
          // Nothing changed since that answer's listing, which the loop has not seen yet.
          if (fetch.unchanged && !answered_->unchanged) {
            fetch.device_files = std::move(answered_->device_files);
            fetch.listing = std::move(answered_->listing);
            fetch.unchanged = false;
          }
        }
        answered_ = std::move(fetch);
      }
    }
    if (request.list && on_done_) on_done_();
  }
  run_jobs();
}

}  // namespace kst::desktop::sync
