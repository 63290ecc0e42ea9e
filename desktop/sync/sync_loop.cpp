#include "desktop/sync/sync_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"
#include "core/base/utf8.hpp"
#include "core/clip/fingerprint.hpp"
#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/sync_method.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/retention.hpp"
#include "core/history/withheld_names.hpp"
#include "core/json/enum_word.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/backend_prune.hpp"
#include "core/sync/capture_rules.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/clip_validate.hpp"
#include "core/sync/pin_marker.hpp"
#include "core/sync/received_files.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "desktop/history/file_clip_commands.hpp"
#include "desktop/settings/ignore_patterns.hpp"
#include "desktop/sync/history_seed.hpp"
#include "desktop/usage/usage_recording.hpp"
#include "platform/clipboard_files.hpp"

namespace kst::desktop::sync {

namespace {

std::string loop_error_text(const Error& e) {
  if (const CoreError* ce = as_core_error(e)) return core_error_fmt(*ce);
  return e.to_string();
}

ErrorKind loop_error_kind(const Error& e) {
  if (const CoreError* ce = as_core_error(e)) return core_error_kind(*ce);
  return ErrorKind::kInternal;
}

std::string skip_debug_text(const kst::sync::ClipSkipReason& r) {
  using K = kst::sync::ClipSkipKind;
  switch (r.kind) {
    case K::kPaused:
      return "Paused";
    case K::kDuplicate:
      return "Duplicate";
    case K::kJustApplied:
      return "JustApplied";
    case K::kTextOnlyMode:
      return "TextOnlyMode";
    case K::kTooLarge:
      return fmt::format("TooLarge {{ size: {}, cap: {} }}", r.size, r.cap);
  }
  return "Paused";
}

std::string too_large_text(const kst::sync::ClipSkipReason& r) {
  return fmt::format("{} bytes exceeds the {} byte limit", r.size, r.cap);
}

}  // namespace

// ---- the loop ----

SyncLoop::SyncLoop(SyncLoopStart start, SyncLoopEnv env) : start_(std::move(start)), env_(std::move(env)) {
  // The clipboard writes call the pause between their attempts; the program gives none.
  if (!env_.pause) env_.pause = platform::clipboard_pause_sleep();
  recent_ = env_.recent ? env_.recent : std::make_shared<MemoryRecentHistory>();
  history_file_ =
      env_.history_shared ? env_.history_shared->history_file : std::make_shared<kst::history::HistoryFileState>();
  history_limit_ = start_.history_limit;
  sync_pins_ = start_.sync_pins;
  merge_ = start_.merge_progressive_selections;
  media_budget_bytes_ = start_.media_budget_bytes;
  media_max_age_ms_ = start_.media_max_age_ms;
  text_max_age_ms_ = start_.text_retention_ms;
  sensitive_ttl_ms_ = start_.sensitive_ttl_ms;
}

SyncLoop::~SyncLoop() { finish(); }

std::vector<std::vector<kst::mesh::MarkerEvent>> mesh_marker_lists(std::vector<kst::mesh::MarkerEvent> events) {
  std::vector<std::vector<kst::mesh::MarkerEvent>> lists;
  for (std::size_t i = 0; i < events.size(); i += kMeshMarkerListMax) {
    const auto first = events.begin() + static_cast<std::ptrdiff_t>(i);
    const auto last = events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), i + kMeshMarkerListMax));
    lists.emplace_back(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  return lists;
}

std::uint64_t SyncLoop::now_ms() const {
  const auto w = env_.clock.wall_ms();
  return w > 0 ? static_cast<std::uint64_t>(w) : 0;
}

bool SyncLoop::verbose() const { return env_.verbose && env_.verbose->load(); }

void SyncLoop::debug(std::string_view text) const {
  if (verbose()) log_line("debug: " + std::string(text));
}

void SyncLoop::note_generation(std::uint32_t g) {
  if (g == 0 || watch_.last_observed_generation == g) return;
  watch_.last_observed_generation = g;
  watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
}

void SyncLoop::status_set(std::string text, ErrorKind kind) {
  *start_.status->last_error.lock() = std::move(text);
  *start_.status->last_error_kind.lock() = kind;
  start_.status->last_error_ms.store(std::max<std::uint64_t>(now_ms(), 1));
}

void SyncLoop::status_clear_if_stale() {
  const std::uint64_t at = start_.status->last_error_ms.load();
  const std::uint64_t now = now_ms();
  if (at != 0 && (now > at ? now - at : 0) < kst::sync::kStatusErrorMinShowMs) return;
  // Each good poll comes here: clearing what is already clear would ring the status's bell.
  if (!start_.status->last_error.read()->has_value() && !start_.status->last_error_kind.read()->has_value()) return;
  *start_.status->last_error.lock() = std::nullopt;
  *start_.status->last_error_kind.lock() = std::nullopt;
  start_.status->last_error_ms.store(0);
}

void SyncLoop::sync_report_error(std::string_view context, std::string_view error_text, ErrorKind kind) {
  log_fmt("error: {}: {}", context, error_text);
  status_set(kst::sync::sync_error_user_text(context, error_text), kind);
}

void SyncLoop::start_up() {
  const auto t0 = env_.clock.monotonic();
  auto ms_since = [&](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.monotonic() - from).count();
  };
  start_.status->loop_started.store(false);

  // clipboard
  std::shared_ptr<storage::SyncBackend> backend;
  {
    std::lock_guard l(start_.engine->lock);
    device_id_ = start_.engine->engine.device_id;
    backend = start_.engine->engine.backend;
  }
  if (env_.history_db) {
    journal_.emplace(env_.history_db->parent_path() / "unpublished");
    publish_backlog_ = !journal_->names().empty();
  }
  BackendWriterEvents events;
  if (journal_) events.done = [journal = *journal_](std::string_view name) { journal.remove(name); };
  events.failed = [status = start_.status, &clock = env_.clock](std::string_view, const Error& e) {
    const std::string text = loop_error_text(e);  // the writer logs it
    *status->last_error.lock() = kst::sync::sync_error_user_text("publish clip", text);
    *status->last_error_kind.lock() = loop_error_kind(e);
    const auto w = clock.wall_ms();
    status->last_error_ms.store(w > 1 ? static_cast<std::uint64_t>(w) : 1);
  };
  events.recovered = [] { log_line("publish: the sync location takes clips again"); };
  events.set_aside = [problem = start_.recent_problem](std::string_view name, const Error& e) {
    if (problem)
      problem("publish clip", fmt::format("the sync location keeps refusing clip {} ({}); it is tried again at "
                                          "the next start or on Retry now",
                                          name, loop_error_text(e)));
  };
  writer_ = std::make_unique<BackendWriter>(backend, std::move(events));
  writer_start();
  const auto d_clipboard = ms_since(t0);

  // history db open
  auto t1 = env_.clock.monotonic();
  std::optional<std::string> history_problem;
  if (env_.history_db) {
    std::error_code ec;
    std::filesystem::create_directories(env_.history_db->parent_path(), ec);
    auto opened =
        kst::history::open_history_db(*env_.history_db, history_file_, kst::history::HistoryOpenRole::kSyncLoop);
    if (opened)
      history_.emplace(std::move(opened).value());
    else
      history_problem = opened.error().to_string();
  }
  if (start_.lan_flag) start_.lan_flag->store(start_.lan != nullptr);
  if (!history_) log_line("history db unavailable; falling back to in-memory only");
  // Which file, what is wrong with it, and the way out: a damaged file stays damaged until moved.
  if (history_problem)
    log_fmt(
        "error: the clip history file {} cannot be opened ({}); clips are kept in memory only until Kestralon "
        "quits. Quit Kestralon, move the file aside, and start Kestralon again to begin a new history.",
        env_.history_db->string(), *history_problem);
  const auto d_open = ms_since(t1);

  // history seed
  auto t2 = env_.clock.monotonic();
  // The mesh's marker table lives in memory only: without this, a sweep after a restart would
  // carry none of the markers made or learnt before it.
  if (history_ && start_.lan) {
    std::vector<kst::mesh::MarkerEvent> kept;
    for (auto& m : kst::history::marker_events_prune_and_list(*history_, now_ms()))
      kept.push_back({std::move(m.name), std::move(m.kind), m.ts_ms});
    start_.lan->seed_markers(std::move(kept));
  }
  if (history_) {
    crypto::VaultKeyring subkeys;
    {
      std::lock_guard l(start_.engine->lock);
      subkeys = format::clip_file_subkeys(start_.engine->engine.keys);
    }
    const NewestOwnClip own =
        recent_seed_from_history(*history_, history_limit_, subkeys, *recent_, history_limit_, device_id_);
    if (own.content || own.files) startup_own_clip_ = own;
  }
  const auto d_seed = ms_since(t2);

  // folder rebuild
  auto t3 = env_.clock.monotonic();
  std::vector<kst::sync::ReceivedClip> clips;
  std::vector<kst::sync::PinChange> pins;
  // The start-up poll meets a copy that does not open for the first time too: only now is it asked
  // of the peers (a later poll counts its second failure and asks nobody).
  std::vector<std::string> second_copies;
  {
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    engine.sync_pins = sync_pins_;
    if (auto rebuilt = kst::sync::sync_folder_rebuild(engine); rebuilt) {
      for (auto& r : rebuilt.value())
        clips.push_back(
            kst::sync::ReceivedClip{r.name, std::move(r.clip.header), std::move(r.clip.payload), std::move(r.sealed)});
    }
    if (auto polled = kst::sync::sync_backend_poll(engine, env_.clock); polled) {
      for (auto& c : polled.value().clips) clips.push_back(std::move(c));
      pins = std::move(polled.value().pin_changes);
      second_copies = std::move(polled.value().second_copy_wanted);
    }
    // A kill between a clip's store and its history commit: the history takes it now.
    if (history_) {
      std::set<std::string, std::less<>> found;
      for (const auto& c : clips) found.insert(c.name);
      auto lacking = kst::sync::sync_store_clips_history_lacks(engine, [&](std::string_view name) {
        return found.contains(name) || history_file_->withheld.is_withheld(name) ||
               kst::history::history_has_clip(*history_, name);
      });
      if (!lacking.empty())
        log_fmt("sync: {} clip(s) of the clip store were missing from the history; added", lacking.size());
      for (auto& r : lacking)
        clips.push_back(
            kst::sync::ReceivedClip{r.name, std::move(r.clip.header), std::move(r.clip.payload), std::move(r.sealed)});
    }
  }
  second_copy_fetch(second_copies);
  std::stable_sort(clips.begin(), clips.end(),
                   [](const auto& a, const auto& b) { return a.header.created_at < b.header.created_at; });
  for (const auto& c : clips) {
    if (history_)
      kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(c.header.created_at), c.sealed,
                                        c.header.sensitive, false);
    recent_->push(
        RecentClip{c.name, c.header.device_id, c.header.content_type, c.header.created_at,
                   kst::sync::clip_summary_label(c.header.content_type, c.payload), true, std::nullopt, false},
        c.payload, history_limit_);
  }
  for (const auto& p : pins) {
    pin_apply_local(p.name, p.pinned);
    if (history_)
      kst::history::marker_events_record(*history_, p.name, kst::history::pin_marker_kind(p.pinned), now_ms());
  }
  const auto d_rebuild = ms_since(t3);

  // transport
  auto t4 = env_.clock.monotonic();
  const std::uint32_t g = env_.clipboard.sequence();
  if (g != 0) watch_.last_observed_generation = g;
  watch_.last_change_ms = now_ms();
  capture_carry_take(g);
  startup_offer_followed(clips);
  {
    std::lock_guard l(start_.engine->lock);
    if (const auto* folder = start_.engine->engine.backend->folder()) {
      clip_folder_ = folder->clips;
    }
  }
  transport_ = std::string(format::sync_method_word(backend->kind()));
  backend_ = backend;
  if (env_.poll_in_background) {
    fetcher_ = std::make_unique<PollFetcher>(backend, [wake = env_.wake] {
      if (wake) wake->ring();
    });
    if (auto started = fetcher_->start(env_.threads); !started) {
      log_fmt("error: could not start the poll thread ({}); polls run on the sync thread", started.error().to_string());
      fetcher_.reset();
    }
  }
  {
    std::unique_lock l(start_.engine->lock);
    const bool paused = start_.engine->engine.limits.paused;
    l.unlock();
    poll_pace(paused);
  }
  const auto d_transport = ms_since(t4);

  log_fmt(
      "startup phases (ms): clipboard {}, history db open {}, history seed {}, folder rebuild {} ({} clips), "
      "transport {}, total {}",
      d_clipboard, d_open, d_seed, d_rebuild, clips.size(), d_transport, ms_since(t0));
  start_.status->loop_started.store(true);
  if (env_.history_shared) env_.history_shared->loop_ready.store(true);
  log_fmt("sync loop started, device {}", device_id_);
  debug(fmt::format("sync loop: transport={}, tick={} ms, poll every {} ticks, history limit {}", transport_,
                    kLoopTick.count(), kPollEveryTicks, history_limit_));
  previous_wall_ms_ = env_.clock.wall_ms();
  if (env_.sleep) {
    suspended_seen_ = env_.sleep->suspended();
    resumes_seen_ = env_.sleep->resumes();
  }
}

