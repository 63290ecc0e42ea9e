/*
 * Runs both ends of the "sync_vv" exchange, in which two peers swap version vectors and then send
 * each other the clips the other lacks. After the op frame the client writes its vector and the
 * server answers with its own; the server then pushes, and the client pushes back on the same
 * connection. lan_sync_vv_exchange and lan_serve_sync_vv must keep these steps mirrored, since
 * each side blocks reading what the other should be writing. Last, the client alone tries to fetch
 * what it still lacks.
 */
#include "core/lan/vv_catchup.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/version_vector_wire.hpp"

namespace kst::lan {

namespace {

std::vector<std::string> names_for(ClipExchange& x, const store::VersionVector& theirs,
                                   const store::VersionVector& own) {
  // Gives the ranges that own holds and theirs does not; gap_fetch passes the two the other way
  // round to get what this device lacks.
  const auto missing = store::version_vector_missing(theirs, own);
  if (missing.empty()) return {};
  return vv_trim_recent(x.link.names_peer_lacks(missing));
}

void gap_fetch(ClipExchange& x, const store::VersionVector& own, const store::VersionVector& theirs,
               const std::set<std::string>& received, const GapSources& gaps) {
  const auto missing = store::version_vector_missing(own, theirs);
  if (missing.empty()) return;
  for (const IndexHit& hit : x.link.names_in_ranges(missing)) {
    // own was taken before the exchange, so clips that just arrived still count as missing;
    // without this check they would be fetched again.
    if (received.contains(hit.name) || mesh::mesh_clip_cached(x.mesh, hit.name)) continue;
    reliability_add(x.reliability, Reliability::kSweepGapClips);
    std::optional<Error> failed;
    std::optional<Bytes> bytes;
    if (gaps.from_peer) {
      auto got = gaps.from_peer(hit.name);
      // Success with no bytes means the peer does not have the clip. failed then stays empty, and
      // no failure of the peer is logged below.
      if (got.ok())
        bytes = std::move(*got);
      else
        failed = std::move(got).error();
    }
    if (bytes) {
      log_line(fmt::format("lan: pulled {} ({} bytes) via version-vector gap fetch from {}", hit.name, bytes->size(),
                           x.shown_peer()));
    } else if (gaps.from_others) {
      bytes = mesh::mesh_gap_fetch(x.mesh, gaps.from_others, hit.name, x.peer(), kGapFetchOthers);
      if (bytes) {
        reliability_add(x.reliability, Reliability::kSweepGapFetchedElsewhere);
        log_line(fmt::format("lan: pulled {} ({} bytes) via gap fetch from another peer ({} could not serve it)",
                             hit.name, bytes->size(), x.shown_peer()));
      }
    }
    if (!bytes) {
      if (failed)
        log_line(fmt::format("lan: version-vector gap fetch of {} from {} failed: {}", hit.name, x.shown_peer(),
                             failed->message()));
      log_line(fmt::format("lan: gap clip {} not available from any peer yet", hit.name));
      // One unavailable clip does not stop the others, and it does not fail the exchange either.
      continue;
    }
    lan_keep_received(x, {hit.name, std::move(*bytes)});
  }
}

}  // namespace

Result<std::vector<std::string>> lan_send_clips_for_vv(ClipExchange& x, const std::vector<std::string>& names) {
  std::vector<std::string> taken;
  for (const auto& name : names) {
    if (x.link.deleted(name)) {
      // A deleted clip may still sit in the mesh cache; dropping it there keeps it from being
      // found by a later lookup.
      mesh::mesh_clip_forget(x.mesh, name);
      continue;
    }
    auto bytes = mesh::mesh_clip_lookup(x.mesh, name);
    if (!bytes) bytes = x.link.local_clip_by_name(name);
    // A clip found neither in the cache nor locally is skipped without a word to the peer, as
    // nothing has been announced for it yet.
    if (!bytes) continue;
    KST_TRY_STATUS(x.session.send(as_bytes(json::record_encode(SyncFrame{SyncClip{name, bytes->size()}}))));
    KST_TRY_STATUS(x.session.send(*bytes));
    // Each clip is a header frame, a body frame and then an ack, and the next starts only after
    // that ack. A name counts as taken only once acknowledged.
    KST_TRY(const Bytes frame, x.session.receive(kFrameMax));
    KST_TRY(const Ack ack, ack_deserialize(frame));
    // A refusal ends the push without SyncDone, and the names acknowledged before it are not
    // returned, so callers do not note them as taken.
    if (!ack.ok) return lan_protocol_error("peer rejected pushed clip: " + ack.msg);
    taken.push_back(name);
  }
  // Sent even when no clip went out: no count is announced, so this frame is what marks the end.
  KST_TRY_STATUS(x.session.send(as_bytes(json::record_encode(SyncFrame{SyncDone{}}))));
  return taken;
}

Result<std::set<std::string>> lan_receive_pushed_clips(ClipExchange& x) {
  std::set<std::string> names;
  KST_TRY(const std::size_t count, lan_read_pushed_clip(x, kPushedClipsLimit, names));
  (void)count;
  return names;
}

Status lan_serve_sync_vv(ClipExchange& x) {
  auto theirs = lan_read_version_vector(x.session);
  if (!theirs.ok()) {
    // Failures on the serving side are logged here and returned as success, and the remaining
    // steps are skipped because the frames would no longer line up.
    log_line(fmt::format("lan: reading version vector from {} failed: {}", x.shown_peer(), theirs.error().message()));
    return {};
  }
  x.link.peer_vector_seen(x.peer(), *theirs);
  // Without a cached vector an empty one is used, which tells the peer nothing is held and leaves
  // nothing to push back.
  const store::VersionVector own = x.link.cached_version_vector().value_or(store::VersionVector{});
  if (Status st = lan_write_version_vector(x.session, vv_for_peer_version(own)); !st.ok()) {
    log_line("lan: replying with our version vector failed: " + st.error().message());
    return {};
  }
  auto taken = lan_send_clips_for_vv(x, names_for(x, *theirs, own));
  if (!taken.ok()) {
    log_line(fmt::format("lan: reverse push to {} failed: {}", x.shown_peer(), taken.error().message()));
    return {};
  }
  reliability_add(x.reliability, Reliability::kReversePushClips, taken->size());
  if (!taken->empty())
    log_line(fmt::format("lan: pushed {} clip(s) back to {} on its own connection", taken->size(), x.shown_peer()));
  lan_note_taken(x, *taken);
  // Reads the client's second push, the counterpart of lan_send_clips_for_vv in
  // lan_sync_vv_exchange. By now the server's own push is counted and noted, so a failure here
  // does not undo that.
  if (auto back = lan_receive_pushed_clips(x); !back.ok())
    log_line(fmt::format("lan: reciprocal repair from {} failed: {}", x.shown_peer(), back.error().message()));
  return {};
}

Status lan_sync_vv_exchange(ClipExchange& x, const store::VersionVector& own, const GapSources& gaps,
                            const std::set<std::string>& delivered) {
  KST_TRY_STATUS(write_op_frame(x.session, "sync_vv"));
  KST_TRY_STATUS(lan_write_version_vector(x.session, vv_for_peer_version(own)));
  KST_TRY(const store::VersionVector theirs, lan_read_version_vector(x.session));
  x.link.peer_vector_seen(x.peer(), theirs);
  auto pushed = lan_receive_pushed_clips(x);
  if (!pushed.ok()) {
    log_line(fmt::format("lan: reverse push from {} failed: {}", x.shown_peer(), pushed.error().message()));
    // Ends the exchange rather than going on to the repair push, since the stream may have stopped
    // in the middle of the peer's clips.
    return std::move(pushed).error();
  }
  const std::set<std::string> received = std::move(*pushed);
  // What the server lacks goes back on this connection: its vector may be stale by the clips just
  // received, which it already holds and so never lacks.
  auto lacking = names_for(x, theirs, own);
  // Names the caller reports as delivered are not sent again, even where the peer's vector does
  // not list them.
  std::erase_if(lacking, [&](const std::string& name) { return delivered.contains(name); });
  KST_TRY(const auto taken, lan_send_clips_for_vv(x, lacking));
  if (!taken.empty())
    log_line(fmt::format("lan: repaired {} clip(s) on the outbound connection to {}", taken.size(), x.shown_peer()));
  lan_note_taken(x, taken);
  // Uses the vectors as they stood at the start, with received making up for the clips that came
  // in since.
  gap_fetch(x, own, theirs, received, gaps);
  return {};
}

}  // namespace kst::lan
