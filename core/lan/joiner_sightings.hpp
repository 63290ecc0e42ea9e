#pragma once
// "pair_seen": another member tells this device that it saw a device waiting to be paired, so the
// pairing screen here can offer it even when this device missed the announcement. A sighting older
// than a minute is dropped; the same relay and joiner again within 10 s is a repeat and ends quietly.

#include <chrono>
#include <functional>

#include "core/base/result.hpp"
#include "core/lan/session.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

inline constexpr std::chrono::milliseconds kJoinerSeenFresh{60'000};

// Takes the sightings that are neither stale nor repeats (the pairing screen's list); may be empty.
using JoinerSeenSink = std::function<void(mesh::JoinerSeen)>;

// One sighting frame, read and checked: "oversized pre-auth frame" above 8,192 bytes (before the
// body), the decoder's error, "joiner-seen sighting carries too many hosts", the id check of
// `seen_by`; the name comes back cleaned.
Result<mesh::JoinerSeen> lan_read_joiner_seen(Session& s);

// The server side after {"op":"pair_seen"}; logs its failures, sends nothing back.
Status lan_serve_pair_seen(Session& s, mesh::MeshState& m, const JoinerSeenSink& sink);

}  // namespace kst::lan