bool SyncLoop::resumed_since_last_pass() {
  if (!env_.sleep) return false;
  const auto suspended = env_.sleep->suspended();
  const std::uint64_t resumes = env_.sleep->resumes();
  const bool resumed = resumes != resumes_seen_ || suspended - suspended_seen_ >= kResumeSuspendedMin;
  suspended_seen_ = suspended;
  resumes_seen_ = resumes;
  return resumed;
}

bool SyncLoop::pass() {
  tick_pass_ = passed_tick_ != tick_;
  passed_tick_ = tick_;
  // The computer slept since the previous pass: what was deferred is stale, and the location may
  // have moved on, so poll at once. The system tells it (the loop idles for minutes between
  // passes, so a long gap alone is no sign of a sleep).
  const std::int64_t w = env_.clock.wall_ms();
  const std::int64_t gap_ms = w - previous_wall_ms_;
  previous_wall_ms_ = w;
  if (resumed_since_last_pass()) {
    log_fmt(
        "resume detected: {} s of wall clock passed since the previous tick (suspend, hibernate, or severe "
        "starvation); self-healing",
        std::max<std::int64_t>(gap_ms, 0) / 1000);
    if (deferred_) {
      log_fmt("dropped a deferred {} clip ({} bytes) as stale across the resume", deferred_->mime,
              deferred_->payload.size());
      deferred_.reset();
    }
    status_clear_if_stale();
    poll_now_ = true;
    // The peers may have moved on too, and the mesh's dial back-offs ran on while it slept.
    if (start_.lan) {
      log_line("resume: nudging the LAN mesh to sync now");
      debug("mesh: sync_now requested after a resume");
      start_.lan->request_sync();
    }
  } else {
    poll_now_ = false;
  }

  // Another program took the clipboard since the last tick.
  if (const std::uint32_t g = env_.clipboard.sequence(); g != 0 && watch_.last_observed_generation != g) {
    note_generation(g);
    log_fmt("clipboard ownership changed outside the sync loop: generation=Some({})", g);
  }

  // Requests first, so a stop or a change of settings is seen before the next capture.
  while (auto request = start_.requests->try_receive())
    if (!handle(*request)) return false;
  if (start_.requests->closed()) return false;

  const bool captured = capture();
  deferred_retry(captured);
  poll_fetched();
  location_failures_report();

  // The location is polled every few ticks, at once after a resume or when the user asked.
  const bool retry_now = start_.status->poll_now.exchange(false);
  if (retry_now) debug("poll: woken by an explicit Retry now");
  // The clips the location refused by name are tried again when the user asks.
  if (retry_now && writer_ && writer_->release_set_aside() > 0) publish_backlog_ = journal_.has_value();
  if (poll_now_ || retry_now || (tick_pass_ && tick_ % kPollEveryTicks == 0 && !poll_paced())) {
    publish_pending();
    poll();
  }

  if (tick_pass_ && tick_ % kHousekeepingEveryTicks == kHousekeepingEveryTicks - 1) housekeeping();

  // When the next poll is due, for the status record (a paced poll sets it with each answer).
  if (!poll_paced())
    start_.status->next_poll_at_ms.store(now_ms() + (kPollEveryTicks - 1 - tick_ % kPollEveryTicks) * 500);
  return true;
}

std::uint64_t SyncLoop::ticks_to_next_due() {
  if (!env_.wake || deferred_ || !remembered_selection_.empty()) return 1;
  // Without change counts each tick reads the clipboard; an unread change (an image or a file list
  // seen on an odd tick) waits for the next even one. A clipboard found empty on an even tick is
  // read again on the poll ticks, as every pass that finds it unprocessed does.
  const std::uint32_t g = env_.clipboard.sequence();
  if (g == 0 || (watch_.last_processed_generation != g && looked_empty_generation_ != g)) return 1;
  const std::uint64_t to_poll =
      poll_paced() ? std::numeric_limits<std::uint64_t>::max() : kPollEveryTicks - tick_ % kPollEveryTicks;
  const std::uint64_t housekeeping_at = kHousekeepingEveryTicks - 1;
  const std::uint64_t in_period = tick_ % kHousekeepingEveryTicks;
  const std::uint64_t to_housekeeping =
      in_period < housekeeping_at ? housekeeping_at - in_period : kHousekeepingEveryTicks - in_period + housekeeping_at;
  return std::min(to_poll, to_housekeeping);
}

void SyncLoop::capture_carry_take(std::uint32_t g) {
  auto slot = start_.status->capture_carry.lock();
  const std::optional<CaptureCarry> carry = std::exchange(*slot, std::nullopt);
  if (!carry) return;
  // The loop before this one in the same process knew what it had looked at: that holds.
  startup_own_clip_.reset();
  if (g != 0 && carry->processed_generation == g) {
    watch_.last_processed_generation = g;
    if (carry->content_fingerprint) {
      fingerprint_cache_.generation = g;
      fingerprint_cache_.fingerprint = *carry->content_fingerprint;
      fingerprint_cache_.last_content_fingerprint = carry->content_fingerprint;
    }
  } else if (g == 0) {
    carried_fingerprint_ = carry->content_fingerprint;
  }
}

void SyncLoop::startup_offer_followed(const std::vector<kst::sync::ReceivedClip>& found) {
  const std::uint64_t after = start_.offer_found_after_ms;
  if (after == 0) return;
  // `found` is oldest first: the newest text or image newer than the last change the stopped
  // loop knew is the one it would have put on the clipboard.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->header.created_at <= after) return;
    if (it->header.content_type != format::kMimeText && it->header.content_type != format::kMimePng) continue;
    const std::uint64_t started_ms = watch_.last_change_ms;
    watch_.last_change_ms = after;
    offer_to_clipboard(*it, "folder");
    // From here on the loop judges clips as any loop that has just started does.
    watch_.last_change_ms = std::max(watch_.last_change_ms, started_ms);
    return;
  }
}

void SyncLoop::capture_carry_store() {
  CaptureCarry carry{watch_.last_processed_generation, fingerprint_cache_.last_content_fingerprint};
  if (!carry.processed_generation && !carry.content_fingerprint) return;
  *start_.status->capture_carry.lock() = carry;
}

void SyncLoop::finish() {
  if (writer_) capture_carry_store();  // only a loop that started has anything to hand on
  fetcher_.reset();
  deferred_.reset();
  remembered_selection_.clear();
  history_.reset();
  if (writer_) writer_->close();
  writer_.reset();
}

