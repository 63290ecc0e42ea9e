#pragma once
// The request kinds that move clips and their markers, registered on a listener's handlers: "get",
// "sync", "push_sync", "sync_vv", "markers" and the legacy "push" loop.

#include <memory>

#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/engine_link.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

// `mesh` and `link` outlive the handlers.
Status lan_clip_handlers_add(RequestHandlers& handlers, mesh::MeshState& mesh, std::shared_ptr<LanEngineLink> link,
                             ReliabilityCounters* reliability = nullptr);

}  // namespace kst::lan
