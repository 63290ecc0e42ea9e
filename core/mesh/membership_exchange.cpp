/*
 * Runs both ends of the members conversation over a session that is already authenticated. Each
 * side first tests the peer against its journal and takes a digest; the "same" flag in the
 * server's reply then decides for both whether snapshots follow. Every read on one side needs its
 * matching write on the other, in the same order, or both ends wait. Received snapshots are merged
 * by the journal, and the outcome goes to lan_apply_members for logging and persisting. MeshState
 * supplies the journal handle, the hints and the counters.
 */
#include "core/mesh/membership_exchange.hpp"

#include <fmt/format.h>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/mesh/mesh_messages.hpp"

namespace kst::mesh {

namespace {

constexpr std::string_view kMembersOpFrame = R"({"op":"members"})";

Status members_write_text(MeshSession& s, const std::string& text) { return s.write_frame(as_bytes(text)); }

Result<std::vector<MembershipEntry>> members_read_snapshot(MeshSession& s) {
  KST_TRY(auto frame, s.read_frame());
  if (frame.size() > kSnapshotBytesMax) return Error("oversized frame");
  return membership_snapshot_parse(frame);
}

// The snapshot is encoded before anything is written, so an encoding failure puts no frame on the
// wire and is returned as a LAN protocol error.
Status members_write_snapshot(MeshSession& s, const MembershipJournal& journal) {
  auto bytes = journal.snapshot();
  if (!bytes.ok()) return membership_error_to_string(bytes.error());
  return members_write_text(s, *bytes);
}

// The snapshot from a peer merged into the journal, the outcome applied.
void members_merge_from(MeshState& m, MembershipLink* link, MembershipJournal& journal, const SessionPeer& peer,
                        const std::vector<MembershipEntry>& entries) {
  // The sender id given to the merge is the one the handshake proved, not one read from the
  // snapshot.
  lan_apply_members(m, link, peer.id, journal.apply_reply(peer.id, entries));
}

}  // namespace

// A peer seen for the first time starts at 0, so its first version is stored; after 20, a session
// at 19 leaves 20 in place. With a poisoned lock nothing is noted.
void mesh_note_session_version(MeshState& m, std::string_view peer, std::uint32_t version) {
  auto l = m.session_versions.lock();
  if (l.was_poisoned()) return;
  auto& best = (*l)[std::string(peer)];
  best = std::max(best, version);
}

// Writes nothing to the journal: it compares the proved key with the recorded one and returns the
// verdict. Callers must stop at kRefused before they use any state from the peer.
PeerKeyRecord lan_record_peer_key(MeshState& m, const SessionPeer& peer) {
  auto journal = mesh_membership_handle(m);
  if (!journal) return PeerKeyRecord::kNoJournal;
  // The key on record comes from the pairing (or a bound member's snapshot), never from the peer
  // that shows it: a first key shown is not pinned.
  const KeyBinding b = mesh_key_binding(m, peer.id, peer.device_key);
  if (b == KeyBinding::kBound) return PeerKeyRecord::kRecorded;
  if (b == KeyBinding::kDifferentKey)
    log_line(fmt::format(
        "lan: identity conflict: {} presented a device key that differs from the one recorded for that id; not "
        "recording its state",
        log_outside(peer.id)));
  else
    log_line(fmt::format("lan: {} is not bound to a recorded device key ({}); not recording its state",
                         log_outside(peer.id), key_binding_text(b)));
  return PeerKeyRecord::kRefused;
}

Result<std::string> membership_digest_hex(const MembershipJournal& journal) {
  auto d = journal.digest();
  if (!d.ok()) return membership_error_to_string(d.error());
  return hex_encode(ByteView(*d));
}

// Returns nothing, so a merge that failed is logged and the conversation goes on to its hints.
void lan_apply_members(MeshState& m, MembershipLink* link, std::string_view peer, const Result<MergeOutcome>& outcome) {
  const std::string who = log_outside(peer);
  if (!outcome.ok()) {
    log_line(fmt::format("lan: membership from {} not applied: {}", who, outcome.error().message()));
    return;
  }
  mesh_ledger_clear_peers(m, outcome->removed);
  if (outcome->changed)
    log_line(fmt::format("lan: membership from {}: {} now trusted, {} removed, {} skipped", who, outcome->added.size(),
                         outcome->removed.size(), outcome->skipped));
  if (!outcome->key_conflicts.empty())
    log_line(fmt::format("lan: membership from {}: {} device(s) with a conflicting device key", who,
                         outcome->key_conflicts.size()));
  // A key conflict reaches the link even when the journal did not change. The link may be null,
  // and then persisting is skipped.
  if ((outcome->changed || !outcome->key_conflicts.empty()) && link) link->membership_changed_persist(outcome->removed);
}

Status lan_serve_members(MeshSession& s, MeshState& m, const SessionPeer& peer, MembershipLink* link) {
  KST_TRY(auto request_frame, s.read_frame());
  KST_TRY(auto request, members_request_read(request_frame));
  auto journal = mesh_membership_handle(m);
  // With "same" true and both lists empty, the client skips the snapshots and sends no hints, so
  // the conversation ends after this one reply.
  const MembersReply refused{true, {}, {}};
  if (!journal) {
    KST_TRY(auto reply, members_reply_serialize(refused));
    return members_write_text(s, reply);
  }
  // A refused peer learns nothing: it hears "same" and no hints, and nothing more of it is read.
  const bool member = journal->contains(peer.id);
  // Membership is tested first, so for an id that is not a current member the key comparison and
  // its log lines are skipped.
  if (!member || lan_record_peer_key(m, peer) == PeerKeyRecord::kRefused) {
    log_line(fmt::format("lan: membership request from {} refused: not a member here", log_outside(peer.id)));
    KST_TRY(auto reply, members_reply_serialize(refused));
    return members_write_text(s, reply);
  }
  KST_TRY(auto digest, membership_digest_hex(*journal));
  MembersReply reply;
  reply.same = request.d == digest;
  // "want" is what this device asks of the client, "hints" what it answers to the client's own
  // list. reply.want is used again below, to decide whether a hints frame is due.
  reply.want = mesh_hint_request_ids(m, peer.id);
  reply.hints = mesh_hints_answer(m, request.want, peer.id);
  KST_TRY(auto reply_text, members_reply_serialize(reply));
  KST_TRY_STATUS(members_write_text(s, reply_text));
  if (reply.same) {
    ++m.digest_matches;
  } else {
    ++m.snapshot_exchanges;
    // The server writes first because the client reads first. The client merges before it answers,
    // so the snapshot read next already includes what the client accepted from this one.
    KST_TRY_STATUS(members_write_snapshot(s, *journal));
    KST_TRY(auto entries, members_read_snapshot(s));
    members_merge_from(m, link, *journal, peer, entries);
  }
  // The client sends this frame just when it was asked for hints; reading without having asked
  // would wait for a frame that does not come.
  if (!reply.want.empty()) {
    KST_TRY(auto hints_frame, s.read_frame());
    KST_TRY(auto hints, members_hints_read(hints_frame));
    mesh_hints_apply(m, hints.hints, reply.want);
  }
  return {};
}

// Both early returns come before the first write, so the connection is left with no conversation
// begun on it.
Status lan_members_exchange_on(MeshSession& s, MeshState& m, const SessionPeer& peer, MembershipLink* link) {
  auto journal = mesh_membership_handle(m);
  if (!journal) return {};
  if (lan_record_peer_key(m, peer) == PeerKeyRecord::kRefused) return {};
  KST_TRY(auto digest, membership_digest_hex(*journal));
  const auto want = mesh_hint_request_ids(m, peer.id);
  KST_TRY(auto request, members_request_serialize(MembersRequest{digest, want}));
  // These stay two frames: the dispatcher consumes the first to choose the handler, and
  // lan_serve_members reads the second.
  KST_TRY_STATUS(s.write_frame(as_bytes(kMembersOpFrame)));
  KST_TRY_STATUS(members_write_text(s, request));
  KST_TRY(auto reply_frame, s.read_frame());
  KST_TRY(auto reply, members_reply_read(reply_frame));
  if (!reply.same) {
    ++m.snapshot_exchanges;
    KST_TRY(auto entries, members_read_snapshot(s));
    members_merge_from(m, link, *journal, peer, entries);
    KST_TRY_STATUS(members_write_snapshot(s, *journal));
  } else {
    // A refused request is counted here too, since the server answers it with "same" set to true.
    ++m.digest_matches;
  }
  // The hints came with the reply but are applied after any snapshot merge, together with the list
  // of ids this side asked about.
  mesh_hints_apply(m, reply.hints, want);
  if (!reply.want.empty()) {
    KST_TRY(auto hints, members_hints_serialize(MembersHints{mesh_hints_answer(m, reply.want, peer.id)}));
    KST_TRY_STATUS(members_write_text(s, hints));
  }
  return {};
}

}  // namespace kst::mesh