// ---- requests ----

bool SyncLoop::handle(LoopRequest& request) {
  return std::visit(
      [&](auto& r) -> bool {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, settings::SyncLoopRequest>) {
          if (std::holds_alternative<settings::ShutdownRequest>(r)) {
            log_line("sync loop shutting down");
            return false;
          }
          // The history's clearing, as the confirmed dialog asks it through the engine's requests.
          if (std::holds_alternative<settings::ClearRemoteHistoryRequest>(r))
            clear_remote_history();
          else if (std::holds_alternative<settings::ClearLocalHistoryRequest>(r))
            clear_this_device();
          else
            handle_settings(r);
        } else if constexpr (std::is_same_v<T, PollNowRequest>) {
          poll_now_ = true;
        } else if constexpr (std::is_same_v<T, ClearRemoteHistoryRequest>) {
          clear_remote_history();
        } else if constexpr (std::is_same_v<T, ClearThisDeviceRequest>) {
          clear_this_device();
        } else if constexpr (std::is_same_v<T, ActivateClipboardRequest>) {
          activate_clipboard(r);
        } else if constexpr (std::is_same_v<T, LanClipReceivedRequest>) {
          lan_clip(r);
        } else if constexpr (std::is_same_v<T, SecondCopyFetchedRequest>) {
          second_copy(r);
        } else if constexpr (std::is_same_v<T, LanMarkersRequest>) {
          lan_markers(r);
        } else if constexpr (std::is_same_v<T, SendFileRequest>) {
          send_file(r);
        } else if constexpr (std::is_same_v<T, FileSelectionRequest>) {
          file_selection(r);
        } else if constexpr (std::is_same_v<T, WebCaptureRequest>) {
          web_capture(r);
        } else if constexpr (std::is_same_v<T, DeleteEverywhereRequest>) {
          delete_clip_everywhere(r.name);
        } else if constexpr (std::is_same_v<T, DeleteOnThisDeviceRequest>) {
          delete_clip_this_device(r.name);
          log_line("deleted clip on this device only");
        } else if constexpr (std::is_same_v<T, DeleteBatchRequest>) {
          delete_batch(r);
        } else if constexpr (std::is_same_v<T, SetPinnedRequest>) {
          set_pinned(r);
        }
        return true;
      },
      request);
}

void SyncLoop::handle_settings(settings::SyncLoopRequest& request) {
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        auto& engine = start_.engine->engine;
        if constexpr (std::is_same_v<T, settings::PausedRequest>) {
          std::lock_guard l(start_.engine->lock);
          engine.limits.paused = r.paused;
          log_fmt("paused = {}", r.paused);
          poll_pace(r.paused);
        } else if constexpr (std::is_same_v<T, settings::TextOnlyRequest>) {
          std::lock_guard l(start_.engine->lock);
          engine.limits.text_only = r.text_only;
          log_fmt("text_only = {}", r.text_only);
        } else if constexpr (std::is_same_v<T, settings::SyncPinsRequest>) {
          {
            std::lock_guard l(start_.engine->lock);
            engine.sync_pins = r.enabled;
          }
          sync_pins_ = r.enabled;
          log_fmt("sync_pins = {}", r.enabled);
        } else if constexpr (std::is_same_v<T, settings::MergeProgressiveRequest>) {
          merge_ = r.enabled;
          log_fmt("merge_progressive_selections = {}", r.enabled);
        } else if constexpr (std::is_same_v<T, settings::LimitsRequest>) {
          {
            std::lock_guard l(start_.engine->lock);
            engine.limits.max_clip_bytes = r.max_clip_bytes;
            engine.limits.history_limit = r.history_limit;
          }
          history_limit_ = r.history_limit;
          log_fmt("limits: max_clip_bytes={} history_limit={}", r.max_clip_bytes, r.history_limit);
        } else if constexpr (std::is_same_v<T, settings::MediaBoundsRequest>) {
          media_budget_bytes_ = r.budget_bytes;
          media_max_age_ms_ = r.max_age_ms;
          log_fmt("media bounds: budget_bytes={} max_age_ms={}", r.budget_bytes, r.max_age_ms);
        } else if constexpr (std::is_same_v<T, settings::RetentionRequest>) {
          text_max_age_ms_ = r.text_max_age_ms;
          sensitive_ttl_ms_ = r.sensitive_ttl_ms;
          log_fmt("retention: text_max_age_ms={} sensitive_ttl_ms={}", r.text_max_age_ms, r.sensitive_ttl_ms);
        }
      },
      request);
}

void SyncLoop::clear_remote_history() {
  std::vector<std::string> local_only;
  std::vector<std::string> shared;
  if (history_) {
    for (auto& n : kst::history::history_clip_names(*history_))
      (history_file_->withheld.is_withheld(n) ? local_only : shared).push_back(std::move(n));
    kst::history::history_clear_all(*history_);
    for (const auto& n : local_only)
      kst::history::marker_events_record(*history_, n, kst::history::kMarkerLocalDel, now_ms());
    kst::history::marker_events_cap_kind(*history_);
  }
  Result<std::uint64_t> cleared = std::uint64_t{0};
  {
    std::lock_guard l(start_.engine->lock);
    cleared = kst::sync::sync_backend_clear_remote(start_.engine->engine);
  }
  if (cleared) {
    log_fmt("cleared {} remote clips", cleared.value());
  } else {
    sync_report_error("clear remote history", loop_error_text(cleared.error()));
  }
  if (history_) {
    std::vector<kst::mesh::MarkerEvent> events;
    const std::uint64_t ts = now_ms();
    for (const auto& n : shared)
      if (kst::history::marker_events_record(*history_, n, kst::history::kMarkerDel, ts))
        events.push_back({n, std::string(kst::history::kMarkerDel), ts});
    const std::size_t count = events.size();
    publish_deletions(std::move(events));
    log_fmt("recorded {} del marker(s) for the clear", count);
  }
  recent_->clear();
}

void SyncLoop::clear_this_device() {
  if (history_) {
    const auto names = kst::history::history_clip_names(*history_);
    std::size_t failed = 0;
    {
      std::lock_guard l(start_.engine->lock);
      for (const auto& n : names)
        if (!kst::sync::sync_forget_clips(start_.engine->engine, {n}, false)) ++failed;
    }
    if (failed > 0) log_fmt("error: {} clip(s) could not be tombstoned locally", failed);
    for (const auto& n : names)
      kst::history::marker_events_record(*history_, n, kst::history::kMarkerLocalDel, now_ms());
    kst::history::marker_events_cap_kind(*history_);
    kst::history::marker_events_deleted_names(*history_);
    kst::history::history_clear_all(*history_);
  }
  recent_->clear();
  log_line("cleared this device's clip history");
}

void SyncLoop::activate_clipboard(ActivateClipboardRequest& r) {
  if (env_.clock.monotonic() >= r.deadline) {
    log_line("skipped a clipboard copy request that had already timed out");
    return;
  }
  const auto out = write_clipboard(r.mime, r.payload, false, std::nullopt, false);
  if (out.kind == ApplyOutcomeKind::kApplied) {
    apply_outcome_record(watch_, fingerprint_cache_, out.generation, r.mime, r.payload);
    watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
    deferred_.reset();
    r.reply(ActivationReply{});
    return;
  }
  if (out.kind == ApplyOutcomeKind::kBusy) {
    r.reply(ActivationReply{kst::sync::sync_error_user_text("write to the clipboard", kst::sync::kClipboardHeldText)});
    return;
  }
  auto text = *start_.status->last_error.read();
  r.reply(ActivationReply{text ? *text : std::string(kst::sync::kClipboardRejectedText)});
}

void SyncLoop::lan_clip(LanClipReceivedRequest& r) {
  // After the clip's sealed bytes, its opened payload and what the clipboard write decoded.
  const GiveBackAtEnd give_back(r.sealed.size());
  const Bytes sealed = std::move(r.sealed);
  // A clip the store holds but the history lacks (a kill between the two) is taken again.
  const bool in_history = !history_ || kst::history::history_has_clip(*history_, r.name);
  Result<kst::sync::UnsettledClip> v = kst::sync::UnsettledClip{};
  {
    std::lock_guard l(start_.engine->lock);
    v = kst::sync::pushed_clip_validate(start_.engine->engine, r.name, sealed, in_history);
  }
  if (!v) {
    log_fmt("error: lan clip {} not saved: {}", r.name, loop_error_text(v.error()));
    return;
  }
  // The clipboard before the disk: the store's entry is written (a killed program loses nothing)
  // and the peer that pushed it keeps it until a catch-up says this store has it, so the store's
  // flush and the location's copy (a flushed file of its own) wait until the user has the clip.
  if (v->clip) received_road(*v->clip, true, "lan");
  if (v->settle) {
    Status st;
    {
      std::lock_guard l(start_.engine->lock);
      st = kst::sync::received_clip_settle(start_.engine->engine, r.name, sealed);
    }
    if (!st) log_fmt("error: lan clip {} not flushed: {}", r.name, loop_error_text(st.error()));
  }
  // After the clipboard has it: the usage count is a commit of its own database, flushed.
  if (v->clip) count_usage("lan", "in", sealed.size());
}

void SyncLoop::count_usage(std::string_view transport, std::string_view direction, std::uint64_t bytes) {
  if (env_.usage) usage::usage_record(*env_.usage, "clipboard", transport, direction, bytes, now_ms() / 1000);
}

void SyncLoop::second_copy(SecondCopyFetchedRequest& r) {
  if (!r.sealed) {
    {
      std::lock_guard l(start_.engine->lock);
      kst::sync::second_copy_give_up(start_.engine->engine, r.name);
    }
    log_fmt("no peer had a second copy of {}", r.name);
    return;
  }
  Result<std::optional<kst::sync::ReceivedClip>> v = std::optional<kst::sync::ReceivedClip>{};
  {
    std::lock_guard l(start_.engine->lock);
    v = kst::sync::second_copy_validate(start_.engine->engine, r.name, *r.sealed);
  }
  if (!v) {
    log_fmt("second copy of {} also failed to decrypt", r.name);
    return;
  }
  if (!v.value()) return;
  log_fmt("sync: second copy of {} fetched from a peer", r.name);
  received_road(*v.value(), true, "second_copy");
}

