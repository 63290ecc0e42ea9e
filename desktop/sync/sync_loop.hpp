#pragma once
// The sync loop: the body of the engine's "sync" thread. Its clock is a tick every 500 ms: each
// tick's pass notices clipboard changes and captures new clips, handles the requests, polls the
// sync location every 4th tick (and at once after "Retry now", a poll request or a resume from
// sleep), puts the newest received text or image on the clipboard when the user has not copied
// anything since, and keeps the history and the location within their limits every 600 ticks.
// Between ticks the loop sleeps on a `platform::ChangeWake` that the clipboard and the request
// queue ring: a copy or a request runs an extra pass at once, within the same tick, which captures
// and handles requests but leaves the polls, the housekeeping and the image reads to the ticks.
// While nothing waits for a later tick (a clipboard change not read yet, a clip held back for a
// busy clipboard, a clipboard without change counts) the ticks up to the next poll or housekeeping
// tick would find nothing the wake does not already bring, so the runner passes over them: idle,
// the thread wakes every 2 s for the poll, not every 500 ms.
//
// `SyncLoop` is the loop's state with one call per pass, so tests run passes on a manual clock
// without sleeping; `ClipboardSyncLoop` is the runner the engine start uses, which runs the
// passes on the "sync" thread and sleeps on the wake between them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/repeated_log.hpp"
#include "core/clip/file_list.hpp"
#include "core/history/history_db.hpp"
#include "core/mesh/mesh_event_records.hpp"
#include "core/sync/apply_decision.hpp"
#include "core/sync/backend_poll.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/sync/deferred_clip.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/general/arrivals.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/sync/backend_writer.hpp"
#include "desktop/sync/capture_filter.hpp"
#include "desktop/sync/clip_apply.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/sync/history_seed.hpp"
#include "desktop/sync/marked_content_memory.hpp"
#include "desktop/sync/poll_fetcher.hpp"
#include "desktop/sync/publish_journal.hpp"
#include "desktop/sync/recent_history.hpp"
#include "desktop/sync/store_flusher.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "desktop/usage/usage_db.hpp"
#include "platform/clipboard.hpp"
#include "platform/sleep_inhibitor.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

inline constexpr std::chrono::milliseconds kLoopTick{500};
// Woken passes come no closer together than this on average, so a clipboard that changes without
// pause cannot keep the thread busy; after a quiet spell a few may follow each other at once (an
// owner that goes away just before the next one comes), so a lone change never waits.
inline constexpr std::chrono::milliseconds kWokenPassGap{20};
inline constexpr int kWokenPassBurst = 4;

// The pace of woken passes: one per kWokenPassGap on average, up to kWokenPassBurst at once.
struct WokenPassPace {
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint next;  // when the next pass would be due at the average pace
  // When a ring at `now` may run its pass (`now` itself within the burst); counts that pass as run then.
  TimePoint admit(TimePoint now) {
    const TimePoint at = std::max(now, next - (kWokenPassBurst - 1) * kWokenPassGap);
    next = std::max(next, at) + kWokenPassGap;
    return at;
  }
};
inline constexpr std::uint64_t kPollEveryTicks = 4;
inline constexpr std::uint64_t kHousekeepingEveryTicks = 600;
// Suspended time grown by this much since the previous pass is a resume: the two clocks it is read
// from are apart by nanoseconds, never by a second, while the computer runs.
inline constexpr std::chrono::seconds kResumeSuspendedMin{1};
inline constexpr std::size_t kBatchProgressEvery = 100;
// A poll asks the peers for at most this many second copies; the others wait for a later poll.
inline constexpr std::size_t kSecondCopyFetchesMax = 3;
// Deletions go to the mesh in lists of at most this many events.
inline constexpr std::size_t kMeshMarkerListMax = 5'000;

// `events` cut, in order, into lists of at most kMeshMarkerListMax; none for none.
std::vector<std::vector<kst::mesh::MarkerEvent>> mesh_marker_lists(std::vector<kst::mesh::MarkerEvent> events);

