#pragma once
// Moving sealed clips over an authenticated session: the server sides of "get", "sync",
// "push_sync" and the push loop, the client sides of "sync" and of a push, and the routines
// both ends share. Clips travel as their file name and sealed bytes; nothing here opens them — the
// sync loop validates every clip handed to it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/engine_link.hpp"
#include "core/lan/session.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

struct ReceivedClip {
  std::string name;
  Bytes bytes;
};

// "get" answers not found for longer names without looking.
inline constexpr std::size_t kGetNameMax = 512;

// Where one exchange works: the session, the mesh's cache and per-peer sets, and the desktop.
struct ClipExchange {
  Session& session;
  mesh::MeshState& mesh;
  LanEngineLink& link;
  ReliabilityCounters* reliability = nullptr;  // the program's counters; none: not counted
  const std::string& peer() const { return session.peer().device; }
  // The peer's id as log lines show it.
  std::string shown_peer() const { return log_outside(peer()); }
};

// ---- Shared routines --------------------------------------------------------------------------

Status lan_write_ack(Session& s, bool ok, std::string_view msg);
// One ClipMeta and its body; none when the peer closed where the next header was due. A body of
// another length is answered Ack {false, "size mismatch"} and fails "clip size mismatch".
Result<std::optional<ReceivedClip>> lan_read_clip_acked(Session& s);

// The mesh cache's names, deleted ones dropped from it first.
std::vector<std::string> lan_own_names(ClipExchange& x);
// Reads the peer's HaveList, sends each own name it lacks, ends with "done". The names the peer
// now holds (its list and what it took), or the first failure.
Result<std::vector<std::string>> lan_sync_send_missing(ClipExchange& x, const std::vector<std::string>& own);
// Sends the own HaveList and receives clips until "done"; they are returned, not stored.
Result<std::vector<ReceivedClip>> lan_receive_sync_clips(Session& s, const std::vector<std::string>& own);
// Caches a clip as received from a peer and hands it to the sync loop.
void lan_keep_received(ClipExchange& x, ReceivedClip clip);
// The peer took these clips of this device: it holds them now, and a clip changed hands.
void lan_note_taken(ClipExchange& x, const std::vector<std::string>& taken);
// At most `limit` clips of a SyncFrame stream, each logged, kept and acknowledged as it arrives;
// their names are added to `names`. The count read.
Result<std::size_t> lan_read_pushed_clip(ClipExchange& x, std::size_t limit, std::set<std::string>& names);

// ---- Servers ----------------------------------------------------------------------------------

Status lan_serve_get(ClipExchange& x);
Status lan_serve_sync(ClipExchange& x);
// Logs its own failures; ok when the push and its catch-up were served to the end.
Status lan_serve_push_sync(ClipExchange& x);
// Clips until the peer closes, each acknowledged once it is cached and handed on; logs its own
// failures.
void lan_serve_legacy_push(ClipExchange& x);

// ---- Clients ----------------------------------------------------------------------------------

// The kind of the error a push ends with when the peer's Ack refused the clip (the message carries
// its `msg`); every other failure of a push is the connection's or the frames'.
struct ClipRefused {};

// ClipMeta, body, Ack; an Ack with ok false is "lan protocol error: peer rejected clip: {msg}", of
// kind ClipRefused.
Status lan_push_clip_frames(Session& s, std::string_view name, ByteView bytes);
// The request frame "push" (from version 2), then the clip.
Status lan_push_clip_request(Session& s, std::string_view name, ByteView bytes);
// The client side of "sync", request frame included.
Status lan_sync_exchange(ClipExchange& x);
// A push failure the peer decided (an Ack with ok false).
bool error_is_clip_rejection(const Error& e);

}  // namespace kst::lan