void SyncLoop::lan_markers(LanMarkersRequest& r) {
  if (!history_) return;
  for (const auto& m : r.markers) {
    if (!kst::history::marker_events_record(*history_, m.name, m.kind, m.ts)) continue;
    // The record refused every word that names no kind, so this reads.
    const auto kind = json::enum_from_word<kst::history::MarkerKind>(m.kind);
    if (!kind) continue;
    if (*kind == kst::history::MarkerKind::kPin || *kind == kst::history::MarkerKind::kUnpin) {
      if (!sync_pins_) continue;
      pin_marker(m.name, *kind == kst::history::MarkerKind::kPin);
      pin_apply_local(m.name, *kind == kst::history::MarkerKind::kPin);
    } else if (*kind == kst::history::MarkerKind::kDel) {
      crypto::VaultKeyring keys;
      Status st;
      {
        std::lock_guard l(start_.engine->lock);
        st = kst::sync::sync_delete_marker_apply(start_.engine->engine, m.name);
        keys = start_.engine->engine.keys;
      }
      if (!st) log_fmt("error: apply lan marker delete {}: {}", m.name, loop_error_text(st.error()));
      location_write("apply lan marker delete", [keys = std::move(keys), name = m.name](storage::SyncBackend& b) {
        return kst::sync::sync_delete_marker_write(b, keys, name);
      });
      kst::history::history_delete_clip(*history_, m.name);
      recent_->remove({m.name});
    }
  }
}

void SyncLoop::sync_publish_clip(const std::string& name, const Bytes& sealed, bool local_only) {
  if (local_only) {
    log_fmt("kept clip {} on this device only (sensitive)", name);
    return;
  }
  // The LAN road first: the peers get the clip at once, the location when its writer gets to it.
  if (start_.lan) start_.lan->publish_clip(name, sealed);
  debug(fmt::format("publish clip {}: {} bytes, mesh={}", name, sealed.size(), start_.lan != nullptr));
  if (journal_) {
    if (Status st = journal_->add(name); !st) log_fmt("error: publish clip {}: {}", name, loop_error_text(st.error()));
  }
  if (writer_ && start_.usage_counted) count_usage(transport_, "out", sealed.size());
  if (writer_ && writer_->try_push(BackendWriteItem{name, sealed})) return;
  // The journal keeps it; the next poll tick queues it once the writer has room.
  publish_backlog_ = journal_.has_value();
  debug(fmt::format("publish clip {}: backend writer queue full or not running", name));
}

bool SyncLoop::writer_start() {
  if (!writer_ || writer_->running()) return writer_ != nullptr;
  if (Status st = writer_->start(env_.threads); !st) {
    sync_report_error("start the backend writer", loop_error_text(st.error()));
    return false;
  }
  return true;
}

void SyncLoop::publish_pending() {
  if (!writer_start() || !publish_backlog_ || !journal_ || !history_) return;
  publish_backlog_ = false;
  for (const auto& name : journal_->names()) {
    if (writer_->holds(name)) continue;
    auto raw = kst::history::history_clip_raw(*history_, name);
    if (!raw) {
      publish_backlog_ = true;
      return;
    }
    if (!raw.value()) {  // deleted since it was captured
      journal_->remove(name);
      continue;
    }
    if (!writer_->try_push(BackendWriteItem{name, std::move(*raw.value())})) {
      publish_backlog_ = true;
      return;
    }
  }
}

void SyncLoop::send_file(SendFileRequest& r) {
  const Bytes payload = format::file_payload_encode(r.file_name, "application/octet-stream", r.bytes);
  Result<kst::sync::CommitOutcome> out = kst::sync::CommitOutcome{kst::sync::ClipSkipReason{}};
  {
    std::lock_guard l(start_.engine->lock);
    out = kst::sync::sync_commit_captured_clip(start_.engine->engine, format::kMimeFileClip, payload, now_ms(), {},
                                               env_.clock);
  }
  if (!out) return sync_report_error("send file", loop_error_text(out.error()));
  if (auto* skip = std::get_if<kst::sync::ClipSkipReason>(&out.value()))
    return sync_report_error("file not sent", skip_debug_text(*skip));
  auto& c = std::get<kst::sync::CommittedClip>(out.value());
  log_line("captured file clip");
  sync_publish_clip(c.name, c.sealed, false);
  if (history_)
    kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(now_ms()), c.sealed, false, false);
  recent_->push(RecentClip{c.name, device_id_, std::string(format::kMimeFileClip), now_ms(),
                           kst::sync::clip_summary_label(format::kMimeFileClip, payload), true, std::nullopt, false},
                payload, history_limit_);
}

void SyncLoop::file_selection(FileSelectionRequest& r) {
  if (r.files.empty()) return;
  std::vector<format::PayloadFile> files;
  for (const auto& f : r.files) files.push_back(format::PayloadFile{f.name, f.mime, f.bytes});
  const Bytes payload = format::files_payload_encode(files);
  Result<kst::sync::CommitOutcome> out = kst::sync::CommitOutcome{kst::sync::ClipSkipReason{}};
  {
    std::lock_guard l(start_.engine->lock);
    out = kst::sync::sync_commit_captured_clip(start_.engine->engine, format::kMimeFilesClip, payload, now_ms(), {},
                                               env_.clock);
  }
  if (!out) return sync_report_error("capture file selection", loop_error_text(out.error()));
  if (auto* skip = std::get_if<kst::sync::ClipSkipReason>(&out.value())) {
    if (skip->kind == kst::sync::ClipSkipKind::kTooLarge)
      sync_report_error("file selection skipped", too_large_text(*skip));
    return;
  }
  auto& c = std::get<kst::sync::CommittedClip>(out.value());
  log_fmt("captured file selection clip {} ({} files, {} bytes)", c.name, r.files.size(), c.sealed.size());
  sync_publish_clip(c.name, c.sealed, false);
  if (history_) {
    kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(now_ms()), c.sealed, false, false);
    limits_pass();
  }
  recent_->push(RecentClip{c.name, device_id_, std::string(format::kMimeFilesClip), now_ms(),
                           kst::sync::clip_summary_label(format::kMimeFilesClip, payload), true, std::nullopt, false},
                payload, history_limit_);
}

void SyncLoop::web_capture(WebCaptureRequest& r) {
  auto out = commit_clip(r.mime, r.payload, now_ms(), false, false, merge_);
  if (!out) return r.reply(WebCaptureReply{{}, false, loop_error_text(out.error())});
  if (auto* c = std::get_if<kst::sync::CommittedClip>(&out.value())) {
    log_fmt("web: captured {} clip {}", r.mime, c->name);
    const std::string name = c->name;
    // A text or picture sent from a browser is there to be pasted here: it goes on the clipboard
    // as the program's own write, so the loop does not take it for a new clip.
    if (r.mime == format::kMimeText || r.mime == format::kMimePng) {
      const auto put = write_clipboard(r.mime, r.payload, false, std::nullopt, false);
      if (put.kind == ApplyOutcomeKind::kApplied) {
        apply_outcome_record(watch_, fingerprint_cache_, put.generation, r.mime, r.payload);
        watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
        deferred_.reset();
      }
    }
    return r.reply(WebCaptureReply{name, false, std::nullopt});
  }
  const auto& skip = std::get<kst::sync::ClipSkipReason>(out.value());
  using K = kst::sync::ClipSkipKind;
  if (skip.kind == K::kDuplicate || skip.kind == K::kJustApplied) {
    if (auto name = recent_->name_for_content(r.mime, crypto::core_sha256(r.payload)))
      return r.reply(WebCaptureReply{*name, true, std::nullopt});
    return r.reply(WebCaptureReply{{}, false, std::string("duplicate")});
  }
  if (skip.kind == K::kTooLarge) return r.reply(WebCaptureReply{{}, false, too_large_text(skip)});
  r.reply(WebCaptureReply{{}, false, skip_debug_text(skip)});
}

void SyncLoop::delete_batch(DeleteBatchRequest& r) {
  const std::uint64_t n = r.names.size();
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> last_error;
  std::vector<std::string> handled;
  std::vector<kst::mesh::MarkerEvent> events;  // the deletions the peers learn of
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string& name = r.names[k - 1];
    if (!r.everywhere || history_file_->withheld.is_withheld(name)) {
      Status st;
      {
        std::lock_guard l(start_.engine->lock);
        st = kst::sync::sync_forget_clips(start_.engine->engine, {name}, false);
      }
      if (!st) {
        if (r.everywhere)
          log_line("error: 1 clip could not be tombstoned locally");
        else
          ++failed;
      }
      if (history_) {
        kst::history::history_delete_clip(*history_, name);
        kst::history::marker_events_record(*history_, name, kst::history::kMarkerLocalDel, now_ms());
        kst::history::marker_events_cap_kind(*history_);
      }
      ++deleted;
    } else {
      // The location's half without the lock, here: the batch counts what failed.
      std::shared_ptr<storage::SyncBackend> backend;
      crypto::VaultKeyring keys;
      {
        std::lock_guard l(start_.engine->lock);
        backend = start_.engine->engine.backend;
        keys = start_.engine->engine.keys;
      }
      Status st = kst::sync::sync_delete_marker_write(*backend, keys, name);
      if (st) {
        std::lock_guard l(start_.engine->lock);
        st = kst::sync::sync_delete_marker_apply(start_.engine->engine, name);
      }
      if (st) {
        ++deleted;
      } else {
        ++failed;
        last_error = loop_error_text(st.error());
      }
      if (history_) {
        kst::history::history_delete_clip(*history_, name);
        const std::uint64_t ts = now_ms();
        if (kst::history::marker_events_record(*history_, name, kst::history::kMarkerDel, ts))
          events.push_back({name, std::string(kst::history::kMarkerDel), ts});
      }
    }
    handled.push_back(name);
    if (k % kBatchProgressEvery == 0 && r.reply) r.reply(BatchDeleteMessage{false, k, n});
  }
  recent_->remove(handled);
  publish_deletions(std::move(events));
  if (r.everywhere) {
    log_fmt("deleted {} clip(s) in one batch, {} failed", deleted, failed);
    if (last_error) {
      log_fmt("error: {}: {}", "delete clip", *last_error);
      status_set(kst::sync::sync_error_user_text("delete clip", *last_error), ErrorKind::kInternal);
    }
    if (r.reply) r.reply(BatchDeleteMessage{true, deleted, failed});
  } else {
    log_fmt("deleted {} clip(s) on this device only", n);
    if (failed > 0) log_fmt("error: {} clip(s) could not be tombstoned locally", failed);
    if (r.reply) r.reply(BatchDeleteMessage{true, n, 0});
  }
}

