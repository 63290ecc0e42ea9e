/*
 * Exchanges clips as pairs of frames, a record announcing name and size and then the raw bytes,
 * with an Ack from the receiver in the push and sync streams. The sync routines run in lockstep:
 * while one end runs lan_sync_send_missing the other must run lan_receive_sync_clips, and then
 * they swap roles. Received clips pass through lan_keep_received, which feeds both the mesh cache
 * and the engine link. The first failed step ends an exchange, since the two ends would no longer
 * agree on which frame comes next.
 */
#include "core/lan/clip_transfer.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/lan_dialer.hpp"
#include "core/lan/single_requests.hpp"
#include "core/lan/version_vector_wire.hpp"
#include "core/lan/vv_catchup.hpp"

namespace kst::lan {

namespace {

template <class T>
Status send_record(Session& s, const T& rec) {
  return s.send(as_bytes(json::record_encode(rec)));
}

// Only an I/O error of kind kUnexpectedEof counts; a timeout or a protocol error stays a failure.
bool is_end_of_stream(const Error& e) {
  const CoreError* ce = as_core_error(e);
  return ce != nullptr && ce->code == CoreErrorCode::kIo && ce->io.kind == IoKind::kUnexpectedEof;
}

// The announced size is taken from the very bytes sent next, which is what the receiver's length
// check in read_body relies on.
Status write_sync_clip(Session& s, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(send_record(s, SyncFrame{SyncClip{std::string(name), bytes.size()}}));
  return s.send(bytes);
}

Result<Ack> read_ack(Session& s) {
  KST_TRY(const Bytes frame, s.receive(kFrameMax));
  return ack_deserialize(frame);
}

// The body of a clip whose header announced `size`; a mismatch is answered and fails with `failure`.
Result<Bytes> read_body(Session& s, std::uint64_t size, std::string_view failure) {
  // The body is read whole before its length is compared, so a header of 100 with a body of 90
  // bytes is answered with a refusal and then fails. If that answer can't be sent, the send error
  // is returned instead of `failure`.
  KST_TRY(Bytes body, s.receive(kFrameMax));
  if (body.size() == size) return body;
  KST_TRY_STATUS(lan_write_ack(s, false, "size mismatch"));
  return lan_protocol_error(failure);
}

std::string sealed_size(const Bytes& b) { return fmt::format("{} bytes", b.size()); }

}  // namespace

Status lan_write_ack(Session& s, bool ok, std::string_view msg) { return send_record(s, Ack{ok, std::string(msg)}); }

// The success Ack is left to the caller, which sends it after keeping the clip; only a size
// mismatch is answered from here. A stream that ends after the header, where the body is due, is
// an error and not a normal end.
Result<std::optional<ReceivedClip>> lan_read_clip_acked(Session& s) {
  auto header = s.receive(kFrameMax);
  if (!header.ok()) {
    if (is_end_of_stream(header.error())) return std::optional<ReceivedClip>();
    return std::move(header).error();
  }
  KST_TRY(const ClipMeta meta, clip_meta_deserialize(*header));
  // The name becomes a file name in the sync loop: only clip file names get that far.
  KST_TRY_STATUS(clip_names_check(meta));
  KST_TRY(Bytes body, read_body(s, meta.size, "clip size mismatch"));
  return std::optional<ReceivedClip>(ReceivedClip{meta.name, std::move(body)});
}

std::vector<std::string> lan_own_names(ClipExchange& x) {
  return mesh::mesh_clip_names_for(x.mesh, [&](std::string_view name) { return !x.link.deleted(name); });
}

Result<std::vector<std::string>> lan_sync_send_missing(ClipExchange& x, const std::vector<std::string>& own) {
  KST_TRY(const Bytes frame, x.session.receive(kFrameMax));
  KST_TRY(HaveList theirs, have_list_deserialize(frame));
  // A copy of the names, made before the list itself is moved into the result. With theirs {a, b}
  // and own {b, c}, b is skipped, c is sent and the result is {a, b, c}.
  const std::unordered_set<std::string> held(theirs.names.begin(), theirs.names.end());
  std::vector<std::string> out = std::move(theirs.names);
  for (const auto& name : own) {
    if (held.contains(name)) continue;
    // `own` was gathered before the peer's list arrived, so a clip may have been deleted since;
    // checking again keeps it from being sent.
    if (x.link.deleted(name)) {
      mesh::mesh_clip_forget(x.mesh, name);
      continue;
    }
    auto bytes = mesh::mesh_clip_lookup(x.mesh, name);
    if (!bytes) bytes = x.link.local_clip_by_name(name);  // a large clip, cached without its bytes
    // A name without bytes in either place is skipped and stays out of the result, so the peer is
    // not recorded as holding it.
    if (!bytes) continue;
    KST_TRY_STATUS(write_sync_clip(x.session, name, *bytes));
    // One clip is in flight at a time. A refusal ends the whole exchange, and the closing "done"
    // is not sent.
    KST_TRY(const Ack ack, read_ack(x.session));
    if (!ack.ok) return lan_protocol_error("peer rejected sync clip: " + ack.msg);
    out.push_back(name);
  }
  KST_TRY_STATUS(send_record(x.session, SyncFrame{SyncDone{}}));
  return out;
}

Result<std::vector<ReceivedClip>> lan_receive_sync_clips(Session& s, const std::vector<std::string>& own) {
  KST_TRY_STATUS(send_record(s, HaveList{own}));
  std::vector<ReceivedClip> out;
  for (;;) {
    KST_TRY(const Bytes frame, s.receive(kFrameMax));
    KST_TRY(const SyncFrame f, sync_frame_deserialize(frame));
    const auto* clip = std::get_if<SyncClip>(&f.value);
    // Any frame that is not a SyncClip ends the stream.
    if (clip == nullptr) return out;
    KST_TRY_STATUS(clip_names_check(*clip));
    KST_TRY(Bytes body, read_body(s, clip->size, "sync clip size mismatch"));
    KST_TRY_STATUS(lan_write_ack(s, true, ""));
    out.push_back({clip->name, std::move(body)});
  }
}

// The cache is filled before the link because the last call moves the name and bytes out of the
// clip; in the other order the cache would store moved-from values.
void lan_keep_received(ClipExchange& x, ReceivedClip clip) {
  lan_exchanged(x.mesh, x.peer());
  mesh::mesh_clip_store(x.mesh, clip.name, clip.bytes, false);
  x.link.store_received_clip(std::move(clip.name), std::move(clip.bytes));
}

void lan_note_taken(ClipExchange& x, const std::vector<std::string>& taken) {
  // An empty list means nothing changed hands, so no exchange is recorded.
  if (!taken.empty()) lan_exchanged(x.mesh, x.peer());
  for (const auto& name : taken) mesh::mesh_note_peer_has(x.mesh, name, x.peer());
}

// Reaching `limit` returns at once without reading further: with a limit of 2 and three clips
// sent, the third clip and the "done" are still unread on the session. A limit of 0 reads nothing.
// A name sent twice counts twice but appears once in `names`.
Result<std::size_t> lan_read_pushed_clip(ClipExchange& x, std::size_t limit, std::set<std::string>& names) {
  std::size_t count = 0;
  while (count < limit) {
    KST_TRY(const Bytes frame, x.session.receive(kFrameMax));
    KST_TRY(const SyncFrame f, sync_frame_deserialize(frame));
    const auto* clip = std::get_if<SyncClip>(&f.value);
    if (clip == nullptr) return count;
    KST_TRY_STATUS(clip_names_check(*clip));
    KST_TRY(Bytes body, read_body(x.session, clip->size, "pushed clip size mismatch"));
    log_line(fmt::format("lan: received pushed clip {} ({}) from {}", clip->name, sealed_size(body), x.shown_peer()));
    names.insert(clip->name);
    lan_keep_received(x, {clip->name, std::move(body)});
    // Acknowledged only after the clip is kept, so the peer doesn't count as delivered a clip that
    // was never handed on.
    KST_TRY_STATUS(lan_write_ack(x.session, true, ""));
    ++count;
  }
  return count;
}

Status lan_serve_get(ClipExchange& x) {
  KST_TRY(const Bytes frame, x.session.receive(kFrameMax));
  KST_TRY(const GetByNameRequest req, get_by_name_request_deserialize(frame));
  std::optional<Bytes> bytes;
  // Left empty on purpose: `bytes` stays unset, so an overlong name gets the same not-found answer
  // as a deleted or unknown one.
  if (req.name.size() > kGetNameMax) {
  } else if (x.link.deleted(req.name)) {
    mesh::mesh_clip_forget(x.mesh, req.name);
  } else {
    bytes = mesh::mesh_clip_lookup(x.mesh, req.name);
    if (!bytes) bytes = x.link.local_clip_by_name(req.name);
  }
  if (!bytes) return send_record(x.session, GetByNameResponse{false, 0});
  KST_TRY_STATUS(send_record(x.session, GetByNameResponse{true, bytes->size()}));
  return x.session.send(*bytes);
}

// The server sends first and receives second, the reverse of lan_sync_exchange; if both ends began
// by sending, each would wait for the other's HaveList. The own names are gathered afresh for the
// second half, so deletions made meanwhile are left out.
Status lan_serve_sync(ClipExchange& x) {
  KST_TRY(const auto held, lan_sync_send_missing(x, lan_own_names(x)));
  for (const auto& name : held) mesh::mesh_note_peer_has(x.mesh, name, x.peer());
  KST_TRY(auto clips, lan_receive_sync_clips(x.session, lan_own_names(x)));
  for (auto& c : clips) lan_keep_received(x, std::move(c));
  return {};
}

Status lan_serve_push_sync(ClipExchange& x) {
  // The lambda gives every early return a single exit, where the failure is logged once. After the
  // pushed clip the peer must send a pull request on the same session, and that is served here
  // directly.
  const Status st = [&]() -> Status {
    KST_TRY(auto clip, lan_read_clip_acked(x.session));
    if (!clip) return lan_protocol_error("push-sync ended before a clip");
    log_line(fmt::format("lan: received clip {} ({}) from {}", clip->name, sealed_size(clip->bytes), x.shown_peer()));
    lan_keep_received(x, std::move(*clip));
    KST_TRY_STATUS(lan_write_ack(x.session, true, ""));
    KST_TRY(const Intent next, lan_read_op_frame(x.session));
    if (next.op == "sync_vv") return lan_serve_sync_vv(x);
    if (next.op == "sync") return lan_serve_sync(x);
    return lan_protocol_error("push-sync expected a pull request");
  }();
  if (!st.ok()) log_line(fmt::format("lan: push-sync from {} failed: {}", x.shown_peer(), st.error().message()));
  return st;
}

void lan_serve_legacy_push(ClipExchange& x) {
  for (;;) {
    auto clip = lan_read_clip_acked(x.session);
    if (!clip.ok()) {
      log_line(fmt::format("lan: receive from {} failed: {}", x.shown_peer(), clip.error().message()));
      return;
    }
    // No clip and no error means the peer closed between clips, the normal end of the loop.
    if (!*clip) return;
    log_line(
        fmt::format("lan: received clip {} ({}) from {}", (*clip)->name, sealed_size((*clip)->bytes), x.shown_peer()));
    lan_keep_received(x, std::move(**clip));
    if (Status st = lan_write_ack(x.session, true, ""); !st.ok()) {
      log_line(fmt::format("lan: ack to {} failed: {}", x.shown_peer(), st.error().message()));
      return;
    }
  }
}

Status lan_push_clip_frames(Session& s, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(send_record(s, ClipMeta{std::string(name), bytes.size()}));
  KST_TRY_STATUS(s.send(bytes));
  KST_TRY(const Ack ack, read_ack(s));
  // The text is built through lan_protocol_error so it reads like other protocol errors, while the
  // ClipRefused kind lets error_is_clip_rejection tell a refusal from a broken connection.
  if (!ack.ok) return Error::of(ClipRefused{}, lan_protocol_error("peer rejected clip: " + ack.msg).message());
  return {};
}

Status lan_push_clip_request(Session& s, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(write_op_frame(s, "push"));
  return lan_push_clip_frames(s, name, bytes);
}

Status lan_sync_exchange(ClipExchange& x) {
  KST_TRY_STATUS(write_op_frame(x.session, "sync"));
  // Pulls before it sends, matching lan_serve_sync. The pulled clips are kept before the own names
  // are gathered again for the sending half.
  KST_TRY(auto clips, lan_receive_sync_clips(x.session, lan_own_names(x)));
  for (auto& c : clips) {
    log_line(fmt::format("lan: pulled {} ({}) from {}", c.name, sealed_size(c.bytes), x.shown_peer()));
    lan_keep_received(x, std::move(c));
  }
  KST_TRY(const auto held, lan_sync_send_missing(x, lan_own_names(x)));
  for (const auto& name : held) mesh::mesh_note_peer_has(x.mesh, name, x.peer());
  return {};
}

bool error_is_clip_rejection(const Error& e) { return e.is<ClipRefused>(); }

}  // namespace kst::lan
