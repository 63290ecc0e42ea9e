// The loop's state and its pass: the tick's order of work, the resume, the status lines.
#include "desktop/sync/sync_loop.hpp"

#include <algorithm>
#include <limits>

#include "core/base/log.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/sync/sync_loop_errors.hpp"
#include "desktop/usage/usage_recording.hpp"

namespace kst::desktop::sync {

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
  flusher_ = std::make_unique<StoreFlusher>(start_.engine, env_.store_flush, [](const Error& e) {
    log_fmt("error: flush the clip store: {}", loop_error_text(e));
  });
}

SyncLoop::~SyncLoop() { finish(); }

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

void SyncLoop::count_usage(std::string_view transport, std::string_view direction, std::uint64_t bytes) {
  if (env_.usage) usage::usage_record(*env_.usage, "clipboard", transport, direction, bytes, now_ms() / 1000);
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

void SyncLoop::finish() {
  if (flusher_) flusher_->close();
  if (writer_) capture_carry_store();  // only a loop that started has anything to hand on
  fetcher_.reset();
  deferred_.reset();
  remembered_selection_.clear();
  history_.reset();
  if (writer_) writer_->close();
  writer_.reset();
}

}  // namespace kst::desktop::sync