void SyncLoop::set_pinned(SetPinnedRequest& r) {
  pin_apply_local(r.name, r.pinned);
  log_fmt("clip pinned = {}", r.pinned);
  if (!history_file_->withheld.is_withheld(r.name)) pin_marker(r.name, r.pinned);
  if (!sync_pins_) return;
  const std::uint64_t ts = now_ms();
  if (history_) kst::history::marker_events_record(*history_, r.name, kst::history::pin_marker_kind(r.pinned), ts);
  if (start_.lan && !history_file_->withheld.is_withheld(r.name))
    start_.lan->publish_marker({r.name, std::string(kst::history::pin_marker_kind(r.pinned)), ts});
}

// ---- deletions and pins ----

void SyncLoop::delete_clip_everywhere(const std::string& name) {
  // A clip that never left this device, or one already deleted, has nothing to tell the others.
  if (history_file_->withheld.is_withheld(name)) return delete_clip_this_device(name);
  crypto::VaultKeyring keys;
  Status st;
  {
    std::lock_guard l(start_.engine->lock);
    st = kst::sync::sync_delete_marker_apply(start_.engine->engine, name);
    keys = start_.engine->engine.keys;
  }
  if (st)
    log_line("deleted clip");
  else
    sync_report_error("delete clip", loop_error_text(st.error()));
  location_write("delete clip", [keys = std::move(keys), name](storage::SyncBackend& b) {
    return kst::sync::sync_delete_marker_write(b, keys, name);
  });
  const std::uint64_t ts = now_ms();
  if (history_) {
    kst::history::history_delete_clip(*history_, name);
    kst::history::marker_events_record(*history_, name, kst::history::kMarkerDel, ts);
  }
  // The peers' histories follow now; those away are owed it in the mesh's ledger.
  if (start_.lan) start_.lan->publish_marker({name, std::string(kst::history::kMarkerDel), ts});
  recent_->remove({name});
}

void SyncLoop::publish_deletions(std::vector<kst::mesh::MarkerEvent> events) {
  if (!start_.lan || events.empty()) return;
  // Recorded by the mesh and owed to the peers away; the sync after them carries them to the
  // peers present (the sweep's marker pages and owed deletions), not one push per clip.
  for (auto& list : mesh_marker_lists(std::move(events))) start_.lan->publish_markers(std::move(list));
  start_.lan->request_sync();
}

void SyncLoop::delete_clip_this_device(const std::string& name) {
  Status st;
  {
    std::lock_guard l(start_.engine->lock);
    st = kst::sync::sync_forget_clips(start_.engine->engine, {name}, false);
  }
  if (!st) log_line("error: 1 clip could not be tombstoned locally");
  if (history_) {
    kst::history::history_delete_clip(*history_, name);
    kst::history::marker_events_record(*history_, name, kst::history::kMarkerLocalDel, now_ms());
    kst::history::marker_events_cap_kind(*history_);
  }
  recent_->remove({name});
}

void SyncLoop::pin_apply_local(const std::string& name, bool pinned) {
  {
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    if (engine.clip_store && store::clip_store_find(*engine.clip_store, name))
      (void)store::clip_store_set_pinned(*engine.clip_store, name, pinned);
  }
  if (history_) kst::history::history_set_pinned(*history_, name, pinned);
  recent_->set_pinned(name, pinned);
}

void SyncLoop::pin_marker(const std::string& name, bool pinned) {
  std::optional<kst::sync::PinMarkerChange> change;
  {
    std::lock_guard l(start_.engine->lock);
    change = kst::sync::sync_backend_pin_marker(start_.engine->engine, name, pinned);
  }
  if (!change) return;
  if (!change->store) log_line("error: sync pin failed");
  location_write("sync pin", std::move(change->marker));
}

void SyncLoop::location_write(std::string what, std::function<Status(storage::SyncBackend&)> run, bool replaces) {
  if (fetcher_) return fetcher_->defer(LocationJob{std::move(what), std::move(run), replaces});
  std::shared_ptr<storage::SyncBackend> backend;
  {
    std::lock_guard l(start_.engine->lock);
    backend = start_.engine->engine.backend;
  }
  if (!backend) return;
  if (Status st = run(*backend); !st) sync_report_error(what, loop_error_text(st.error()), loop_error_kind(st.error()));
}

void SyncLoop::location_failures_report() {
  if (!fetcher_) return;
  for (auto& [what, e] : fetcher_->take_failures()) sync_report_error(what, loop_error_text(e), loop_error_kind(e));
}

void SyncLoop::limits_pass() {
  if (!history_) return;
  const kst::history::HistoryLimits limits{history_limit_,   media_budget_bytes_, media_max_age_ms_,
                                           text_max_age_ms_, sensitive_ttl_ms_,   now_ms()};
  auto out = kst::history::history_enforce_limits(*history_, limits);
  if (!out.removed.empty()) recent_->remove(out.removed);
}

// ---- capture ----

Result<kst::sync::CommitOutcome> SyncLoop::commit_clip(std::string_view mime, ByteView payload,
                                                       std::uint64_t created_ms, bool sensitive, bool local_only,
                                                       bool merge) {
  std::optional<kst::sync::PreviousCapture> previous;
  if (merge && format::clip_content_is_text(format::clip_content_kind(mime))) previous = recent_->newest();
  Result<kst::sync::CommitOutcome> out = kst::sync::CommitOutcome{kst::sync::ClipSkipReason{}};
  {
    std::lock_guard l(start_.engine->lock);
    out = kst::sync::sync_commit_captured_clip(start_.engine->engine, mime, payload, created_ms,
                                               kst::sync::CaptureFlags{false, sensitive, local_only}, env_.clock);
  }
  if (!out) return out;
  auto* c = std::get_if<kst::sync::CommittedClip>(&out.value());
  if (!c) return out;
  sync_publish_clip(c->name, c->sealed, local_only);
  if (history_) {
    kst::history::history_insert_clip(*history_, c->name, static_cast<std::int64_t>(created_ms), c->sealed, sensitive,
                                      local_only);
    limits_pass();
  }
  recent_->push(RecentClip{c->name, device_id_, std::string(mime), created_ms,
                           kst::sync::clip_summary_label(mime, payload), true, std::nullopt, false},
                payload, history_limit_);
  if (previous && !previous->name.empty() && previous->name != c->name && previous->time_ms <= created_ms &&
      created_ms - previous->time_ms <= kst::sync::kProgressiveWindowMs) {
    std::string previous_text;
    if (history_) {
      auto raw = kst::history::history_clip_raw(*history_, previous->name);
      if (raw && raw.value()) {
        std::lock_guard l(start_.engine->lock);
        auto opened = format::clip_file_open(start_.engine->engine.keys, *raw.value());
        if (opened) previous_text.assign(opened.value().payload.begin(), opened.value().payload.end());
      }
    }
    const std::string new_text(payload.begin(), payload.end());
    if (kst::sync::progressive_selection_extends(*previous, previous_text, device_id_, mime, new_text, created_ms)) {
      log_line("merging a progressive selection: deleting the superseded clip");
      delete_clip_everywhere(previous->name);
    }
  }
  return out;
}

// The program's own copy counts as content the engine just applied: the commit declines it as such.
std::optional<crypto::Bytes32> SyncLoop::own_copy_suppress() {
  if (!env_.own_copy) return std::nullopt;
  const std::optional<std::string> own = general::own_copy_take(*env_.own_copy);
  if (!own) return std::nullopt;
  if (verbose()) log_fmt("clipboard: suppressing capture of an app-initiated copy ({} bytes)", own->size());
  const auto digest = crypto::core_sha256(ByteView(reinterpret_cast<const std::uint8_t*>(own->data()), own->size()));
  std::lock_guard l(start_.engine->lock);
  start_.engine->engine.last_applied = {digest, now_ms()};
  return digest;
}

void SyncLoop::capture_mark_processed(std::uint32_t g) {
  watch_.last_processed_generation = g == 0 ? std::nullopt : std::optional<std::uint32_t>(g);
}

void SyncLoop::capture_forget_fingerprint() {
  fingerprint_cache_.generation.reset();
  fingerprint_cache_.last_content_fingerprint.reset();
}