// What the loop reaches besides the engine start's values.
struct SyncLoopEnv {
  platform::Clipboard& clipboard;
  const Clock& clock;
  platform::ThreadLauncher& threads;                // the backend writer (under the guard in the program)
  settings::LiveSettings* live = nullptr;           // sensitive mode and ignore patterns; none: off, none
  std::shared_ptr<RecentHistory> recent;            // none: a list of the loop's own
  std::optional<std::filesystem::path> history_db;  // none: the history lives in memory only
  std::optional<std::filesystem::path> materialized_dir;
  // The process-wide verbose-logging flag, read at each line it guards; none: off.
  const std::atomic<bool>* verbose = nullptr;
  history::HistoryShared* history_shared = nullptr;  // the history commands' readiness and file selection
  general::ArrivalsQueue* arrivals = nullptr;        // received files saved; none: not listed
  platform::ClipboardPause pause;                    // between clipboard write attempts; none: sleeps
  // A text the program itself just put on the clipboard (a pairing code, a share link); the
  // capture takes it so that copy never comes back as the user's clip. None: no such copies.
  Guarded<std::optional<std::string>>* own_copy = nullptr;
  // Polls read the location on a "sync-poll" thread of their own, so a slow or hanging server
  // never holds up the capture; the answer is applied by the next pass (rung awake by `wake`).
  // Off: each poll runs inside its pass, as tests stepping the loop by hand want.
  bool poll_in_background = false;
  std::shared_ptr<platform::ChangeWake> wake;  // none: a fetched answer waits for the next pass
  // With a poll thread and a wake, that thread keeps the poll's pace itself and each answer rings
  // the loop, so the loop's poll ticks need no wake of their own; zero: the loop asks on them.
  std::chrono::milliseconds poll_every{0};
  std::shared_ptr<usage::UsageStore> usage;  // where clips sent and received are counted; none: not counted
  // What the system says of its suspends: a resume is told by it, never by the loop's own quiet
  // (it sleeps for minutes when idle). None: no resume is told.
  std::shared_ptr<platform::SleepWatch> sleep;
  // The clip store journal's disk wait after a capture, on the "store-flush" thread; none: the
  // store's own (tests hold it to see what goes on meanwhile).
  StoreFlushRun store_flush;
};

class SyncLoop {
 public:
  SyncLoop(SyncLoopStart start, SyncLoopEnv env);
  ~SyncLoop();
  SyncLoop(const SyncLoop&) = delete;
  SyncLoop& operator=(const SyncLoop&) = delete;

  void start_up();
  // One pass without its sleep; false when the loop ends (shutdown request, closed channel). The
  // first pass of a tick does all of the tick's work; a further one in the same tick (woken by a
  // change or a request) captures and handles requests only.
  bool pass();
  // Raises the tick after the sleep, by the ticks passed over.
  void after_sleep(std::uint64_t ticks = 1) { tick_ += ticks; }
  // From this tick, the ticks until the next one whose pass has work that no ring announces: 1
  // while a later tick must look at the clipboard or retry a clip, else the next poll or
  // housekeeping tick. Without a wake, always 1.
  std::uint64_t ticks_to_next_due();
  // Drops the deferred clip, closes history.db and the writer queue.
  void finish();

  std::uint64_t tick() const { return tick_; }
  bool has_history_db() const { return history_.has_value(); }

 private:
  std::uint64_t now_ms() const;
  // Whether the sleep watch tells of a suspend since the previous pass; moves its marks on.
  bool resumed_since_last_pass();
  // One clip of `bytes` in today's usage of the clipboard category.
  void count_usage(std::string_view transport, std::string_view direction, std::uint64_t bytes);
  bool verbose() const;
  void debug(std::string_view text) const;
  void note_generation(std::uint32_t g);

  // The start-up's phases, as its "startup phases" line times them. "clipboard": the device's
  // name, the publish journal and the backend writer; the location, for the later phases.
  std::shared_ptr<storage::SyncBackend> start_up_clipboard();
  void start_up_history_open();
  // The mesh's markers and the recent list, from history.db.
  void start_up_history_seed();
  // The folder's clips, the start-up poll's and those the history lacks, into the history and the
  // recent list; answers them oldest first.
  std::vector<kst::sync::ReceivedClip> start_up_folder_rebuild();
  // What the start-up reads of the location and the clip store, under the engine lock.
  struct StartupFound {
    std::vector<kst::sync::ReceivedClip> clips;
    std::vector<kst::sync::PinChange> pins;
    std::vector<std::string> second_copies;  // the copies the start-up poll could not open
  };
  StartupFound start_up_find();
  // The clipboard's watch, the hand-on from a previous loop, and the poll thread.
  void start_up_transport(const std::shared_ptr<storage::SyncBackend>& backend,
                          const std::vector<kst::sync::ReceivedClip>& clips);
  void capture_carry_take(std::uint32_t g);
  void capture_carry_store();
  void startup_offer_followed(const std::vector<kst::sync::ReceivedClip>& found);

