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

// None when there is nothing to do (paused, seen, own, deleted, or text-only and not text).
// MalformedClip "invalid clip name" / "clip filename does not match its authenticated header";
// other failures are the opening's or the store's.
Result<std::optional<ReceivedClip>> backend_clip_validate(SyncEngine& engine, std::string_view name, ByteView sealed);

// Only for names whose backend copy failed to decrypt; a Decrypt failure loses its detail.
Result<std::optional<ReceivedClip>> second_copy_validate(SyncEngine& engine, std::string_view name, ByteView sealed);
// No peer had a copy: the poll stops reading the file.
void second_copy_give_up(SyncEngine& engine, std::string_view name);

}  // namespace kst::sync
