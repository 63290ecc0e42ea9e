#pragma once
// What the settings commands hand to the running sync engine, and the slot through which they
// reach it. The engine keeps its own copy of some settings; a command sends the new value after a
// successful save. With no engine running the slot is empty and a request is dropped: the engine
// reads the saved settings when it starts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "core/base/guarded.hpp"

namespace kst::desktop::settings {

struct PausedRequest {
  bool paused = false;
};
struct TextOnlyRequest {
  bool text_only = false;
};
struct MergeProgressiveRequest {
  bool enabled = false;
};
struct SyncPinsRequest {
  bool enabled = false;
};
struct MediaBoundsRequest {
  std::uint64_t budget_bytes = 0;
  std::uint64_t max_age_ms = 0;
};
struct LimitsRequest {
  std::uint64_t max_clip_bytes = 0;
  std::size_t history_limit = 0;
};
struct RetentionRequest {
  std::uint64_t text_max_age_ms = 0;
  std::uint64_t sensitive_ttl_ms = 0;
};

// Ends the sync loop (the quit and stop paths send it).
struct ShutdownRequest {};

// Deletes every clip everywhere: this device's history (each clip recorded as deleted), the
// sync location's clips, and the LAN peers' copies through the deletions sent to them.
struct ClearRemoteHistoryRequest {};
// Deletes every clip of this device's history only; the sync location and the peers keep theirs.
struct ClearLocalHistoryRequest {};

using SyncLoopRequest =
    std::variant<PausedRequest, TextOnlyRequest, MergeProgressiveRequest, SyncPinsRequest, MediaBoundsRequest,
                 LimitsRequest, RetentionRequest, ShutdownRequest, ClearRemoteHistoryRequest, ClearLocalHistoryRequest>;

// The engine's end of its request queue; the engine implements it.
class SyncRequestSink {
 public:
  virtual ~SyncRequestSink() = default;
  // Queues the request; false when the engine's end is gone. Never waits for the engine.
  virtual bool post(SyncLoopRequest request) = 0;
};

// The engine-request slot of the application state: empty while no engine runs.
using EngineRequestSlot = Guarded<std::shared_ptr<SyncRequestSink>>;

// Posts the request to the running engine, or drops it; never fails, never waits.
void engine_command_send(EngineRequestSlot& slot, SyncLoopRequest request);

}  // namespace kst::desktop::settings
