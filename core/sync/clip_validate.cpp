#include "core/sync/clip_validate.hpp"

#include <algorithm>
#include <limits>

#include "core/error/core_error.hpp"
#include "core/format/clip_payload.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/clip_commit.hpp"

namespace kst::sync {

namespace {

std::uint64_t validate_add_window(std::uint64_t v) {
  constexpr std::uint64_t kWindow = 1'000'000;
  return v > std::numeric_limits<std::uint64_t>::max() - kWindow ? std::numeric_limits<std::uint64_t>::max()
                                                                 : v + kWindow;
}

}  // namespace

Status engine_note_known_clip(SyncEngine& engine, const format::ClipFileName& parsed, ByteView sealed) {
  auto opened = format::clip_file_open(engine.keys, sealed);
  if (!opened) return {};
  const format::ClipHeader& h = opened.value().header;
  if (h.created_at != parsed.created_at || h.device_id != parsed.device_id) return {};
  if (h.device_id == engine.device_id) {
    const std::uint64_t current = engine.clip_store ? engine.clip_store->this_device_seq() : engine.own_seq;
    if (current < h.seq && h.seq <= validate_add_window(current))
      engine.highest_own_seq_seen = std::max(engine.highest_own_seq_seen, h.seq);
    if (engine.clip_store) {
      auto raised = store::clip_store_raise_own_seq(*engine.clip_store, engine.device_id, engine.highest_own_seq_seen);
      if (!raised) return std::move(raised).error();
    } else {
      engine.own_seq = std::max(engine.own_seq, engine.highest_own_seq_seen);
    }
  }
  if (engine.clip_store) return store::clip_store_note_seq(*engine.clip_store, h.device_id, h.seq);
  return {};
}

namespace {

// The copy to the sync location, and the header indexed once the location holds it.
void validate_put_location(SyncEngine& engine, std::string_view name, ByteView sealed) {
  Status put = storage::sync_backend_put_clip(*engine.backend, name, sealed);
  const CoreError* ce = put ? nullptr : as_core_error(put.error());
  if (put || (ce && ce->code == CoreErrorCode::kAlreadyExists)) sync_index_clip_header(engine, name, sealed);
}

// Both roads' checks and store; with `settled` false the store waits for no disk, the location is
// left to received_clip_settle, and `stored` says whether that must follow.
//
// With a clip store, a clip is known when the store holds it and the history has it (`in_history`):
// one seen before but missing from either (a damaged journal or a large clip that no longer reads
// lost it from the store and from its vector, a kill came between the store and the history) is
// taken again, the store written only where it lacks the clip. A held clip sent again has its
// sequence noted, so the vector the peers read claims it.
Result<std::optional<ReceivedClip>> validate_and_store(SyncEngine& engine, std::string_view name, ByteView sealed,
                                                       bool settled, bool& stored, bool in_history) {
  if (engine.limits.paused) return std::optional<ReceivedClip>{};
  const store::ClipRecord* kept = engine.clip_store ? store::clip_store_find(*engine.clip_store, name) : nullptr;
  const bool in_store = kept && !kept->tombstoned;
  if (engine.clip_store ? in_store && in_history : engine.known_names.contains(name)) {
    if (in_store) KST_TRY_STATUS(store::clip_store_claim_held(*engine.clip_store, name));
    engine.known_names.insert(std::string(name));
    return std::optional<ReceivedClip>{};
  }
  // Seen here, gone from the store and still claimed by its vector: the live limit trimmed it,
  // nothing lost it.
  if (engine.clip_store && !kept && engine.known_names.contains(name)) {
    const auto head = format::clip_file_parse_header(sealed);
    if (head &&
        store::version_vector_contains(engine.clip_store->version_vector(), head->header.device_id, head->header.seq))
      return std::optional<ReceivedClip>{};
  }
  auto parsed = format::clip_file_name_parse(name);
  if (!parsed) return core_error(CoreError::malformed_clip("invalid clip name"));
  if (parsed->device_id == engine.device_id) {
    KST_TRY_STATUS(engine_note_known_clip(engine, *parsed, sealed));
    return std::optional<ReceivedClip>{};
  }
  bool deleted = engine.deleted_names.contains(name);
  if (!deleted && engine.clip_store) {
    const store::ClipRecord* rec = store::clip_store_find(*engine.clip_store, name);
    deleted = rec && rec->tombstoned;
  }
  if (deleted) {  // a deleted clip never comes back
    KST_TRY_STATUS(engine_note_known_clip(engine, *parsed, sealed));
    engine.known_names.insert(std::string(name));
    return std::optional<ReceivedClip>{};
  }
  auto opened = format::clip_file_open(engine.keys, sealed);
  if (!opened) return std::move(opened).error();
  format::OpenedClip clip = std::move(opened).value();
  if (clip.header.created_at != parsed->created_at || clip.header.device_id != parsed->device_id)
    return core_error(CoreError::malformed_clip("clip filename does not match its authenticated header"));
  if (in_store) {
    KST_TRY_STATUS(store::clip_store_claim_held(*engine.clip_store, name));
  } else {
    KST_TRY_STATUS(sync_store_received_clip(engine, name, clip.header.device_id, clip.header.created_at,
                                            clip.header.content_type, sealed, settled));
  }
  // Taken again or for the first time, the location is owed its copy (a kill may have come first).
  stored = true;
  engine.known_names.insert(std::string(name));
  if (settled) validate_put_location(engine, name, sealed);
  if (engine.limits.text_only && format::clip_content_kind(clip.header.content_type) != format::ClipContentKind::kText)
    return std::optional<ReceivedClip>{};
  return std::optional<ReceivedClip>{ReceivedClip{std::string(name), std::move(clip.header), std::move(clip.payload),
                                                  Bytes(sealed.begin(), sealed.end())}};
}

}  // namespace

Result<std::optional<ReceivedClip>> backend_clip_validate(SyncEngine& engine, std::string_view name, ByteView sealed) {
  bool stored = false;
  return validate_and_store(engine, name, sealed, true, stored, true);
}

Result<UnsettledClip> pushed_clip_validate(SyncEngine& engine, std::string_view name, ByteView sealed,
                                           bool in_history) {
  UnsettledClip out;
  auto clip = validate_and_store(engine, name, sealed, false, out.settle, in_history);
  if (!clip) return std::move(clip).error();
  out.clip = std::move(clip).value();
  return out;
}

Status received_clip_settle(SyncEngine& engine, std::string_view name, ByteView sealed) {
  Status flushed = engine.clip_store ? store::clip_store_flush(*engine.clip_store) : Status();
  validate_put_location(engine, name, sealed);
  return flushed;
}

Result<std::optional<ReceivedClip>> second_copy_validate(SyncEngine& engine, std::string_view name, ByteView sealed) {
  if (!engine.decrypt_failures.contains(name)) return std::optional<ReceivedClip>{};
  auto r = backend_clip_validate(engine, name, sealed);
  if (!r) {
    const CoreError* ce = as_core_error(r.error());
    if (ce && ce->code == CoreErrorCode::kDecrypt) return core_error(CoreError::plain(CoreErrorCode::kDecrypt));
    return r;
  }
  engine.decrypt_failures.erase(engine.decrypt_failures.find(name));
  engine.reliability->add(Reliability::kFolderClipSecondCopyFetched);
  return r;
}

void second_copy_give_up(SyncEngine& engine, std::string_view name) {
  auto it = engine.decrypt_failures.find(name);
  if (it == engine.decrypt_failures.end()) return;
  engine.decrypt_failures.erase(it);
  engine.reliability->add(Reliability::kFolderClipUndecryptable);
  engine.known_names.insert(std::string(name));
}

}  // namespace kst::sync
