#pragma once
// The encrypted local clip store, clip_store.enc: this device's record of the clips it captured or
// received (each with its whole sealed clip file), tombstones of deleted clips, the last sequence
// given to one of its own clips, and its version vector. The file is 24 bytes of nonce, then the
// XChaCha20-Poly1305 sealing of the JSON envelope with the file name as associated data.
//
// Every change is saved before it is kept: mutations work on copies and the store takes them only
// when the file was written (pin and tombstone change in place first, as their callers expect).
// The store has no lock; its owner (the sync engine) serialises access.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec.hpp"
#include "core/store/version_vector.hpp"

namespace kst::store {

inline constexpr std::string_view kClipStoreFileName = "clip_store.enc";
inline constexpr std::size_t kClipStoreLiveLimit = 100;
inline constexpr std::size_t kClipStoreTombstoneLimit = 100'000;

struct ClipRecord {
  std::string id;  // the clip's file name
  std::string device;
  std::uint64_t ts = 0;
  std::string mime;
  bool pinned = false;
  bool tombstoned = false;
  Bytes kst_bytes;  // the sealed clip file; empty in a tombstone
  friend bool operator==(const ClipRecord&, const ClipRecord&) = default;
};
json::RecordSpec kst_record(const ClipRecord*);

struct ClipStoreEnvelope {
  std::uint32_t v = 1;
  std::vector<ClipRecord> records;
  std::uint64_t this_device_seq = 0;
  VersionVector version_vector;
  bool name_binding_swept = false;
};
json::RecordSpec kst_record(const ClipStoreEnvelope*);

struct SweepReport {
  std::size_t examined = 0;
  std::size_t removed = 0;
  std::size_t undecided = 0;
  bool saved = false;
};

struct ClipStore {
  std::filesystem::path path;
  crypto::Key32 key;
  std::vector<ClipRecord> records;
  std::size_t live_limit = kClipStoreLiveLimit;
  std::uint64_t this_device_seq = 0;
  VersionVector version_vector;
  bool name_binding_swept = true;
  std::optional<SweepReport> sweep;  // present when the name-binding sweep ran at this opening
  // Where an unreadable file was moved at this opening (it is kept, never deleted).
  std::optional<std::filesystem::path> set_aside;
};

crypto::Key32 clip_store_key(crypto::KeyView vault_key);

Result<ClipStore> clip_store_open(const std::filesystem::path& folder, crypto::KeyView key, std::size_t live_limit);
inline Result<ClipStore> clip_store_open_at(const std::filesystem::path& folder, crypto::KeyView key) {
  return clip_store_open(folder, key, kClipStoreLiveLimit);
}
// True when the file is now under new_key, false when there is no file.
Result<bool> clip_store_reseal(const std::filesystem::path& folder, crypto::KeyView old_key, crypto::KeyView new_key);

Result<ClipStoreEnvelope> clip_store_decrypt(crypto::KeyView key, const std::filesystem::path& path, ByteView file);
Status clip_store_save(const ClipStore& store, const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                       const VersionVector& vv);
void clip_store_trim(std::vector<ClipRecord>& records, std::size_t live_limit);

Result<std::uint64_t> clip_store_next_seq(const ClipStore& store);
Status clip_store_append(ClipStore& store, ClipRecord record, std::uint64_t seq);
Status clip_store_upsert(ClipStore& store, ClipRecord record);
std::optional<ClipRecord> clip_store_get(const ClipStore& store, std::string_view id);
Status clip_store_set_pinned(ClipStore& store, std::string_view id, bool pinned);
Status clip_store_tombstone(ClipStore& store, std::string_view id);
Status clip_store_reconcile_names(ClipStore& store, const std::vector<std::string>& names);
std::set<std::string, std::less<>> clip_store_tombstone_ids(const ClipStore& store);
Status clip_store_note_seq(ClipStore& store, std::string_view device, std::uint64_t seq);
Result<bool> clip_store_raise_own_seq(ClipStore& store, std::string_view own_id, std::uint64_t floor);
std::map<std::uint64_t, std::string> clip_store_device_seqs(const ClipStore& store, std::string_view device,
                                                            std::size_t limit);

struct PeerClipRef {
  std::string device;
  std::uint64_t seq = 0;
  std::string id;
  friend bool operator==(const PeerClipRef&, const PeerClipRef&) = default;
};
std::vector<PeerClipRef> clip_store_records_for_peer(const ClipStore& store, const std::vector<SeqRun>& runs);

}  // namespace kst::store
