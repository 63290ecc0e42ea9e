/*
 * Moves single clips between memory, the local clip store and the sync location. A capture passes
 * the limits and two content marks, gets a name and a sequence number, is sealed, and then goes to
 * the store, or straight to the location when there is no store. The start-up functions go the
 * other way: they read sealed clips back, open them and accept only those whose header agrees with
 * the file name. These paths share the engine's name sets, header index and sequence counters,
 * which have to stay in step with the store.
 */
#include "core/sync/clip_commit.hpp"

#include <algorithm>
#include <limits>

#include "core/crypto/sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_payload.hpp"
#include "core/sync/clip_marker.hpp"

namespace kst::sync {

namespace {

// How often a fresh suffix is drawn when a name is already taken before giving up.
constexpr int kCommitNameDraws = 16;

// A mark without a digest or a time never matches. If the clock stepped back behind the mark, the
// age counts as 0 instead of wrapping to a huge value, so the content still counts as recent. An
// age of exactly kDuplicateWindowMs matches as well.
bool commit_mark_matches(const ContentMark& mark, const crypto::Bytes32& digest, std::uint64_t now) {
  if (!mark.digest || !mark.at_ms) return false;
  if (*mark.digest != digest) return false;
  const std::uint64_t age = now > *mark.at_ms ? now - *mark.at_ms : 0;
  return age <= kDuplicateWindowMs;
}

bool commit_error_is(const Error& e, CoreErrorCode code) {
  const CoreError* ce = as_core_error(e);
  return ce && ce->code == code;
}

// A name nobody holds yet: two captures in one millisecond draw their suffixes independently,
// and a clash with a name already known or stored draws again rather than losing the clip.
Result<std::string> commit_fresh_name(const SyncEngine& engine, std::uint64_t now) {
  for (int i = 0; i < kCommitNameDraws; ++i) {
    auto parts = format::clip_capture_new(now, engine.device_id);
    if (!parts) return std::move(parts).error();
    std::string name = format::clip_file_name_build(parts.value());
    // Only memory and the store are asked here. A clash that exists just in the location shows up
    // later, as AlreadyExists in commit_put_clip.
    if (engine.known_names.contains(name)) continue;
    if (engine.clip_store && store::clip_store_find(*engine.clip_store, name)) continue;
    return name;
  }
  return core_error(CoreError::already_exists("clip name for " + std::to_string(now)));
}

// Writes the clip create-only; a name another writer took meanwhile gets a new suffix (the sealed
// bytes do not carry the suffix, so they stay valid). Other failures are left to the backend
// writer and the next poll: the clip is committed all the same.
void commit_put_clip(SyncEngine& engine, std::string& name, ByteView sealed, std::uint64_t now) {
  for (int i = 0; i < kCommitNameDraws; ++i) {
    Status st = storage::sync_backend_put_clip(*engine.backend, name, sealed);
    if (st || !commit_error_is(st.error(), CoreErrorCode::kAlreadyExists)) return;
    auto fresh = commit_fresh_name(engine, now);
    if (!fresh) return;
    // `name` is the caller's variable: the header index, known_names and the returned clip must
    // all use the redrawn name, not the first one.
    name = std::move(fresh).value();
  }
}

}  // namespace

Result<CommitOutcome> sync_commit_captured_clip(SyncEngine& engine, std::string_view mime, ByteView payload,
                                                std::uint64_t now, CaptureFlags flags, const Clock& clock) {
  // The cheap limits come before the hash, so a paused engine or an oversized payload costs no
  // digest. A skip is a successful outcome carrying a reason; an error result is kept for real
  // failures.
  if (engine.limits.paused) return CommitOutcome{ClipSkipReason{ClipSkipKind::kPaused}};
  if (engine.limits.text_only && format::clip_content_kind(mime) != format::ClipContentKind::kText)
    return CommitOutcome{ClipSkipReason{ClipSkipKind::kTextOnlyMode}};
  if (payload.size() > engine.limits.max_clip_bytes)
    return CommitOutcome{ClipSkipReason{ClipSkipKind::kTooLarge, payload.size(), engine.limits.max_clip_bytes}};
  const crypto::Bytes32 digest = crypto::core_sha256(payload);
  // Asked before last_committed, so content that matches both marks is reported as kJustApplied.
  if (commit_mark_matches(engine.last_applied, digest, now))
    return CommitOutcome{ClipSkipReason{ClipSkipKind::kJustApplied}};
  if (commit_mark_matches(engine.last_committed, digest, now))
    return CommitOutcome{ClipSkipReason{ClipSkipKind::kDuplicate}};

  auto drawn = commit_fresh_name(engine, now);
  if (!drawn) return std::move(drawn).error();
  std::string name = std::move(drawn).value();

  // Stays 0 for a local-only clip, which uses up no sequence number and is neither stored, put to
  // the location nor indexed.
  std::uint64_t seq = 0;
  if (!flags.local_only) {
    if (!engine.clip_store) {
      // Numbers seen in the location count too, or one already used could be given out again: with
      // own_seq 7 and 9 seen, the new clip gets 10.
      seq = std::max(engine.own_seq, engine.highest_own_seq_seen) + 1;
      engine.own_seq = seq;
    } else {
      // The store's counter must be raised before the next number is drawn from it, for the same
      // reason.
      auto raised = store::clip_store_raise_own_seq(*engine.clip_store, engine.device_id, engine.highest_own_seq_seen);
      if (!raised) return std::move(raised).error();
      auto next = store::clip_store_next_seq(*engine.clip_store);
      if (!next) return std::move(next).error();
      seq = next.value();
    }
  }

  format::ClipSealParams params{engine.device_id, now, seq, mime, flags.sensitive, engine.keys.current_epoch};
  auto sealed = format::clip_file_seal_new(crypto::key_view(engine.keys.current), params, payload, clock);
  if (!sealed) return std::move(sealed).error();
  Bytes bytes = std::move(sealed).value();

  if (!flags.local_only) {
    if (engine.clip_store) {
      const store::ClipRecord* existing = store::clip_store_find(*engine.clip_store, name);
      store::ClipRecord rec{name,
                            engine.device_id,
                            now,
                            std::string(mime),
                            existing ? existing->pinned : false,
                            existing ? existing->tombstoned : false,
                            bytes};
      // The store is written before the location. If it fails, the function returns with nothing
      // published and last_committed unchanged, so a new attempt with the same content is not
      // skipped as a duplicate.
      KST_TRY_STATUS(flags.flush_later ? store::clip_store_append_unflushed(*engine.clip_store, std::move(rec), seq)
                                       : store::clip_store_append(*engine.clip_store, std::move(rec), seq));
      if (flags.direct_write) {
        Status st = storage::sync_backend_put_clip(*engine.backend, name, bytes);
        (void)st;  // the backend writer publishes stored clips
      }
    } else {
      commit_put_clip(engine, name, bytes, now);
    }
    sync_index_clip_header(engine, name, bytes);
  }
  // Set for local-only clips as well, so copying the same content again within the window is
  // skipped for them too.
  engine.last_committed = ContentMark{digest, now};
  engine.known_names.insert(name);
  return CommitOutcome{CommittedClip{std::move(name), std::move(bytes), seq}};
}

Status sync_delete_marker_write(storage::SyncBackend& backend, const crypto::VaultKeyring& keys,
                                std::string_view name) {
  const std::string n(name);
  // NotFound here, and AlreadyExists for the marker below, mean that the step was done before. A
  // deletion that broke off halfway can therefore be run again from the start and completes. Any
  // other failure stops it at that step.
  Status st = storage::sync_backend_delete_clip(backend, n);
  if (!st && !commit_error_is(st.error(), CoreErrorCode::kNotFound)) return st;
  st = clip_marker_put(backend, keys, n + ".del");
  if (!st && !commit_error_is(st.error(), CoreErrorCode::kAlreadyExists)) return st;
  st = storage::sync_backend_delete_clip(backend, n + ".pin");
  if (!st && !commit_error_is(st.error(), CoreErrorCode::kNotFound)) return st;
  return {};
}

Status sync_delete_marker_apply(SyncEngine& engine, std::string_view name) {
  const std::string n(name);
  engine.remote_pin_names.erase(n);
  engine.header_index.erase(n);
  // A received copy is refused when its name is in this set or when the store has it tombstoned,
  // so without a store this set alone keeps the clip away.
  engine.deleted_names.insert(n);
  sync_trim_deleted_names(engine);
  if (engine.clip_store) return store::clip_store_tombstone(*engine.clip_store, n);
  return {};
}

Result<std::vector<RebuiltClip>> sync_folder_rebuild(SyncEngine& engine) {
  auto listing = storage::sync_backend_list_entries(*engine.backend);
  if (!listing) return std::move(listing).error();
  std::vector<RebuiltClip> out;
  const std::uint64_t base = engine.clip_store ? engine.clip_store->this_device_seq() : engine.own_seq;
  // The highest sequence number believed, held at the maximum instead of wrapping. With base 50, a
  // clip numbered 1000050 still raises the counter and 1000051 does not, though that clip is
  // returned all the same. This keeps one odd number from using up the range.
  const std::uint64_t ceiling = base > std::numeric_limits<std::uint64_t>::max() - 1'000'000
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : base + 1'000'000;
  for (const std::string& name : listing.value()) {
    if (name.ends_with(".del") || name.ends_with(".pin")) continue;
    if (engine.known_names.contains(name)) continue;
    auto parsed = format::clip_file_name_parse(name);
    // Only this device's own clips are rebuilt here. Those of other devices are left out of
    // known_names, so they can still be taken in as new.
    if (!parsed || parsed->device_id != engine.device_id) continue;
    auto bytes = storage::sync_backend_read(*engine.backend, name);
    // A file that does not read, parse or open is passed over, so one bad file does not stop the
    // rebuild. It also stays out of known_names.
    if (!bytes) continue;
    auto header = format::clip_file_parse_header(bytes.value());
    if (!header) continue;
    const auto& h = header.value().header;
    // The name can be changed by whoever can write to the location, so it has to agree with the
    // header in creation time and device.
    if (h.created_at != parsed->created_at || h.device_id != parsed->device_id) continue;
    sync_index_clip_header(engine, name, bytes.value());
    auto opened = format::clip_file_open(engine.keys, bytes.value());
    if (!opened) continue;
    const std::uint64_t seq = opened.value().header.seq;
    if (seq > base && seq <= ceiling) engine.highest_own_seq_seen = std::max(engine.highest_own_seq_seen, seq);
    engine.known_names.insert(name);
    out.push_back(RebuiltClip{name, std::move(opened).value(), std::move(bytes).value()});
  }
  // The listing's order need not be by time. Clips of the same millisecond keep the order in which
  // they were listed.
  std::stable_sort(out.begin(), out.end(), [](const RebuiltClip& a, const RebuiltClip& b) {
    return a.clip.header.created_at < b.clip.header.created_at;
  });
  if (!engine.clip_store) {
    // Without this the next commit would reuse a sequence number that a clip in the location
    // already carries.
    engine.own_seq = std::max(engine.own_seq, engine.highest_own_seq_seen);
  } else {
    auto raised = store::clip_store_raise_own_seq(*engine.clip_store, engine.device_id, engine.highest_own_seq_seen);
    (void)raised;
  }
  return out;
}

std::vector<RebuiltClip> sync_store_clips_history_lacks(SyncEngine& engine,
                                                        const std::function<bool(std::string_view)>& in_history) {
  std::vector<RebuiltClip> out;
  if (!engine.clip_store) return out;
  const auto& records = engine.clip_store->records();
  std::vector<std::string> lacking;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    // Deleted clips, and other kinds in text-only mode, are passed over before the history is
    // asked. The history is not expected to have them, so their absence says nothing about where
    // the gap begins.
    if (it->tombstoned || engine.deleted_names.contains(it->id)) continue;
    if (engine.limits.text_only && format::clip_content_kind(it->mime) != format::ClipContentKind::kText) continue;
    // With records A, B, C, D and a history that has B, the walk collects D and C and stops; A is
    // not looked at. The second loop reverses them to C, D.
    if (in_history(it->id)) break;
    lacking.push_back(it->id);
  }
  for (auto it = lacking.rbegin(); it != lacking.rend(); ++it) {
    auto bytes = store::clip_store_clip_bytes(*engine.clip_store, *it);
    if (!bytes.ok() || !bytes->has_value()) continue;
    auto parsed = format::clip_file_name_parse(*it);
    auto opened = format::clip_file_open(engine.keys, **bytes);
    if (!parsed || !opened) continue;
    if (opened->header.created_at != parsed->created_at || opened->header.device_id != parsed->device_id) continue;
    engine.known_names.insert(*it);
    out.push_back(RebuiltClip{*it, std::move(opened).value(), std::move(**bytes)});
  }
  return out;
}

