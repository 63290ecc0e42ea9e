// The start of the loop, in the phases its "startup phases" line times, and what a loop hands on to
// the next one in the same process.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "core/base/log.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/sync_method.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/withheld_names.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/sync/history_seed.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

namespace {

std::chrono::milliseconds::rep startup_ms_since(const Clock& clock, std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - from).count();
}

}  // namespace

void SyncLoop::start_up() {
  const auto t0 = env_.clock.monotonic();
  start_.status->loop_started.store(false);
  const std::shared_ptr<storage::SyncBackend> backend = start_up_clipboard();
  const auto d_clipboard = startup_ms_since(env_.clock, t0);

  auto t = env_.clock.monotonic();
  start_up_history_open();
  const auto d_open = startup_ms_since(env_.clock, t);

  t = env_.clock.monotonic();
  start_up_history_seed();
  const auto d_seed = startup_ms_since(env_.clock, t);

  t = env_.clock.monotonic();
  const std::vector<kst::sync::ReceivedClip> clips = start_up_folder_rebuild();
  const auto d_rebuild = startup_ms_since(env_.clock, t);

  t = env_.clock.monotonic();
  start_up_transport(backend, clips);
  const auto d_transport = startup_ms_since(env_.clock, t);

  log_fmt(
      "startup phases (ms): clipboard {}, history db open {}, history seed {}, folder rebuild {} ({} clips), "
      "transport {}, total {}",
      d_clipboard, d_open, d_seed, d_rebuild, clips.size(), d_transport, startup_ms_since(env_.clock, t0));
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

std::shared_ptr<storage::SyncBackend> SyncLoop::start_up_clipboard() {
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
  return backend;
}

void SyncLoop::start_up_history_open() {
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
}

void SyncLoop::start_up_history_seed() {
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
}

std::vector<kst::sync::ReceivedClip> SyncLoop::start_up_folder_rebuild() {
  StartupFound out = start_up_find();
  auto& clips = out.clips;
  // The start-up poll meets a copy that does not open for the first time too: only now is it asked
  // of the peers (a later poll counts its second failure and asks nobody).
  second_copy_fetch(out.second_copies);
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
  for (const auto& p : out.pins) {
    pin_apply_local(p.name, p.pinned);
    if (history_)
      kst::history::marker_events_record(*history_, p.name, kst::history::pin_marker_kind(p.pinned), now_ms());
  }
  return std::move(clips);
}

SyncLoop::StartupFound SyncLoop::start_up_find() {
  StartupFound out;
  std::lock_guard l(start_.engine->lock);
  auto& engine = start_.engine->engine;
  engine.sync_pins = sync_pins_;
  if (auto rebuilt = kst::sync::sync_folder_rebuild(engine); rebuilt) {
    for (auto& r : rebuilt.value())
      out.clips.push_back(
          kst::sync::ReceivedClip{r.name, std::move(r.clip.header), std::move(r.clip.payload), std::move(r.sealed)});
  }
  if (auto polled = kst::sync::sync_backend_poll(engine, env_.clock); polled) {
    for (auto& c : polled.value().clips) out.clips.push_back(std::move(c));
    out.pins = std::move(polled.value().pin_changes);
    out.second_copies = std::move(polled.value().second_copy_wanted);
  }
  // A kill between a clip's store and its history commit: the history takes it now.
  if (history_) {
    std::set<std::string, std::less<>> found;
    for (const auto& c : out.clips) found.insert(c.name);
    auto lacking = kst::sync::sync_store_clips_history_lacks(engine, [&](std::string_view name) {
      return found.contains(name) || history_file_->withheld.is_withheld(name) ||
             kst::history::history_has_clip(*history_, name);
    });
    if (!lacking.empty())
      log_fmt("sync: {} clip(s) of the clip store were missing from the history; added", lacking.size());
    for (auto& r : lacking)
      out.clips.push_back(
          kst::sync::ReceivedClip{r.name, std::move(r.clip.header), std::move(r.clip.payload), std::move(r.sealed)});
  }
  return out;
}

void SyncLoop::start_up_transport(const std::shared_ptr<storage::SyncBackend>& backend,
                                  const std::vector<kst::sync::ReceivedClip>& clips) {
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
  transport_ = std::string(format::sync_method_transport_word(backend->kind()));
  // A local-network device's own folder is this computer's store, not a road to another device:
  // a clip written there is no traffic (its pushes to the peers count as "lan" as they land).
  writes_counted_ = backend->kind() != format::SyncMethod::kLanOnly;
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
    if (!format::clip_content_goes_on_clipboard(format::clip_content_kind(it->header.content_type))) continue;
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

}  // namespace kst::desktop::sync