bool SyncLoop::capture() {
  // A large clip captured: after its pixels, its encoding and its sealed forms.
  GiveBackAtEnd give_back;
  const std::optional<crypto::Bytes32> own_copy = own_copy_suppress();
  const std::uint32_t g = env_.clipboard.sequence();
  note_generation(g);
  const bool changed = g == 0 || !watch_.last_processed_generation || *watch_.last_processed_generation != g;
  if (!changed) {
    if (!remembered_selection_.empty()) {
      remembered_selection_.clear();
      start_.status->file_selection.lock()->clear();
      if (env_.history_shared) env_.history_shared->clipboard_files.lock()->clear();
    }
    return false;
  }
  // Images and file lists are read on every other tick only; a woken pass reads them too when the
  // clipboard counts its changes (so this is new content), never on one that does not.
  const bool even = tick_ % 2 == 0 && (tick_pass_ || g != 0);
  const CaptureRead read = capture_read(g, even);
  if (read.same_image) return false;
  if (read.mime.empty()) {
    if (!even) return false;
    startup_own_clip_.reset();  // looked, and found no copy of that clip
    capture_forget_fingerprint();
    capture_file_selection();
    if (remembered_selection_.empty()) looked_empty_generation_ = g;
    return !remembered_selection_.empty();
  }
  if (capture_is_last_run_copy(read)) {
    capture_mark_processed(g);
    return false;
  }
  if ((last_captured_ || last_files_text_) && env_.clipboard.kept_after_owner_quit()) {
    const auto fp = clip::clip_content_fingerprint(read.mime, read.bytes);
    if (fp && (fp == last_captured_ || fp == last_files_text_)) {
      log_line(fp == last_captured_
                   ? "clipboard: the copy just captured is offered again after its owner quit; it is the same clip"
                   : "clipboard: the file copy just captured is offered again as text after its owner quit; it is "
                     "the same copy");
      capture_mark_processed(g);
      return false;
    }
  }
  const CaptureDecision decision = capture_decide(capture_facts(read.mime, read.bytes));
  switch (decision.verdict) {
    case CaptureVerdict::kSkipSensitive:
      log_line("skipped sensitive clip (marked concealed/transient)");
      capture_skip(g, even);
      return false;
    case CaptureVerdict::kSkipIgnored:
      log_line("skipped clip matching an ignore pattern");
      capture_skip(g, even);
      return false;
    case CaptureVerdict::kCommit:
      break;
  }
  if (decision.sensitive)
    log_fmt(
        "capturing a sensitive clip (mode {})",
        json::enum_word(decision.local_only ? settings::SensitiveMode::kLocalOnly : settings::SensitiveMode::kSync));
  const bool captured = capture_commit(g, even, own_copy, read, decision);
  if (captured) give_back.held(read.bytes.size());
  return captured;
}

namespace {

// The files a text names, one a line (file URIs, or absolute paths as a file manager's plain text
// gives them), as the digests `files_fingerprint` takes; none when a line names no readable file
// of at most `max_bytes` (0: no limit).
std::optional<std::vector<FileDigest>> files_named_by(std::string_view text, std::uint64_t max_bytes) {
  std::vector<std::string> paths = clip::uri_list_decode(text, "");
  if (paths.empty()) {
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = std::min(text.find('\n', at), text.size());
      std::string line(text.substr(at, end - at));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) {
        if (!clip::file_path_is_absolute(line)) return std::nullopt;
        paths.push_back(std::move(line));
      }
      at = end + 1;
    }
  }
  if (paths.empty()) return std::nullopt;
  std::vector<FileDigest> out;
  for (const auto& path : paths) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || (max_bytes != 0 && size > max_bytes)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    out.push_back({std::filesystem::path(path).filename().string(), crypto::core_sha256(bytes)});
  }
  return out;
}

}  // namespace

bool SyncLoop::capture_is_last_run_copy(const CaptureRead& read) {
  if (!startup_own_clip_) return false;
  // Only the first look after the start: a copy made later of the same content is a new clip.
  const NewestOwnClip own = *std::exchange(startup_own_clip_, std::nullopt);
  const auto fp = clip::clip_content_fingerprint(read.mime, read.bytes);
  if (fp && fp == own.content) {
    log_line("clipboard: the clipboard still holds the copy captured before the program started; it is the same clip");
    last_captured_ = fp;
    return true;
  }
  // A copy of files that the compositor keeps as the text of their paths alone.
  if (!own.files || read.mime != format::kMimeText) return false;
  std::uint64_t max_bytes = 0;
  {
    std::lock_guard l(start_.engine->lock);
    max_bytes = start_.engine->engine.limits.max_clip_bytes;
  }
  const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  const auto files = files_named_by(text, max_bytes);
  if (!files || files_fingerprint(*files) != *own.files) return false;
  log_line(
      "clipboard: the clipboard still holds, as text, the file copy captured before the program started; it is the "
      "same copy");
  last_files_text_ = fp;
  return true;
}

SyncLoop::CaptureRead SyncLoop::capture_read(std::uint32_t g, bool even) {
  CaptureRead out;
  // A file manager's copy offers the paths as text too: it is a copy of files.
  if (env_.clipboard.offers_file_list()) return out;
  if (auto text = env_.clipboard.read_text(); text && !text.value().empty()) {
    out.mime = format::kMimeText;
    out.bytes.assign(text.value().begin(), text.value().end());
    return out;
  }
  bool text_only = false;
  {
    std::lock_guard l(start_.engine->lock);
    text_only = start_.engine->engine.limits.text_only;
  }
  if (!even || text_only) return out;
  auto img = env_.clipboard.read_image();
  if (!img) return out;
  const auto f = kst::sync::image_capture_fingerprint(img.value().width, img.value().height, img.value().pixels);
  if (last_image_fingerprint_ == f && g == 0) {
    out.same_image = true;
    return out;
  }
  last_image_fingerprint_ = f;
  auto png = clip::png_encode(img.value());
  if (!png) {
    sync_report_error("encode image", png.error().to_string());
    return out;
  }
  out.mime = format::kMimePng;
  out.bytes = std::move(png).value();
  return out;
}

CaptureFacts SyncLoop::capture_facts(std::string_view mime, ByteView bytes) {
  CaptureFacts facts;
  facts.sensitive_marker = env_.clipboard.has_sensitive_marker();
  const auto now = env_.clock.monotonic();
  if (facts.sensitive_marker) {
    marked_.remember(mime, bytes, now);
  } else if (marked_.recalls(mime, bytes, now)) {
    log_line("clipboard: content marked secret when it was copied is offered again without the mark");
    facts.sensitive_marker = true;
  }
  if (env_.live) facts.sensitive_mode = env_.live->sensitive_mode.load();
  if (mime == format::kMimeText && env_.live) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto patterns = env_.live->ignore_patterns.lock();
    facts.ignored = capture_text_ignored(text, *patterns);
  }
  return facts;
}

void SyncLoop::capture_skip(std::uint32_t g, bool even) {
  capture_forget_fingerprint();
  capture_mark_processed(g);
  if (even) capture_file_selection();
}

bool SyncLoop::capture_commit(std::uint32_t g, bool even, const std::optional<crypto::Bytes32>& own_copy,
                              const CaptureRead& read, const CaptureDecision& decision) {
  const std::string& mime = read.mime;
  const Bytes& bytes = read.bytes;
  if (env_.clipboard.sequence() != g) {  // changed while read: the new content comes next pass
    if (even) capture_file_selection();
    return false;
  }
  if (auto fp = clip::clip_content_fingerprint(mime, bytes)) {
    fingerprint_cache_.generation = g == 0 ? std::nullopt : std::optional<std::uint32_t>(g);
    fingerprint_cache_.fingerprint = *fp;
    fingerprint_cache_.last_content_fingerprint = fp;
    // Without generations, the content the previous loop had captured is still the same content.
    if (g == 0 && carried_fingerprint_) {
      if (*carried_fingerprint_ == *fp) return false;
      carried_fingerprint_.reset();
    }
  }
  if (g != 0) {  // a new generation is new content, even when it repeats earlier content
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    // Only this pass's own copy keeps the memory that declines it; the user copying that text
    // later is the user's clip.
    const bool own_copy_text = own_copy && mime == format::kMimeText && *own_copy == crypto::core_sha256(bytes);
    if (!own_copy_text) {
      engine.last_applied = {};
      engine.last_committed = {};
    }
  }
  const auto t0 = env_.clock.monotonic();
  auto out = commit_clip(mime, bytes, now_ms(), decision.sensitive, decision.local_only, merge_);
  bool captured = false;
  if (out) {
    if (env_.clipboard.sequence() == g) {
      capture_mark_processed(g);
      fingerprint_cache_.last_content_fingerprint =
          fingerprint_cache_.generation ? std::optional(fingerprint_cache_.fingerprint) : std::nullopt;
    }
    capture_log_.clear();
    if (auto* c = std::get_if<kst::sync::CommittedClip>(&out.value())) {
      captured = true;
      last_captured_ = clip::clip_content_fingerprint(mime, bytes);
      watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
      log_fmt("captured {} clip {} (local commit {} ms)", mime, c->name,
              std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.monotonic() - t0).count());
    } else if (const auto& skip = std::get<kst::sync::ClipSkipReason>(out.value());
               skip.kind == kst::sync::ClipSkipKind::kTooLarge) {
      sync_report_error("clip skipped", too_large_text(skip));
    }
  } else {
    const std::string text = loop_error_text(out.error());
    capture_log_.note("error: capture: " + text, env_.clock.monotonic());
    status_set(kst::sync::sync_error_user_text("capture", text), ErrorKind::kInternal);
  }
  remembered_selection_.clear();
  start_.status->file_selection.lock()->clear();
  return captured;
}

