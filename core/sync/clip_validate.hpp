#pragma once
// A clip that reached this device as a file name and sealed bytes from outside the poll (a LAN
// push, a second copy from a peer, the gap fill): the checks of its name and authenticated header,
// the store, the copy to the sync location, and what goes on to the history and the clipboard.
// The caller holds the engine lock.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/format/clip_file.hpp"
#include "core/sync/sync_engine.hpp"

namespace kst::sync {

struct ReceivedClip {
  std::string name;
  format::ClipHeader header;
  Bytes payload;
  Bytes sealed;
};

// Records a clip the engine already knows: its sequence in the clip store, and for an own clip the
// sequence floor (never more than 1,000,000 above the current sequence). A clip that does not
// open, or whose header is not bound to its name, changes nothing and is no failure.
Status engine_note_known_clip(SyncEngine& engine, const format::ClipFileName& parsed, ByteView sealed);

// None when there is nothing to do (paused, seen, own, deleted, or text-only and not text). With
// a clip store, "seen" is held by the store: a clip seen here once and then lost from the store is
// taken again.
// MalformedClip "invalid clip name" / "clip filename does not match its authenticated header";
// other failures are the opening's or the store's.
Result<std::optional<ReceivedClip>> backend_clip_validate(SyncEngine& engine, std::string_view name, ByteView sealed);

// A clip a peer pushed, checked as above and stored, but without waiting for the disk and not yet
// copied to the sync location, so that it reaches the clipboard first; `settle` says that
// received_clip_settle must follow (the clip was taken), whether or not `clip` is there. The
// peer keeps the clip whatever happens here (its answer goes before the store), so a power cut
// before the settle loses nothing the next catch-up does not bring again. `in_history` false (the
// history lacks the clip: a kill came between its store and its commit) takes a clip the store
// holds again, for the history.
struct UnsettledClip {
  std::optional<ReceivedClip> clip;
  bool settle = false;
};
Result<UnsettledClip> pushed_clip_validate(SyncEngine& engine, std::string_view name, ByteView sealed, bool in_history);
// The store's flush and the copy to the sync location of a clip pushed_clip_validate stored.
Status received_clip_settle(SyncEngine& engine, std::string_view name, ByteView sealed);

// Only for names whose backend copy failed to decrypt; a Decrypt failure loses its detail.
Result<std::optional<ReceivedClip>> second_copy_validate(SyncEngine& engine, std::string_view name, ByteView sealed);
// No peer had a copy: the poll stops reading the file.
void second_copy_give_up(SyncEngine& engine, std::string_view name);

}  // namespace kst::sync
