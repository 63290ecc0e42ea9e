/*
 * Checks telemetry events against a fixed list and sends queued ones from one thread. post() and
 * run() meet at the queue under m_, and start() has to succeed before post() keeps anything. The
 * list is not consulted by post(), so the caller checks it first.
 */
#include "desktop/diagnostics/telemetry_events.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/format/sync_method.hpp"

namespace kst::desktop::diagnostics {
namespace {

struct AllowedEvent {
  std::string_view event;
  std::array<std::string_view, 4> details;
};

constexpr std::array<AllowedEvent, 4> kAllowed{{
    {"xfer_failed", {"peer_gone", "internal", "network", "storage"}},
    {"xfer_resumed", {"punch", "relay", "lan", ""}},
    {"update_failed", {"server", "internal", "network", "storage"}},
    {"self_heal", {"dedupe", "identity", "vault_entry", "device_list_backup"}},
}};

}  // namespace

bool telemetry_event_allowed(std::string_view event, std::string_view detail) {
  // Needed because "xfer_resumed" pads its fourth slot with an empty text, which an empty detail
  // would otherwise match.
  if (detail.empty()) return false;
  // A finished set-up names its sync method by the method's own word.
  if (event == "setup_done") return format::sync_method_from_word(detail).ok();
  return std::any_of(kAllowed.begin(), kAllowed.end(), [&](const AllowedEvent& a) {
    return a.event == event && std::find(a.details.begin(), a.details.end(), detail) != a.details.end();
  });
}

Status TelemetryEvents::start(platform::ThreadLauncher& threads) {
  std::lock_guard l(m_);
  if (running_) return {};
  stopping_ = false;
  auto t = threads.start({"telemetry-events", 0}, [this] { run(); });
  if (!t.ok()) return std::move(t).error();
  thread_ = std::move(*t);
  running_ = true;
  return {};
}

void TelemetryEvents::post(std::string base, json::Value body) {
  {
    std::lock_guard l(m_);
    if (!running_ || stopping_) return;
    queue_.emplace_back(std::move(base), std::move(body));
  }
  cv_.notify_one();
}

void TelemetryEvents::stop() {
  std::unique_ptr<platform::ThreadHandle> thread;
  {
    std::lock_guard l(m_);
    stopping_ = true;
    queue_.clear();  // the program is closing: an event not sent yet is dropped
    // The handle is taken under the lock but joined outside it, as run() needs m_ to finish. A
    // second stop() finds no handle and joins nothing.
    thread = std::move(thread_);
  }
  cv_.notify_all();
  if (thread) thread->join();
  std::lock_guard l(m_);
  running_ = false;
}

void TelemetryEvents::run() {
  std::unique_lock l(m_);
  for (;;) {
    cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    auto [base, body] = std::move(queue_.front());
    queue_.pop_front();
    // Sending without the lock keeps post() from waiting on the network.
    l.unlock();
    send_(base, std::move(body));
    l.lock();
  }
}

}  // namespace kst::desktop::diagnostics