  // Requests; false ends the loop.
  bool handle(LoopRequest& request);
  void handle_settings(settings::SyncLoopRequest& request);
  void clear_remote_history();
  void clear_this_device();
  void activate_clipboard(ActivateClipboardRequest& r);
  void lan_clip(LanClipReceivedRequest& r);
  void second_copy(SecondCopyFetchedRequest& r);
  void lan_markers(LanMarkersRequest& r);
  void send_file(SendFileRequest& r);
  void file_selection(FileSelectionRequest& r);
  void web_capture(WebCaptureRequest& r);
  void delete_batch(DeleteBatchRequest& r);
  // Newly recorded "del" markers of a batch or a clear, to the mesh in `mesh_marker_lists`, then
  // a sync; nothing without a mesh or without markers.
  void publish_deletions(std::vector<kst::mesh::MarkerEvent> events);
  void set_pinned(SetPinnedRequest& r);

  // Capture; answers whether a capture happened.
  bool capture();
  // A text, else (every other pass, unless text only) an image, read from the clipboard.
  struct CaptureRead {
    std::string mime;  // empty: neither was there
    Bytes bytes;
    bool same_image = false;  // the bitmap read last time, on a clipboard without generations
  };
  CaptureRead capture_read(std::uint32_t g, bool even);
  // Whether the first look after a start finds the clip captured last before it (and logs so).
  bool capture_is_last_run_copy(const CaptureRead& read);
  CaptureFacts capture_facts(std::string_view mime, ByteView bytes);
  // A clip the filter refused: this generation is done with, and the pass looks at files instead.
  void capture_skip(std::uint32_t g, bool even);
  bool capture_commit(std::uint32_t g, bool even, const std::optional<crypto::Bytes32>& own_copy,
                      const CaptureRead& read, const CaptureDecision& decision);
  void capture_mark_processed(std::uint32_t g);
  void capture_forget_fingerprint();
  std::optional<crypto::Bytes32> own_copy_suppress();
  void capture_file_selection();
  Result<kst::sync::CommitOutcome> commit_clip(std::string_view mime, ByteView payload, std::uint64_t created_ms,
                                               bool sensitive, bool local_only, bool merge);
  void sync_publish_clip(const std::string& name, const Bytes& sealed, bool local_only);
  // Starts the writer when it is not running and queues the journal's clips it does not hold.
  void publish_pending();
  bool writer_start();

  // Received clips.
  void received_road(const kst::sync::ReceivedClip& clip, bool offer, std::string_view source);
  void offer_to_clipboard(const kst::sync::ReceivedClip& clip, std::string_view source);
  ApplyOutcome write_clipboard(std::string_view mime, ByteView payload, bool sensitive,
                               std::optional<std::uint32_t> expected_generation, bool single_attempt);
  void deferred_retry(bool captured);
  std::optional<std::filesystem::path> auto_save_received_file(const kst::sync::ReceivedClip& clip);
  void received_file_notify(ByteView payload, bool saved);
  void poll();
  // With polls in the background: asks the "sync-poll" thread for a fetch, and runs the poll over
  // a fetch it answered (then asks at once for what that poll still wanted).
  void poll_ask();
  void poll_fetched();
  // After a paced poll: whether the fetcher keeps its pace, and when the next poll is due.
  void poll_paced_next(bool revisits);
  // The poll thread keeps the pace (see SyncLoopEnv::poll_every).
  bool poll_paced() const { return fetcher_ && env_.wake && env_.poll_every.count() > 0; }
  void poll_pace(bool paused);
  void poll_outcome(Result<kst::sync::PollResult>& polled, std::chrono::steady_clock::time_point started);
  void poll_result_apply(kst::sync::PollResult& result);
  // With a mesh, the first kSecondCopyFetchesMax names of a poll's copies that failed to open are
  // asked of the peers; each answer comes back as a SecondCopyFetchedRequest.
  void second_copy_fetch(const std::vector<std::string>& names);
  void housekeeping();
  // A change on the location made without the engine lock: on the poll thread when there is one
  // (its failures reported by a later pass), else here. `replaces`: as `LocationJob`'s.
  void location_write(std::string what, std::function<Status(storage::SyncBackend&)> run, bool replaces = false);
  void location_failures_report();

