/*
 * Gives each counter its printed name and copies the counters out as name and value pairs, both
 * found by the enumerator's index.
 */
#include "core/base/reliability.hpp"

namespace kst {
namespace {

// Position is the only link to the enumeration: a name inserted or moved here without the same
// change there mislabels the counters around it. Too many names fail to compile, but too few leave
// empty names at the end.
constexpr std::array<std::string_view, kReliabilityCount> kNames{
    "push_sent",
    "push_acked",
    "push_ack_failed",
    "push_resent",
    "sweep_gap_clips",
    "reverse_push_clips",
    "dial_attempts",
    "dial_failures",
    "peer_offline_by_goodbye",
    "peer_offline_by_dial_failures",
    "mesh_reseeds",
    "xfer_started",
    "xfer_completed",
    "xfer_failed",
    "xfer_resumed",
    "xfer_resume_chunks_skipped",
    "xfer_restart_from_zero",
    "xfer_chunks_sent",
    "xfer_chunks_resent",
    "xfer_chunk_verify_fail",
    "xfer_rung_lan",
    "xfer_rung_punch",
    "xfer_rung_relay",
    "xfer_rung_fallbacks",
    "quic_lost_packets_total",
    "quic_rtt_ms_last",
    "quic_idle_timeouts",
    "folder_clip_truncated_retries",
    "folder_clip_undecryptable",
    "folder_clip_given_up",
    "folder_clip_second_copy_fetched",
    "sweep_gap_fetched_elsewhere",
    "folder_clip_repaired_by_sidecar",
    "folder_sidecar_bytes_written",
    "web_starts",
    "web_auth_ok",
    "web_auth_fail",
    "web_sessions_created",
    "web_clips_created",
    "web_uploads",
    "web_bytes_served",
    "pair_requests_received",
    "pair_requests_refused",
    "delete_ledger_dropped",
};
// Ties the count to the last enumerator (43 + 1 == 44). A counter appended after it needs the
// count raised and this line moved to it, or its index would run past both arrays.
static_assert(static_cast<std::size_t>(Reliability::kDeleteLedgerDropped) + 1 == kReliabilityCount);

}  // namespace

std::string_view reliability_name(Reliability counter) { return kNames[static_cast<std::size_t>(counter)]; }

std::vector<ReliabilityValue> ReliabilityCounters::snapshot() const {
  std::vector<ReliabilityValue> out;
  out.reserve(kReliabilityCount);
  for (std::size_t i = 0; i < kReliabilityCount; ++i)
    out.push_back({reliability_name(static_cast<Reliability>(i)), values_[i].load(std::memory_order_relaxed)});
  return out;
}

}  // namespace kst
