/*
 * Sends a JoinerSeen record over a LAN session, an op frame followed by its payload, and words the
 * log line for a push that failed.
 */
#include "desktop/lan/joiner_seen_relay.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/mesh/socket_address.hpp"
#include "core/pairing/pair_frames.hpp"

namespace kst::desktop::lan {

Status write_joiner_seen_frame(kst::lan::Session& s, const kst::mesh::JoinerSeen& seen) {
  // A link-local host with this host's zone would mean nothing to the peer (and its record refuses it).
  kst::mesh::JoinerSeen sent = seen;
  // Filters the copy, so the caller's record keeps its hosts. This runs before the cut, which then
  // works only on hosts the peer can use.
  std::erase_if(sent.hosts, [](const std::string& h) { return !kst::mesh::parse_peer_ip_address(h); });
  KST_TRY(const std::string payload,
          kst::pairing::joiner_seen_serialize(kst::pairing::joiner_seen_hosts_cut(std::move(sent))));
  return s.send(as_bytes(payload));
}

Status lan_send_joiner_seen(kst::lan::Session& s, const kst::mesh::JoinerSeen& seen) {
  // The op frame goes first to announce the payload; if it fails, no payload is sent.
  KST_TRY_STATUS(write_op_frame(s, "pair_seen"));
  return write_joiner_seen_frame(s, seen);
}

std::string joiner_seen_failure_line(std::string_view peer, std::string_view address, std::string_view error,
                                     std::uint32_t skipped) {
  // With skipped at 2 the brackets open with "2 more skipped; "; at 0 they hold only the retry
  // delay.
  const std::string more = skipped > 0 ? fmt::format("{} more skipped; ", skipped) : std::string();
  return fmt::format("lan: joiner-seen push to {} at {} failed: {} ({}not retried for {}s)", log_outside(peer), address,
                     error, more, kJoinerSeenHoldSecs);
}

}  // namespace kst::desktop::lan