void SyncLoop::capture_file_selection() {
  auto files = kst::sync::file_selection_drop_materialized(platform::clipboard_read_file_list(env_.clipboard),
                                                           env_.materialized_dir);
  if (files == remembered_selection_) return;
  remembered_selection_ = files;
  if (!files.empty()) {
    auto text = env_.clipboard.read_text();
    last_files_text_ = text && !text.value().empty()
                           ? clip::clip_content_fingerprint(
                                 format::kMimeText, ByteView(reinterpret_cast<const std::uint8_t*>(text.value().data()),
                                                             text.value().size()))
                           : std::nullopt;
  }
  *start_.status->file_selection.lock() = files;
  if (env_.history_shared) *env_.history_shared->clipboard_files.lock() = files;
  if (files.empty()) return;
  std::uint64_t max_clip_bytes = 0;
  {
    std::lock_guard l(start_.engine->lock);
    max_clip_bytes = start_.engine->engine.limits.max_clip_bytes;
  }
  // The same bands as the file prompt's: small selections go by themselves, larger ones wait until
  // the user approves them in the prompt, the rest are refused with the reason.
  const history::FileClipTotals t = history::file_clip_totals(files, max_clip_bytes);
  switch (t.band) {
    case history::FileBand::kUnsafeNames:
      return sync_report_error("file selection not synced", history::file_clip_unportable_names_message(t.unsafe));
    case history::FileBand::kTooLarge:
      // Not a sync failure: the Clipboard tab's band already tells the user, in their words, why
      // the selection stays here and what to do. The log keeps the figures.
      log_fmt(
          "file selection too large to sync automatically: {} bytes exceeds the {} byte cap; use File Send "
          "instead",
          t.total, t.hard_bytes);
      return;
    case history::FileBand::kApproval:
      log_fmt("file selection ({} bytes) needs approval to sync automatically", t.total);
      return;
    case history::FileBand::kAuto:
      break;
  }
  FileSelectionRequest request;
  for (const auto& f : files) {
    std::ifstream in(f.path, std::ios::binary);
    if (!in) continue;  // gone since it was copied: the rest still travel
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    request.files.push_back(
        SelectedFile{f.name, std::string(format::mime_type_for_file_name(f.name)), std::move(bytes)});
  }
  file_selection(request);
}

// ---- received clips ----

ApplyOutcome SyncLoop::write_clipboard(std::string_view mime, ByteView payload, bool sensitive,
                                       std::optional<std::uint32_t> expected_generation, bool single_attempt) {
  const ApplyEnv env{env_.clipboard,
                     env_.clock,
                     env_.materialized_dir,
                     env_.pause,
                     [this](std::string_view context, std::string_view text) { sync_report_error(context, text); },
                     [this] { status_clear_if_stale(); },
                     &start_.engine->lock};
  return apply_received_clip(env, start_.engine->engine, last_image_fingerprint_, mime, payload, sensitive,
                             expected_generation, single_attempt);
}

void SyncLoop::offer_to_clipboard(const kst::sync::ReceivedClip& clip, std::string_view source) {
  const auto& mime = clip.header.content_type;
  // Files stay in the history; the user copies or saves them from there.
  if (mime != format::kMimeText && mime != format::kMimePng) return;
  PlatformClipboardProbe probe(env_.clipboard);
  const auto decision = kst::sync::clipboard_apply_decision(
      watch_, fingerprint_cache_, deferred_, probe,
      kst::sync::ReceivedForDecision{mime, clip.payload, clip.header.created_at, clip.header.device_id, source},
      now_ms());
  if (!decision.apply) return;
  deferred_.reset();
  const auto out = write_clipboard(mime, clip.payload, clip.header.sensitive, watch_.last_observed_generation, false);
  if (out.kind == ApplyOutcomeKind::kBusy)
    kst::sync::defer_received_clip(deferred_, mime, clip.payload, clip.header.sensitive, env_.clipboard.sequence(),
                                   env_.clock.monotonic());
  else if (out.kind == ApplyOutcomeKind::kApplied)
    apply_outcome_record(watch_, fingerprint_cache_, out.generation, mime, clip.payload);
}

void SyncLoop::deferred_retry(bool captured) {
  if (!deferred_) return;
  kst::sync::DeferredClip d = std::move(*deferred_);
  deferred_.reset();
  if (kst::sync::deferred_clipboard_changed(d, captured, env_.clipboard.sequence())) {
    log_fmt("dropped a deferred {} clip ({} bytes): the clipboard changed under it", d.mime, d.payload.size());
    return;
  }
  const auto out = write_clipboard(d.mime, d.payload, d.sensitive, d.generation, true);
  switch (out.kind) {
    case ApplyOutcomeKind::kBusy:
      if (kst::sync::deferred_clip_expired(d, env_.clock.monotonic())) {
        sync_report_error("write to the clipboard", kst::sync::kClipboardHeldText);
      } else {
        deferred_ = std::move(d);
      }
      return;
    case ApplyOutcomeKind::kFailed:
      return;
    case ApplyOutcomeKind::kApplied:
      apply_outcome_record(watch_, fingerprint_cache_, out.generation, d.mime, d.payload);
      log_line("clipboard freed up; deferred clip applied");
      return;
  }
}

std::optional<std::filesystem::path> SyncLoop::auto_save_received_file(const kst::sync::ReceivedClip& clip) {
  if (clip.header.content_type != format::kMimeFileClip || !start_.status->auto_save_received.load()) return {};
  if (!env_.live) return {};
  std::optional<std::filesystem::path> folder;
  {
    auto l = env_.live->save_dir.lock();
    if (l.was_poisoned() || !*l) return {};
    folder = **l;
  }
  auto saved = kst::sync::save_received_clip_file(*folder, clip.payload);
  if (!saved) {
    sync_report_error("auto-save file", saved.error().message());
    return {};
  }
  status_clear_if_stale();
  const std::string name = utf8::lossy(saved.value().filename().string());
  log_line("auto-saved received file");
  if (!name.empty() && env_.arrivals)
    general::recent_received_push(*env_.arrivals, general::ArrivedFile{name, saved.value().string()});
  return saved.value();
}

void SyncLoop::received_file_notify(ByteView payload, bool saved) {
  if (!start_.notifier || (env_.live && !env_.live->notifications.load())) return;
  auto file = format::file_payload_decode(payload);
  const std::string name = file ? file.value().meta.name : std::string("a file");
  if (saved)
    start_.notifier("Kestralon - file saved", fmt::format("Saved {}", name));
  else
    start_.notifier("Kestralon - file received", fmt::format("{} is ready. Open Kestralon to accept it.", name));
}

void SyncLoop::received_road(const kst::sync::ReceivedClip& c, bool offer, std::string_view source) {
  recent_->received_clip();
  // The clipboard before the history's commit, which the user does not wait for; a pushed clip's
  // sender also starts its catch-up as soon as this device has taken the clip, and that exchange
  // writes the peer's vector into history.db at about the time of the commit.
  if (offer) offer_to_clipboard(c, source);
  if (history_)
    kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(c.header.created_at), c.sealed,
                                      c.header.sensitive, false);
  const bool single_file = c.header.content_type == format::kMimeFileClip;
  const auto saved = auto_save_received_file(c);
  if (single_file) received_file_notify(c.payload, saved.has_value());
  std::optional<std::string> saved_text;
  if (saved) {
    saved_text = saved->string();
    if (history_) kst::history::history_set_saved_path(*history_, c.name, *saved_text);
  }
  recent_->push(RecentClip{c.name, c.header.device_id, c.header.content_type, c.header.created_at,
                           kst::sync::clip_summary_label(c.header.content_type, c.payload),
                           !single_file || saved.has_value(), saved_text, false},
                c.payload, history_limit_);
}

void SyncLoop::poll() {
  if (fetcher_) return poll_ask();
  const auto t0 = env_.clock.monotonic();
  Result<kst::sync::PollResult> polled = kst::sync::PollResult{};
  {
    std::lock_guard l(start_.engine->lock);
    polled = kst::sync::sync_backend_poll(start_.engine->engine, env_.clock);
  }
  poll_outcome(polled, t0);
}

void SyncLoop::poll_ask() {
  {
    std::lock_guard l(start_.engine->lock);
    if (start_.engine->engine.limits.paused) return;
  }
  // A fetch still under way answers this tick's poll as well.
  if (fetcher_->busy()) return;
  fetcher_->ask(PollFetchRequest{});
}

void SyncLoop::poll_pace(bool paused) {
  if (!poll_paced()) return;
  fetcher_->pace(paused ? std::chrono::milliseconds(0) : env_.poll_every);
  if (paused) start_.status->next_poll_at_ms.store(0);  // none comes until the resume
}

void SyncLoop::poll_fetched() {
  if (!fetcher_) return;
  std::optional<PollFetch> fetch = fetcher_->take();
  if (!fetch) return;
  if (poll_paced()) publish_pending();  // as before an asked poll
  const auto t0 = env_.clock.monotonic();
  if (fetch->unchanged) {
    bool revisits = false;
    {
      std::lock_guard l(start_.engine->lock);
      revisits = kst::sync::sync_poll_revisits(start_.engine->engine);
    }
    // The folder is as the last poll saw it: a poll over it would find nothing new.
    if (!revisits) {
      Result<kst::sync::PollResult> nothing = kst::sync::PollResult{};
      poll_outcome(nothing, t0);
      return poll_paced_next(false);
    }
    fetcher_->fill_unchanged(*fetch);
  }
  auto snapshot = std::make_shared<PollSnapshot>(std::move(*fetch), backend_);
  Result<kst::sync::PollResult> polled = kst::sync::PollResult{};
  bool revisits = false;
  {
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    // The poll reads the location through the engine's backend: for this once, the fetch.
    std::shared_ptr<storage::SyncBackend> real = std::exchange(engine.backend, snapshot);
    polled = kst::sync::sync_backend_poll(engine, env_.clock);
    engine.backend = std::move(real);
    revisits = kst::sync::sync_poll_revisits(engine);
  }
  poll_outcome(polled, t0);
  if (PollFetchRequest next = snapshot->follow_up(); next.list || next.own_watermark) fetcher_->ask(std::move(next));
  poll_paced_next(revisits);
}

void SyncLoop::poll_paced_next(bool revisits) {
  if (!poll_paced()) return;
  fetcher_->revisit(revisits);
  {
    // A listing that was under way when the user paused: no poll follows it until the resume.
    std::lock_guard l(start_.engine->lock);
    if (start_.engine->engine.limits.paused) return start_.status->next_poll_at_ms.store(0);
  }
  // A watched folder with nothing to look at again is listed next after its long interval.
  const auto next = fetcher_->next_listing_in().value_or(env_.poll_every);
  start_.status->next_poll_at_ms.store(now_ms() + static_cast<std::uint64_t>(next.count()));
}

