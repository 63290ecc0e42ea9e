#pragma once
// The LAN clip exchange's view of the running engine: received clips go to the sync loop as
// requests, clips for peers and the version vector are read under the engine's lock, and each
// member's vector is kept in history.db's peer state for the device-health view.

#include <memory>

#include "core/base/clock.hpp"
#include "core/history/peer_state.hpp"
#include "core/lan/engine_link.hpp"

namespace kst::desktop::sync {

struct EngineHandle;
class SyncRequestQueue;

// `peer_states` none: no vector is kept; `clock` stamps the ones kept and outlives the link.
std::shared_ptr<kst::lan::LanEngineLink> lan_engine_link_new(std::shared_ptr<EngineHandle> engine,
                                                             std::shared_ptr<SyncRequestQueue> requests,
                                                             std::shared_ptr<kst::history::PeerStateDb> peer_states,
                                                             const Clock& clock);

}  // namespace kst::desktop::sync
