#pragma once
// The LAN clip exchange's view of the running engine: received clips go to the sync loop as
// requests, clips for peers and the version vector are read under the engine's lock.

#include <memory>

#include "core/lan/engine_link.hpp"

namespace kst::desktop::sync {

struct EngineHandle;
class SyncRequestQueue;

std::shared_ptr<kst::lan::LanEngineLink> lan_engine_link_new(std::shared_ptr<EngineHandle> engine,
                                                             std::shared_ptr<SyncRequestQueue> requests);

}  // namespace kst::desktop::sync