void SyncLoop::poll_outcome(Result<kst::sync::PollResult>& polled, std::chrono::steady_clock::time_point t0) {
  debug(fmt::format("poll: backend answered in {} ms (ok={})",
                    std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.monotonic() - t0).count(),
                    static_cast<bool>(polled)));
  if (polled) {
    // A location that answers while it refuses a clip refuses that clip's name.
    if (writer_) writer_->location_answered();
    poll_result_apply(polled.value());
    engine_status_synced(*start_.status, now_ms());
    status_clear_if_stale();
    return;
  }
  const CoreError* ce = as_core_error(polled.error());
  const std::string text = loop_error_text(polled.error());
  if (ce && io_error_is_transient(*ce)) {
    log_fmt("poll: transient cloud provider error: {}", text);
    debug(fmt::format("poll: transient error kind={}", error_kind_debug(core_error_kind(*ce))));
    status_set(kst::sync::sync_poll_transient_text(text), ErrorKind::kNetwork);
    return;
  }
  if (start_.status->sync_ok.exchange(false)) start_.status->changes->ring();
  log_fmt("error: poll: {}", text);
  debug(fmt::format("poll failed: kind={} retryable={}", error_kind_debug(loop_error_kind(polled.error())),
                    ce && core_error_is_transient(*ce)));
  status_set(kst::sync::sync_error_user_text("poll", text), loop_error_kind(polled.error()));
}

void SyncLoop::poll_result_apply(kst::sync::PollResult& r) {
  debug(fmt::format("poll: {} new clip(s), {} deletion(s), {} pin change(s)", r.clips.size(), r.deletions.size(),
                    r.pin_changes.size()));
  if (r.given_up != 0) log_fmt("sync: gave up on {} file(s) that never materialized", r.given_up);
  if (start_.recent_problem)
    for (const auto& line : r.given_up_lines) start_.recent_problem("sync", line);
  for (std::size_t i = 0; i < r.clips.size(); ++i) {
    const auto& c = r.clips[i];
    log_fmt("received clip {} ({} bytes, {})", c.name, c.payload.size(), c.header.content_type);
    received_road(c, i + 1 == r.clips.size(), "folder");
  }
  for (const auto& [name, why] : r.skipped_files) log_fmt("error: sync: skipped {}: {}", name, why);
  for (const auto& [name, why] : r.unopened_files) log_fmt("error: sync: could not open {}: {}", name, why);
  for (const auto& name : r.ignored_markers) debug(fmt::format("ignored marker {}: not authenticated", name));
  if (r.newer_key_epoch != 0 && start_.key_rotated) start_.key_rotated(r.newer_key_epoch, watch_.last_change_ms);
  for (const auto& name : r.deletions) {
    if (history_) {
      // A pin on this device outweighs a marker from the location.
      if (auto row = kst::history::history_visible_clip(*history_, name, kst::history::ClipAudience::kThisDevice);
          row && row->pinned) {
        log_fmt("kept pinned clip {}: a deletion marker does not remove a clip pinned here", name);
        continue;
      }
      kst::history::history_delete_clip(*history_, name);
      kst::history::marker_events_record(*history_, name, kst::history::kMarkerDel, now_ms());
    }
    recent_->remove({name});
  }
  for (const auto& p : r.pin_changes) {
    pin_apply_local(p.name, p.pinned);
    log_fmt("remote clip pinned = {}", p.pinned);
    if (history_)
      kst::history::marker_events_record(*history_, p.name, kst::history::pin_marker_kind(p.pinned), now_ms());
  }
  second_copy_fetch(r.second_copy_wanted);
}

void SyncLoop::second_copy_fetch(const std::vector<std::string>& names) {
  if (!start_.lan) return;
  for (std::size_t i = 0; i < names.size() && i < kSecondCopyFetchesMax; ++i) {
    std::weak_ptr<SyncRequestQueue> requests = start_.requests;
    start_.lan->fetch_clip_copy(names[i], [requests, name = names[i]](std::optional<Bytes> sealed) {
      // A loop that ended meanwhile never takes the answer.
      if (auto q = requests.lock()) (void)q->post_request(SecondCopyFetchedRequest{name, std::move(sealed)});
    });
  }
}

namespace {

// A prune whose network work runs without the engine lock: the listing first, then the decision
// under the lock over that listing (its deletions only noted), then the deletions.
template <class T>
Result<T> prune_without_lock(EngineHandle& handle, storage::SyncBackend& backend,
                             const std::function<Result<T>(kst::sync::SyncEngine&)>& prune) {
  PollFetch listed;
  listed.listing = backend.list_entries();
  if (!listed.listing) return std::move(listed.listing).error();
  // The prune only lists and deletes: the stand-in needs no backend behind it.
  auto noted = std::make_shared<PollSnapshot>(std::move(listed), nullptr);
  Result<T> decided = T{};
  {
    std::lock_guard l(handle.lock);
    std::shared_ptr<storage::SyncBackend> real = std::exchange(handle.engine.backend, noted);
    decided = prune(handle.engine);
    handle.engine.backend = std::move(real);
  }
  for (const auto& name : noted->take_deletions()) {
    Status st = backend.delete_clip(name);
    const CoreError* ce = st ? nullptr : as_core_error(st.error());
    if (!st && !(ce && ce->code == CoreErrorCode::kNotFound)) return std::move(st).error();
  }
  return decided;
}

}  // namespace

void SyncLoop::housekeeping() {
  limits_pass();
  if (start_.prune_context) {
    // Read before the engine lock is taken: the members' saved vectors, each one seen lately.
    kst::sync::PruneInput input;
    input.now_ms = now_ms();
    input.peers = prune_peer_state_load(start_.prune_peers, input.now_ms);
    input.clip_folder = clip_folder_;
    location_write(
        "prune",
        [engine = start_.engine, input](storage::SyncBackend& b) -> Status {
          KST_TRY(auto p, prune_without_lock<kst::sync::PruneReport>(*engine, b, [&](kst::sync::SyncEngine& e) {
                    return kst::sync::sync_backend_prune(e, input);
                  }));
          if (p.removed || p.kept_for_members || p.over_budget_unheld || p.over_budget_held)
            log_fmt(
                "prune: {} own clip(s) removed, {} kept for {} member(s) still missing them; over budget: {} "
                "unheld and {} held removed",
                p.removed, p.kept_for_members, input.peers.size(), p.over_budget_unheld, p.over_budget_held);
          return {};
        },
        true);
    return;
  }
  location_write(
      "prune",
      [engine = start_.engine, verbose = env_.verbose](storage::SyncBackend& b) -> Status {
        KST_TRY(auto n, prune_without_lock<std::uint64_t>(*engine, b, kst::sync::sync_backend_prune_own_old));
        if (n > 0)
          log_fmt("pruned {} old own clips", n);
        else if (verbose && verbose->load())
          log_line("prune: nothing to remove on the backend");
        return {};
      },
      true);
}

// ---- runner ----

ClipboardSyncLoop::ClipboardSyncLoop(platform::ThreadLauncher& threads, SyncLoopEnv env, std::chrono::milliseconds tick)
    : threads_(threads), env_(std::move(env)), tick_(tick) {}

Result<std::unique_ptr<platform::ThreadHandle>> ClipboardSyncLoop::spawn(SyncLoopStart start) {
  auto wake = std::make_shared<platform::ChangeWake>();
  auto requests = start.requests;
  SyncLoopEnv env = env_;
  env.poll_in_background = true;
  env.wake = wake;
  env.poll_every = tick_ * static_cast<std::int64_t>(kPollEveryTicks);
  // A resume the system announces runs a pass at once.
  if (env.sleep) env.sleep->set_resume_wake(wake);
  auto sleep = env.sleep;
  auto status = start.status;
  auto loop = std::make_shared<SyncLoop>(std::move(start), std::move(env));
  platform::Clipboard& clipboard = env_.clipboard;
  const auto tick = tick_;
  return threads_.start(platform::ThreadSpec{"sync", 0}, [loop, wake, requests, status, sleep, &clipboard, tick] {
    using SteadyClock = std::chrono::steady_clock;
    clipboard.set_change_wake(wake);
    requests->set_wake(wake);
    *status->loop_wake.lock() = wake;
    loop->start_up();
    auto tick_start = SteadyClock::now();
    WokenPassPace pace{tick_start};
    while (loop->pass()) {
      const std::uint64_t ahead = loop->ticks_to_next_due();
      const auto due = tick_start + static_cast<std::int64_t>(ahead) * tick;
      if (wake->wait_until(due)) {
        // A ring past the burst waits for its place in the pace (a ring meanwhile is kept for after it).
        if (const auto at = pace.admit(SteadyClock::now()); at > SteadyClock::now())
          std::this_thread::sleep_until(std::min(due, at));
        const auto now = SteadyClock::now();
        if (now < due) {
          const auto passed = static_cast<std::uint64_t>((now - tick_start) / tick);
          tick_start += static_cast<std::int64_t>(passed) * tick;
          if (passed > 0) loop->after_sleep(passed);
          continue;
        }
      }
      // Ticks keep their pace; after a stall (or a suspend) the next one is a whole tick away.
      const auto now = SteadyClock::now();
      tick_start = now - due >= tick ? now : due;
      loop->after_sleep(ahead);
    }
    if (auto held = status->loop_wake.lock(); *held == wake) *held = nullptr;  // a later loop may hold it now
    requests->set_wake(nullptr);
    clipboard.set_change_wake(nullptr);
    if (sleep) sleep->set_resume_wake(nullptr);
    loop->finish();
  });
}

}  // namespace kst::desktop::sync
