#pragma once
// Relaying a joiner sighting to a member ("pair_seen"): the sighting as the pairing frames cut it
// (at most 32 hosts, routable ones first), and the one failure line per peer and back-off period
// with the count of relays skipped during the previous one.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/lan/session.hpp"
#include "core/mesh/mesh_messages.hpp"

namespace kst::desktop::lan {

inline constexpr std::uint32_t kJoinerSeenHoldSecs = 60;

// The sighting frame: its hosts that a peer can use, cut to 32 (routable ones first); LanProtocol
// "pre-auth frame too large", nothing written, above 8,192 bytes.
Status write_joiner_seen_frame(kst::lan::Session& s, const kst::mesh::JoinerSeen& seen);
// The request and the sighting on an authenticated session; nothing is answered.
Status lan_send_joiner_seen(kst::lan::Session& s, const kst::mesh::JoinerSeen& seen);

// "lan: joiner-seen push to {peer} at {address} failed: {error} (not retried for 60s)", with
// "{n} more skipped; " before "not retried" when relays were skipped.
std::string joiner_seen_failure_line(std::string_view peer, std::string_view address, std::string_view error,
                                     std::uint32_t skipped);

}  // namespace kst::desktop::lan