Status sync_forget_clips(SyncEngine& engine, const std::vector<std::string>& names, bool delete_remote) {
  if (names.empty()) return {};
  for (const auto& n : names) {
    engine.header_index.erase(n);
    engine.deleted_names.insert(n);
  }
  sync_trim_deleted_names(engine);
  // A store failure is held back so that the remote files are still deleted, and is returned at
  // the end. A failed remote delete returns at once instead, and leaves the remaining names' files
  // in place.
  Status kept;
  if (engine.clip_store) kept = store::clip_store_reconcile_names(*engine.clip_store, names);
  if (delete_remote) {
    for (const auto& n : names) {
      // Names that are not clip file names are forgotten locally but never passed to the backend.
      // No ".del" marker is written here, unlike in sync_delete_marker_write.
      if (!format::is_clip_file_name(n)) continue;
      Status st = storage::sync_backend_delete_clip(*engine.backend, n);
      if (!st && !commit_error_is(st.error(), CoreErrorCode::kNotFound)) return st;
    }
  }
  return kept;
}

Status sync_store_received_clip(SyncEngine& engine, std::string_view name, std::string_view device,
                                std::uint64_t created, std::string_view mime, ByteView sealed, bool flushed) {
  if (!engine.clip_store) return {};
  // The new record carries over the pin and the tombstone of the one it replaces; otherwise
  // storing a clip again would unpin it or bring back a deleted one.
  const store::ClipRecord* existing = store::clip_store_find(*engine.clip_store, name);
  store::ClipRecord rec{std::string(name),
                        std::string(device),
                        created,
                        std::string(mime),
                        existing ? existing->pinned : false,
                        existing ? existing->tombstoned : false,
                        Bytes(sealed.begin(), sealed.end())};
  if (!flushed) return store::clip_store_upsert_unflushed(*engine.clip_store, std::move(rec));
  return store::clip_store_upsert(*engine.clip_store, std::move(rec));
}

std::vector<DeviceCount> sync_device_counts(const SyncEngine& engine) {
  static const store::VersionVector kEmpty;
  const store::VersionVector& local = engine.clip_store ? engine.clip_store->version_vector() : kEmpty;
  std::map<std::string, std::uint64_t, std::less<>> missing;
  // Runs include both ends, hence the + 1, and a device can have several: lacking 3 and 5 to 7
  // gives 1 + 3 = 4.
  for (const auto& run : store::version_vector_missing(local, engine.remote_vv))
    missing[run.device] += run.last - run.first + 1;
  std::vector<DeviceCount> rows;
  for (const auto& [dev, progress] : engine.remote_vv) {
    (void)progress;
    // Rows follow the remote vector, so a device that only the local vector knows gets none. One
    // with nothing missing gets 0.
    auto it = missing.find(dev);
    rows.push_back(DeviceCount{dev, store::version_vector_contiguous(engine.remote_vv, dev),
                               store::version_vector_contiguous(local, dev), it == missing.end() ? 0 : it->second});
  }
  return rows;
}

}  // namespace kst::sync