  // Deletions and pins.
  void delete_clip_everywhere(const std::string& name);
  void delete_clip_this_device(const std::string& name);
  void pin_apply_local(const std::string& name, bool pinned);
  void pin_marker(const std::string& name, bool pinned);
  void limits_pass();

  void sync_report_error(std::string_view context, std::string_view error_text, ErrorKind kind = ErrorKind::kInternal);
  void status_set(std::string text, ErrorKind kind);
  void status_clear_if_stale();

  SyncLoopStart start_;
  SyncLoopEnv env_;
  std::shared_ptr<RecentHistory> recent_;
  std::optional<kst::history::HistoryStore> history_;
  // The withheld names of history.db: the history state's, or the loop's own when it has none.
  std::shared_ptr<kst::history::HistoryFileState> history_file_;
  std::unique_ptr<BackendWriter> writer_;
  std::unique_ptr<StoreFlusher> flusher_;
  std::shared_ptr<storage::SyncBackend> backend_;  // the real location, for the fetcher's snapshots
  std::unique_ptr<PollFetcher> fetcher_;           // none: polls run inside their pass
  std::optional<PublishJournal> journal_;          // none: the history lives in memory only
  bool publish_backlog_ = false;                   // the journal holds clips the writer's queue does not
  std::string device_id_;
  std::string transport_;
  bool writes_counted_ = true;  // a clip written to the location counts as usage under transport_
  std::optional<std::filesystem::path> clip_folder_;

  std::uint64_t tick_ = 0;
  std::optional<std::uint64_t> passed_tick_;  // the tick of the previous pass
  bool tick_pass_ = true;                     // this pass is its tick's first
  std::int64_t previous_wall_ms_ = 0;
  std::chrono::nanoseconds suspended_seen_{0};  // the sleep watch's, at the previous pass
  std::uint64_t resumes_seen_ = 0;
  bool poll_now_ = false;
  std::size_t history_limit_ = 0;
  bool sync_pins_ = false;
  bool merge_ = false;
  std::uint64_t media_budget_bytes_ = 0;
  std::uint64_t media_max_age_ms_ = 0;
  std::uint64_t text_max_age_ms_ = 0;
  std::uint64_t sensitive_ttl_ms_ = 0;

  kst::sync::ClipboardWatch watch_;
  kst::sync::ClipboardFingerprintCache fingerprint_cache_;
  std::optional<crypto::Bytes32> last_image_fingerprint_;
  // The generation an even tick found without text, image or files (nothing to mark processed).
  std::optional<std::uint32_t> looked_empty_generation_;
  // Content the previous loop had captured, for a clipboard that gives no generation.
  std::optional<crypto::Bytes32> carried_fingerprint_;
  std::optional<kst::sync::DeferredClip> deferred_;
  std::vector<clip::ClipboardFile> remembered_selection_;
  RepeatedLog capture_log_;
  // Content seen with a secret marker, so that it stays marked when offered again without it.
  MarkedContentMemory marked_;
  // The content of the last committed capture, which a keeper of a quitting owner's content
  // offers again: that offer is the same copy, not a new one.
  std::optional<crypto::Bytes32> last_captured_;
  // The text a file copy offered beside its list, as captured last: a compositor that keeps only
  // that text once the copying app quits offers the same copy again, not a text clip.
  std::optional<crypto::Bytes32> last_files_text_;
  // The newest clip this device captured, as history.db holds it at a start: until the first look
  // at the clipboard, which finds that same clip there after a restart, not a new copy.
  std::optional<NewestOwnClip> startup_own_clip_;
};

// Runs the loop on the "sync" thread: a pass every `tick` of the steady clock that has work (the
// loop's `ticks_to_next_due`), and one more at once whenever the clipboard or the request queue
// rings the loop's wake (paced by `WokenPassPace`). A woken pass after ticks passed over counts
// them first, so it is its tick's pass. The wake is hung on both for as long as the
// thread runs. Other producers reach the loop through the request queue, whose every post rings it.
class ClipboardSyncLoop final : public SyncLoopRunner {
 public:
  ClipboardSyncLoop(platform::ThreadLauncher& threads, SyncLoopEnv env, std::chrono::milliseconds tick = kLoopTick);
  Result<std::unique_ptr<platform::ThreadHandle>> spawn(SyncLoopStart start) override;

 private:
  platform::ThreadLauncher& threads_;
  SyncLoopEnv env_;
  std::chrono::milliseconds tick_;
};

}  // namespace kst::desktop::sync
