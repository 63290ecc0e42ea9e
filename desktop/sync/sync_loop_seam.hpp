#pragma once
// What the engine start hands to the sync loop, and the seam the loop plugs into: the start
// builds the engine, the request queue and the loop values, then asks a `SyncLoopRunner` for the
// "sync" thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/sync/sync_engine.hpp"
#include "desktop/settings/engine_requests.hpp"
#include "desktop/sync/loop_requests.hpp"
#include "desktop/sync/prune_peer_state.hpp"
#include "platform/clipboard.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

class LanRuntime;
struct EngineStatus;

// The engine behind its own mutex: the loop holds it while it works; readers that must not wait
// (the status, the session key) only try it.
struct EngineHandle {
  std::mutex lock;
  kst::sync::SyncEngine engine;
};

// The engine's request channel: many senders, one receiver (the loop). Unbounded, in send order.
// Every post (and the close) rings the wake set with `set_wake`, so the loop, sleeping on that
// wake between its ticks, takes a request at once instead of at its next tick.
class SyncRequestQueue final : public settings::SyncRequestSink {
 public:
  void set_wake(std::shared_ptr<platform::ChangeWake> wake);
  bool post(settings::SyncLoopRequest request) override;
  // Any request of the loop; false once closed.
  bool post_request(LoopRequest request);
  // Waits for the next request; nullopt once closed and drained.
  std::optional<LoopRequest> receive();
  // Takes a request without waiting.
  std::optional<LoopRequest> try_receive();
  bool closed();
  // Refuses further posts; the receiver still gets what was queued.
  void close();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<LoopRequest> q_;
  bool closed_ = false;
  std::shared_ptr<platform::ChangeWake> wake_;
};

// Shows a desktop notification (title, body); does nothing without a shell.
using SyncNotifier = std::function<void(std::string_view title, std::string_view body)>;

struct SyncLoopStart {
  std::shared_ptr<SyncRequestQueue> requests;  // the receiver's end, and a sender of the same channel
  std::shared_ptr<LanRuntime> lan;             // none without Direct LAN or when the mesh failed
  std::shared_ptr<EngineHandle> engine;
  std::shared_ptr<EngineStatus> status;
  SyncNotifier notifier;
  // Adds a line to the program's list of recent problems (context, line); empty: not kept.
  std::function<void(std::string_view context, std::string_view line)> recent_problem;
  std::shared_ptr<std::atomic<bool>> lan_flag;
  std::size_t history_limit = 0;
  std::uint64_t media_budget_bytes = 0;
  std::uint64_t media_max_age_ms = 0;
  std::uint64_t text_retention_ms = 0;  // 0: forever
  std::uint64_t sensitive_ttl_ms = 0;
  bool prune_context = false;   // LAN-only on the default local folder: prune by the members' state
  PrunePeerSource prune_peers;  // where that state is read
  bool sync_pins = false;
  bool merge_progressive_selections = false;
  // A clip in the location is sealed under this key epoch, above the engine's own: the vault was
  // rekeyed elsewhere. Called from the loop's thread, which it must not wait for, with the time of
  // the last clipboard change that loop knew; none: ignored.
  std::function<void(std::uint64_t epoch, std::uint64_t clipboard_change_ms)> key_rotated;
  // Nonzero when this loop takes over from one stopped to follow a rekey elsewhere: the clip that
  // showed the rekey could not be opened then, so the newest clip found at start that is newer than
  // this clipboard change goes to the clipboard as a poll would have put it there.
  std::uint64_t offer_found_after_ms = 0;
};

class SyncLoopRunner {
 public:
  virtual ~SyncLoopRunner() = default;
  // Starts the "sync" thread running the loop with `start`; fails when no thread can be made.
  virtual Result<std::unique_ptr<platform::ThreadHandle>> spawn(SyncLoopStart start) = 0;
};

}  // namespace kst::desktop::sync
