/*
 * Takes one relayed sighting off the session, drops it when it is stale or the store turns it
 * down, and hands the rest to the sink. Every outcome returns success, so a bad sighting does not
 * surface as an error to the caller.
 */
#include "core/lan/joiner_sightings.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/lan/capped_frames.hpp"
#include "core/mesh/peer_name.hpp"

namespace kst::lan {

Result<mesh::JoinerSeen> lan_read_joiner_seen(Session& s) {
  KST_TRY(const Bytes frame, lan_receive_capped(s, mesh::kJoinerSeenFrameMax, "oversized pre-auth frame"));
  KST_TRY(auto seen, mesh::joiner_seen_read(frame));
  seen.name = mesh::peer_name_sanitize(seen.name);
  return seen;
}

Status lan_serve_pair_seen(Session& s, mesh::MeshState& m, const JoinerSeenSink& sink) {
  const std::string shown = log_outside(s.peer().device);
  auto seen = lan_read_joiner_seen(s);
  if (!seen.ok()) {
    log_line(fmt::format("lan: joiner-seen from {} failed: {}", shown, seen.error().message()));
    return {};
  }
  const std::int64_t now = m.clock.wall_ms();
  // A negative wall clock becomes 0; cast directly, it would wrap to a huge value and make
  // sightings look stale.
  const std::uint64_t now_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  // A sighting stamped ahead of this clock gets age 0 instead of a wrapped difference. With now at
  // 100,000, one seen at 40,000 has age 60,000 and is kept; one seen at 39,999 is dropped.
  const std::uint64_t age = seen->seen_ms < now_ms ? now_ms - seen->seen_ms : 0;
  if (age > static_cast<std::uint64_t>(kJoinerSeenFresh.count())) {
    log_line(fmt::format("lan: joiner-seen from {} was stale ({}ms); dropped", shown, age));
    return {};
  }
  if (!mesh::mesh_joiner_seen_store(m, s.peer().device, seen->fingerprint)) return {};
  if (sink) sink(std::move(*seen));
  return {};
}

}  // namespace kst::lan
