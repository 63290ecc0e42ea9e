/*
 * Brings a SyncEngine up to date with a shared location and collects what other devices put there.
 * A poll first settles the watermarks, because the own sequence must be raised before it is
 * signed, then takes one listing and walks it twice: markers first, then clip files, so that a
 * clip deleted by a marker is not fetched in the same poll. What a file led to is kept in the
 * engine (known_names, read_attempts, decrypt_failures, unauthenticated_markers), and that memory
 * decides whether the next poll reads it again. The gap filler works from remote_vv and
 * recent_by_device, which a poll fills, so it has use for a poll before it.
 */
#include "core/sync/backend_poll.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/base/log.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/watermark.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/clip_marker.hpp"

namespace kst::sync {

namespace {

// The highest sequence believed when v is the one known, held at the type's maximum instead of
// wrapping. With v = 5 a watermark up to 1,000,005 is accepted and 1,000,006 is not.
std::uint64_t poll_saturating_window(std::uint64_t v) {
  return v > std::numeric_limits<std::uint64_t>::max() - kSeqBelievableJump ? std::numeric_limits<std::uint64_t>::max()
                                                                            : v + kSeqBelievableJump;
}

// The clip store's count wins when there is a store; engine.own_seq counts just for an engine
// without one, so the two must not be mixed.
std::uint64_t poll_current_own_seq(const SyncEngine& engine) {
  return engine.clip_store ? engine.clip_store->this_device_seq() : engine.own_seq;
}

// Reads every device's watermark; answers this device's own as it stands there (none when it is
// missing, unreadable or signed under another key).
std::optional<format::WatermarkPayload> poll_read_watermarks(SyncEngine& engine, crypto::KeyView key) {
  // The new view is built in `fresh` and `recent` and swapped in at the end. When the files cannot
  // be read, the engine therefore keeps the view of the last poll instead of an empty one.
  auto files = storage::storage_read_device_files(*engine.backend);
  if (!files) return std::nullopt;
  std::optional<format::WatermarkPayload> own;
  std::uint64_t own_max = 0;
  store::VersionVector fresh;
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> recent;
  for (const auto& file : files.value()) {
    auto payload = format::watermark_verify(key, file.bytes);
    if (!payload) continue;
    const format::WatermarkPayload& p = payload.value();
    // The own file never enters remote_vv: it is compared with the local count below and handed
    // back for the decision whether to write.
    if (p.device_id == engine.device_id) {
      own_max = std::max(own_max, p.watermark);
      own = p;
      continue;
    }
    // The jump is measured against the view before this poll, since engine.remote_vv is replaced
    // after the loop.
    const std::uint64_t known = store::version_vector_contiguous(engine.remote_vv, p.device_id);
    if (p.watermark > poll_saturating_window(known)) continue;  // a jump not believed
    store::version_vector_set_floor(fresh, p.device_id, p.watermark);
    std::map<std::uint64_t, std::string> kept;
    for (const auto& [seq, name] : p.recent) {
      // A device can announce its own clips and no others: names that do not parse or that carry
      // another device's id are dropped here, because the gap filler later reads these names from
      // the location.
      auto parsed = format::clip_file_name_parse(name);
      if (parsed && parsed->device_id == p.device_id) kept.emplace(seq, name);
    }
    format::watermark_recent_trim(kept, format::kWatermarkRecentMax);
    recent[p.device_id] = std::move(kept);
  }
  engine.remote_vv = std::move(fresh);
  engine.recent_by_device = std::move(recent);
  const std::uint64_t current = poll_current_own_seq(engine);
  // The location may know a higher own sequence than this device does. With current = 3 and a
  // standing watermark of 40, highest_own_seq_seen becomes 40 and the poll lifts the own count to
  // it before signing; a jump beyond the window is ignored.
  if (current < own_max && own_max <= poll_saturating_window(current))
    engine.highest_own_seq_seen = std::max(engine.highest_own_seq_seen, own_max);
  return own;
}

// Whether the watermark standing in the location already says what this poll would sign, and was
// signed recently enough: then the poll writes nothing (an idle device's poll costs no write).
bool poll_own_watermark_current(const std::optional<format::WatermarkPayload>& standing, std::uint64_t seq,
                                const std::map<std::uint64_t, std::string>& recent,
                                const std::optional<std::string>& vault_pub, std::uint64_t now_ms) {
  if (!standing || standing->watermark != seq || standing->vault_pub != vault_pub) return false;
  // The first test also keeps the unsigned subtraction from wrapping. A standing time ahead of the
  // clock counts as not current, so the watermark is signed again.
  if (now_ms < standing->updated_ms || now_ms - standing->updated_ms >= kOwnWatermarkRefreshMs) return false;
  // This size check is needed by the comparison that follows: it guarantees that `recent` has at
  // least as many entries as the standing list that is walked.
  if (standing->recent.size() != std::min(recent.size(), format::kWatermarkRecentMax)) return false;
  // The signer keeps the newest entries: compare from the top.
  return std::equal(standing->recent.rbegin(), standing->recent.rend(), recent.rbegin());
}

// Signing and storing are best effort. A failure is dropped, and as the standing file then still
// differs from what would be signed, the next poll tries again.
void poll_write_own_watermark(SyncEngine& engine, crypto::KeyView key, const Clock& clock,
                              const std::optional<format::WatermarkPayload>& standing) {
  std::map<std::uint64_t, std::string> recent;
  if (engine.clip_store)
    recent = store::clip_store_device_seqs(*engine.clip_store, engine.device_id, format::kWatermarkRecentMax);
  // A clock at or before zero is stamped as 0, since a negative value would turn into a huge
  // unsigned time.
  const auto wall = clock.wall_ms();
  const std::uint64_t now = wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
  const std::uint64_t seq = poll_current_own_seq(engine);
  if (poll_own_watermark_current(standing, seq, recent, engine.vault_pub, now)) return;
  std::optional<std::string_view> vault_pub;
  if (engine.vault_pub) vault_pub = *engine.vault_pub;
  auto bytes = format::watermark_sign(key, engine.device_id, seq, recent, now, vault_pub);
  if (!bytes) return;
  (void)storage::storage_put_device_file(*engine.backend, engine.device_id, bytes.value());
}

// An error that is not a CoreError has no code and matches none.
bool poll_error_is(const Error& e, CoreErrorCode code) {
  const CoreError* ce = as_core_error(e);
  return ce && ce->code == code;
}

bool poll_error_transient(const Error& e) {
  const CoreError* ce = as_core_error(e);
  return ce && io_error_is_transient(*ce);
}

// Stays at the maximum, because a count that wrapped to 0 would look like a first failure again.
std::uint32_t poll_saturating_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// A marker that did not authenticate is read again only now and then: a member may replace it.
constexpr std::uint32_t kMarkerRecheckPolls = 150;

// Whether the marker file counts. Its content is read once; a marker judged unauthenticated is
// reported once and remembered.
bool poll_marker_authentic(SyncEngine& engine, const std::string& entry, PollResult& result) {
  // The first refusal stores 0. The next 149 polls raise the count and answer false without
  // reading, and the 150th sets it back to 0 and reads the marker again.
  auto known = engine.unauthenticated_markers.find(entry);
  if (known != engine.unauthenticated_markers.end()) {
    known->second = poll_saturating_inc(known->second);
    if (known->second < kMarkerRecheckPolls) return false;
    known->second = 0;
  }
  auto bytes = storage::sync_backend_read(*engine.backend, entry);
  if (!bytes) return false;  // gone or unreadable for now: judged on a later poll
  // The size is tested first, so an oversized file is refused without being authenticated.
  if (bytes.value().size() <= kMarkerMaxBytes && clip_marker_authentic(engine.keys, entry, bytes.value())) {
    if (known != engine.unauthenticated_markers.end()) engine.unauthenticated_markers.erase(known);
    return true;
  }
  if (known == engine.unauthenticated_markers.end()) {
    engine.unauthenticated_markers.emplace(entry, 0);
    result.ignored_markers.push_back(entry);
  }
  return false;
}

std::string poll_error_text(const Error& e) {
  if (const CoreError* ce = as_core_error(e)) return core_error_fmt(*ce);
  return e.to_string();
}

// A clip-named file passed over for good: never read again, named once.
void poll_skip_file(SyncEngine& engine, const std::string& entry, std::string why, PollResult& result) {
  // Being in known_names is what makes the clip pass ignore the file from now on; the retry count
  // goes too, so that it no longer makes sync_poll_revisits answer true.
  engine.known_names.insert(entry);
  engine.read_attempts.erase(entry);
  result.skipped_files.emplace_back(entry, std::move(why));
}

// The name is what a listing shows, the header is what the clip claims. Both must give the same
// creation time and device, or a file could pass under another device's name.
bool poll_header_matches_name(const format::ClipHeader& h, const format::ClipFileName& name) {
  return h.created_at == name.created_at && h.device_id == name.device_id;
}

void poll_skip_misnamed(SyncEngine& engine, const std::string& entry, PollResult& result) {
  result.mismatched_names = poll_saturating_inc(result.mismatched_names);
  poll_skip_file(engine, entry, "its header does not match its name", result);
}

}  // namespace

bool sync_poll_revisits(const SyncEngine& engine) {
  return !engine.read_attempts.empty() || !engine.decrypt_failures.empty() || !engine.unauthenticated_markers.empty();
}

// Reads at 0 to 59 earlier failures, then at 74, 89 and so on, since 74 - 59 = 15. At 899 the
// difference is 840, a multiple of 15, so the poll that gives up still reads the file one last
// time.
bool poll_reads_after_failures(std::uint32_t attempts) {
  return attempts < kReadEveryPollUpTo || (attempts - (kReadEveryPollUpTo - 1)) % kReadEveryNthPollAfter == 0;
}

// `name` is still used after the read_attempts entry is erased, so it must not be a view of that
// entry's key; the poll passes the name from its listing. Below 900 the count is stored, and at
// 900 the file moves to known_names and is not tried again.
void engine_count_read_attempt(SyncEngine& engine, std::string_view name, std::uint32_t attempts, PollResult& result) {
  const std::uint32_t c = poll_saturating_inc(attempts);
  if (c < kGiveUpAtPoll) {
    engine.read_attempts[std::string(name)] = c;
    engine.reliability->add(Reliability::kFolderClipTruncatedRetries);
    return;
  }
  if (auto it = engine.read_attempts.find(name); it != engine.read_attempts.end()) engine.read_attempts.erase(it);
  result.given_up = poll_saturating_inc(result.given_up);
  engine.reliability->add(Reliability::kFolderClipGivenUp);
  std::string line = fmt::format("{} never materialized after {} polls; giving up", name, c);
  log_line("error: sync: " + line);
  result.given_up_lines.push_back(std::move(line));
  engine.known_names.insert(std::string(name));
}

Result<PollResult> sync_backend_poll(SyncEngine& engine, const Clock& clock) {
  PollResult result;
  // A paused engine touches neither the location nor its own state, and the caller gets an empty
  // result.
  if (engine.limits.paused) return result;

  crypto::Key32 key;
  crypto::peer_auth_key_derive_into(crypto::key_view(engine.keys.current), key);
  const std::optional<format::WatermarkPayload> own_standing = poll_read_watermarks(engine, crypto::key_view(key));
  if (engine.clip_store) {
    // A failure does not stop the poll: highest_own_seq_seen keeps its value, so the next poll
    // raises the store again.
    auto raised = store::clip_store_raise_own_seq(*engine.clip_store, engine.device_id, engine.highest_own_seq_seen);
    (void)raised;
  } else {
    engine.own_seq = std::max(engine.own_seq, engine.highest_own_seq_seen);
  }
  // Comes after the raise above, so the signed sequence takes in what the location already showed
  // for this device.
  poll_write_own_watermark(engine, crypto::key_view(key), clock, own_standing);

  auto listing = storage::sync_backend_list_entries(*engine.backend);
  if (!listing) return std::move(listing).error();

  std::set<std::string, std::less<>> deleted_here;
  std::set<std::string, std::less<>> pinned_here;
  std::set<std::string, std::less<>> markers_here;
  for (const std::string& entry : listing.value()) {
    // Shorter names cannot hold a marker suffix, and the subtraction in the next step would wrap
    // for them.
    if (entry.size() < 4) continue;
    const std::string base = entry.substr(0, entry.size() - 4);
    if (entry.ends_with(".del")) {
      markers_here.insert(entry);
      // A deletion applied before (ours, or a marker that authenticated) is not read again.
      if (deleted_here.contains(base)) continue;
      // A deletion already applied still has to block its clip in this poll, so it joins
      // deleted_here, but it is not reported to the caller a second time.
      if (engine.deleted_names.contains(base)) {
        deleted_here.insert(base);
      } else if (poll_marker_authentic(engine, entry, result)) {
        deleted_here.insert(base);
        result.deletions.push_back(base);
      }
    } else if (entry.ends_with(".pin")) {
      markers_here.insert(entry);
      // A pin known from an earlier poll is accepted by name; a new one is read and must
      // authenticate.
      if (engine.remote_pin_names.contains(base) || poll_marker_authentic(engine, entry, result))
        pinned_here.insert(base);
    }
  }
  // A marker gone from the listing loses its count, so one that returns under the same name is
  // read at once and, if refused, reported again.
  std::erase_if(engine.unauthenticated_markers, [&](const auto& m) { return !markers_here.contains(m.first); });
  // The store comes before deleted_names. If it fails, the poll ends with these names still
  // unrecorded, and the next poll finds the same deletions again.
  if (engine.clip_store && !result.deletions.empty())
    KST_TRY_STATUS(store::clip_store_reconcile_names(*engine.clip_store, result.deletions));
  for (const auto& n : result.deletions) engine.deleted_names.insert(n);
  // Trimming does not let a deleted clip through in this poll, as the clip pass checks
  // deleted_here.
  sync_trim_deleted_names(engine);
  for (const auto& n : deleted_here) engine.header_index.erase(n);

  // The changes are the differences between the two sets in both directions. With {a, b} known and
  // {b, c} standing, the result is a unpinned and c pinned. The standing set then becomes the
  // known one, so each change is told once.
  if (engine.sync_pins) {
    for (const auto& n : pinned_here)
      if (!engine.remote_pin_names.contains(n)) result.pin_changes.push_back(PinChange{n, true});
    for (const auto& n : engine.remote_pin_names)
      if (!pinned_here.contains(n)) result.pin_changes.push_back(PinChange{n, false});
    std::sort(result.pin_changes.begin(), result.pin_changes.end(), [](const PinChange& a, const PinChange& b) {
      return a.name != b.name ? a.name < b.name : a.pinned < b.pinned;
    });
    engine.remote_pin_names = std::move(pinned_here);
  }

  for (const std::string& entry : listing.value()) {
    if (entry.size() >= 4 && (entry.ends_with(".del") || entry.ends_with(".pin"))) continue;
    if (engine.known_names.contains(entry) || deleted_here.contains(entry)) continue;
    auto parsed = format::clip_file_name_parse(entry);
    if (!parsed) continue;
    // This device's own clips are not received back; remembering the name saves parsing it on
    // later polls.
    if (parsed->device_id == engine.device_id) {
      engine.known_names.insert(entry);
      continue;
    }
    // The iterator is used again to erase the entry once the file opens or fails to decrypt, so
    // nothing in between may erase it and carry on.
    const auto at = engine.read_attempts.find(entry);
    const std::uint32_t attempts = at == engine.read_attempts.end() ? 0 : at->second;
    // A poll that leaves the file out still counts. Otherwise the count would stand still and
    // never reach the next reading turn.
    if (!poll_reads_after_failures(attempts)) {
      engine_count_read_attempt(engine, entry, attempts, result);
      continue;
    }
    // The header line decides whether the body is worth fetching: a file whose header is not the
    // one its name promises costs one short read, once, however large it is.
    auto head = storage::sync_backend_read_head(*engine.backend, entry, storage::kClipHeadReadBytes);
    if (!head) {
      // A file that vanished or a passing fault says nothing about the content, so it costs no
      // attempt; any other error ends the poll.
      if (poll_error_is(head.error(), CoreErrorCode::kNotFound) || poll_error_transient(head.error())) continue;
      return std::move(head).error();
    }
    // Fewer bytes than asked for means the file ended. One of exactly kClipHeadReadBytes is not
    // taken as whole and is read again in full.
    const bool head_is_whole = head.value().size() < storage::kClipHeadReadBytes;
    auto line = format::clip_file_parse_header_line(head.value());
    if (!line) {
      // A full head without a line end cannot become a header by waiting, so the file is passed
      // over at once. A short one without a line end may still be growing and is retried.
      if (!head_is_whole &&
          std::find(head.value().begin(), head.value().end(), std::uint8_t{'\n'}) == head.value().end()) {
        poll_skip_file(engine, entry,
                       fmt::format("it has no header line in its first {} bytes", storage::kClipHeadReadBytes), result);
        continue;
      }
      // A header that does not parse may be a file still arriving: tried again as a cut body is.
      if (attempts == 0) result.unopened_files.emplace_back(entry, poll_error_text(line.error()));
      engine_count_read_attempt(engine, entry, attempts, result);
      continue;
    }
    if (!poll_header_matches_name(line.value().header, *parsed)) {
      poll_skip_misnamed(engine, entry, result);
      continue;
    }
    // Noted before the file is opened, because opening may well fail when the key of that epoch is
    // not here. With a current epoch of 2 and files under 3 and 5, the result is 5.
    if (const std::uint64_t epoch = line.value().header.key_epoch; epoch > engine.keys.current_epoch)
      result.newer_key_epoch = std::max(result.newer_key_epoch, epoch);
    Result<Bytes> bytes = std::move(head);  // a short file was read whole with its head
    if (!head_is_whole) {
      bytes = storage::sync_backend_read(*engine.backend, entry);
      if (!bytes) {
        if (poll_error_is(bytes.error(), CoreErrorCode::kNotFound) || poll_error_transient(bytes.error())) continue;
        // Too large is an answer about this one file, so it is passed over and the rest of the
        // listing still gets its turn.
        if (poll_error_is(bytes.error(), CoreErrorCode::kTooLarge)) {
          poll_skip_file(engine, entry, poll_error_text(bytes.error()), result);
          continue;
        }
        return std::move(bytes).error();
      }
    }
    // The file may have been replaced between the two reads: what is opened is judged again.
    if (auto header = format::clip_file_parse_header(bytes.value()); header) {
      if (!poll_header_matches_name(header.value().header, *parsed)) {
        poll_skip_misnamed(engine, entry, result);
        continue;
      }
      // Indexed before opening, so pruning can know the size and origin of a clip that this device
      // fails to decrypt.
      sync_index_clip_header(engine, entry, bytes.value());
    }
    auto opened = format::clip_file_open(engine.keys, bytes.value());
    if (opened) {
      if (at != engine.read_attempts.end()) engine.read_attempts.erase(at);
      engine.known_names.insert(entry);
      // The name is already in known_names at this point, so a clip left out by the text-only
      // limit is not opened again by the next poll.
      if (engine.limits.text_only &&
          format::clip_content_kind(opened.value().header.content_type) != format::ClipContentKind::kText)
        continue;
      result.clips.push_back(ReceivedClip{entry, std::move(opened.value().header), std::move(opened.value().payload),
                                          std::move(bytes).value()});
      continue;
    }
    // A decrypt failure has its own, much shorter count, and the read count is dropped. The first
    // failure reports the file and asks for a second copy; the fourth moves it to known_names. `n`
    // refers into the map and must not be used after the erase.
    if (poll_error_is(opened.error(), CoreErrorCode::kDecrypt)) {
      if (at != engine.read_attempts.end()) engine.read_attempts.erase(at);
      std::uint32_t& n = engine.decrypt_failures[entry];
      const std::uint32_t before = n;
      if (before == 0) result.unopened_files.emplace_back(entry, poll_error_text(opened.error()));
      n = poll_saturating_inc(n);
      if (before == 0) result.second_copy_wanted.push_back(entry);
      if (n >= 4) {
        engine.decrypt_failures.erase(entry);
        engine.reliability->add(Reliability::kFolderClipUndecryptable);
        engine.known_names.insert(entry);
      }
      continue;
    }
    // Other failures to open are treated like a file still arriving: reported on the first
    // attempt, then counted towards giving up.
    if (attempts == 0) result.unopened_files.emplace_back(entry, poll_error_text(opened.error()));
    engine_count_read_attempt(engine, entry, attempts, result);
  }
  // The listing's order carries no meaning for the caller, so clips are put oldest first, with the
  // name deciding between equal times.
  std::stable_sort(result.clips.begin(), result.clips.end(), [](const ReceivedClip& a, const ReceivedClip& b) {
    return a.header.created_at != b.header.created_at ? a.header.created_at < b.header.created_at : a.name < b.name;
  });
  return result;
}

// One clip that fails does not stop the others: its error is collected under its name and the walk
// goes on.
GapFillResult sync_backend_fill_gaps(SyncEngine& engine) {
  GapFillResult out;
  static const store::VersionVector kNoneHeld;
  // Without a store nothing counts as held, so every announced sequence is missing and known_names
  // alone keeps clips from being fetched twice. The empty vector is static because `local` is a
  // reference to it.
  const store::VersionVector& local = engine.clip_store ? engine.clip_store->version_vector() : kNoneHeld;
  for (const auto& run : store::version_vector_missing(local, engine.remote_vv)) {
    auto dev = engine.recent_by_device.find(run.device);
    if (dev == engine.recent_by_device.end()) continue;
    std::vector<std::string> names;
    // Both ends of the run belong to it. For a run of 4 to 6 and announced sequences 3, 5, 6 and
    // 9, the names of 5 and 6 are taken; 4 has no announced name and stays missing.
    for (auto it = dev->second.lower_bound(run.first); it != dev->second.end() && it->first <= run.last; ++it)
      names.push_back(it->second);
    for (const auto& name : names) {
      if (engine.known_names.contains(name)) continue;
      auto bytes = storage::sync_backend_read(*engine.backend, name);
      if (!bytes) {
        out.failures.emplace_back(name, std::move(bytes).error());
        continue;
      }
      auto clip = backend_clip_validate(engine, name, bytes.value());
      if (!clip) {
        out.failures.emplace_back(name, std::move(clip).error());
        continue;
      }
      // Validation can succeed without yielding a clip; that is neither a clip nor a failure, and
      // nothing is recorded.
      if (clip.value()) out.clips.push_back(std::move(*clip.value()));
    }
  }
  return out;
}

}  // namespace kst::sync
