#pragma once
// The encrypted local clip store, clip_store.enc: this device's record of the clips it captured or
// received (each with its whole sealed clip file), tombstones of deleted clips, the last sequence
// given to one of its own clips, and its version vector. The file is 24 bytes of nonce, then the
// XChaCha20-Poly1305 sealing of the JSON envelope with the file name as associated data.
//
// Every change is on disk before it is kept: most mutations work on copies and the store takes them
// only when the change was written, as a flushed append to clip_store.enc.journal beside the file
// (clip_store_journal.hpp) or, when the journal is due to be folded in, by writing the file whole.
// An opening replays the journal and folds it in. The store has no lock; its owner (the sync
// engine) serialises access.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/unique_fd.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/store/clip_store_held.hpp"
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

// A large clip whose sealed bytes follow the envelope in clip_store.enc as a segment of their own
// (clip_store_held.hpp), its record's kst_bytes left empty: a read opens one clip, not the file.
struct ClipSegment {
  std::string id;
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t size = 0;    // the clip's bytes
  Bytes head;                // the clip file's header line, with its line feed
  friend bool operator==(const ClipSegment&, const ClipSegment&) = default;
};
json::RecordSpec kst_record(const ClipSegment*);

struct ClipStoreEnvelope {
  std::uint32_t v = 1;
  std::vector<ClipRecord> records;
  std::uint64_t this_device_seq = 0;
  VersionVector version_vector;
  bool name_binding_swept = false;
  std::optional<std::vector<ClipSegment>> segments;  // left out of a file without large clips
};
json::RecordSpec kst_record(const ClipStoreEnvelope*);

struct SweepReport {
  std::size_t examined = 0;
  std::size_t removed = 0;
  std::size_t undecided = 0;
  bool saved = false;
};

// Why a clip store operation refused, before it becomes the core error's MalformedClipStore reason
// (`clip_store_fault_text` gives the reason texts).
enum class ClipStoreFault : std::uint8_t {
  kShorterThanNonce,
  kNoFileName,
  kNoParentDirectory,
  kUnsupportedVersion,
  kSequenceExhausted,
  kNotNextSequence,
  kRecordSequenceMismatch,
  kHeldClipChanged,
};
std::string_view clip_store_fault_text(ClipStoreFault fault);

// The largest clip_store.enc that is read or written. Far above what 100 live clips and 100,000
// tombstones take in practice, and below what the three copies a read needs (sealed, plain, decoded)
// could afford; a change that would pass it fails instead of writing a file no opening would read.
inline constexpr std::size_t kClipStoreFileMax = std::size_t{1} << 30;

// Where an open store stands with its journal (clip_store_journal.hpp): the entries and bytes it
// holds (0 bytes: none for the current store file yet) and which file it is, so a journal removed
// or replaced behind the store's back is never appended to.
struct ClipStoreJournalState {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool flush_owed = false;                 // an append was written without its flush
  std::shared_ptr<const UniqueFd> reader;  // the journal, open for reading since it was created
};

// The journal is folded into clip_store.enc (the file written whole) before it passes this size
// or the file's own, whichever is larger, so a change costs an append and, now and then, a share
// of one rewrite.
inline constexpr std::size_t kClipStoreJournalFoldFloor = std::size_t{4} << 20;

class ClipStore;

// A journal found damaged at an opening (not just cut short by a crash): what was read of it and
// where it was kept.
struct ClipStoreJournalDamage {
  std::size_t kept = 0;       // changes read and applied
  std::uint64_t lost = 0;     // changes known lost
  bool lost_unknown = false;  // the damage reaches the end: more may have been lost
  std::size_t unreadable_bytes = 0;
  std::filesystem::path aside;  // the damaged journal, as it was
};
// One sentence for the log and the recent problems.
std::string clip_store_journal_damage_text(const ClipStoreJournalDamage& damage);

Result<ClipStore> clip_store_open(const std::filesystem::path& folder, crypto::KeyView key, std::size_t live_limit,
                                  const Clock& clock);
Status clip_store_save(const ClipStore& store, const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                       const VersionVector& vv);
Status clip_store_append(ClipStore& store, ClipRecord record, std::uint64_t seq);
// The same, written to the journal without waiting for the disk (as clip_store_upsert_unflushed):
// for a captured clip that leaves for the peers while its flush runs.
Status clip_store_append_unflushed(ClipStore& store, ClipRecord record, std::uint64_t seq);
Status clip_store_upsert(ClipStore& store, ClipRecord record);
// The same, written to the journal without waiting for the disk: the change is in the file (a
// killed program loses nothing), and clip_store_flush puts it on the disk. For a clip another
// device still holds, whose user should not wait for this disk before it is on the clipboard.
Status clip_store_upsert_unflushed(ClipStore& store, ClipRecord record);
// Flushes what the unflushed changes wrote; nothing when none is owed.
Status clip_store_flush(ClipStore& store);

// The same flush in three steps, so that the disk's wait needs no hold on the store: the ticket is
// taken and settled while the store's owner serialises access, and run without it (other changes
// may be made meanwhile). Settling clears what the run put on the disk; a failed run, or one whose
// journal was appended to meanwhile and cannot say so, leaves the rest to clip_store_flush (a
// failed run is flushed again there, or the store written whole).
struct ClipStoreFlushTicket {
  bool owed = false;
  std::shared_ptr<const UniqueFd> journal;  // the journal the owed appends went to
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t entries = 0;  // the journal's entries when the ticket was taken
};
ClipStoreFlushTicket clip_store_flush_ticket(const ClipStore& store);
// The disk's wait: fdatasync of the ticket's journal; nothing when none is owed.
Status clip_store_flush_ticket_run(const ClipStoreFlushTicket& ticket);
Status clip_store_flush_settle(ClipStore& store, const ClipStoreFlushTicket& ticket, const Status& ran);
Status clip_store_set_pinned(ClipStore& store, std::string_view id, bool pinned);
Status clip_store_tombstone(ClipStore& store, std::string_view id);
Status clip_store_reconcile_names(ClipStore& store, const std::vector<std::string>& names);
Status clip_store_note_seq(ClipStore& store, std::string_view device, std::uint64_t seq);
// The vector claims the clip the store holds live under `id` (its header's device and sequence):
// one kept while its sequence was not noted (a journal damaged after it) is not asked for again.
// Nothing for a tombstone or an id the store does not hold.
Status clip_store_claim_held(ClipStore& store, std::string_view id);
Result<bool> clip_store_raise_own_seq(ClipStore& store, std::string_view own_id, std::uint64_t floor);

// The open store. Its records, sequence and vector change only through the clip_store_* operations:
// pinning and tombstoning change the record in place and then save; every other change is kept
// only after the file holding it was written. A clip of kClipStoreHeldFrom bytes or more is kept
// in memory only until its change is written: its record's kst_bytes are then empty, and
// clip_store_clip_bytes reads them from the journal entry or the file segment that holds them.
class ClipStore {
 public:
  // An empty store for `path` that has read nothing (the file is written at its first change).
  ClipStore(std::filesystem::path path, crypto::KeyView key, std::size_t live_limit = kClipStoreLiveLimit);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<ClipRecord>& records() const { return records_; }
  std::size_t live_limit() const { return live_limit_; }
  std::uint64_t this_device_seq() const { return this_device_seq_; }
  const VersionVector& version_vector() const { return version_vector_; }
  bool name_binding_swept() const { return name_binding_swept_; }
  // Present when the name-binding sweep ran at this opening.
  const std::optional<SweepReport>& sweep() const { return sweep_; }
  // Where an unreadable file was moved at this opening (it is kept, never deleted).
  const std::optional<std::filesystem::path>& set_aside() const { return set_aside_; }
  // Present when the journal was found damaged at this opening.
  const std::optional<ClipStoreJournalDamage>& journal_damage() const { return journal_damage_; }

 private:
  friend Result<ClipStore> clip_store_open(const std::filesystem::path&, crypto::KeyView, std::size_t, const Clock&);
  friend Status clip_store_save(const ClipStore&, const std::vector<ClipRecord>&, std::uint64_t, const VersionVector&);
  friend Status clip_store_append(ClipStore&, ClipRecord, std::uint64_t);
  friend Status clip_store_upsert(ClipStore&, ClipRecord);
  friend Status clip_store_upsert_unflushed(ClipStore&, ClipRecord);
  friend Status clip_store_flush(ClipStore&);
  friend ClipStoreFlushTicket clip_store_flush_ticket(const ClipStore&);
  friend Status clip_store_flush_settle(ClipStore&, const ClipStoreFlushTicket&, const Status&);
  friend Status clip_store_set_pinned(ClipStore&, std::string_view, bool);
  friend Status clip_store_tombstone(ClipStore&, std::string_view);
  friend Status clip_store_reconcile_names(ClipStore&, const std::vector<std::string>&);
  friend Status clip_store_note_seq(ClipStore&, std::string_view, std::uint64_t);
  friend Result<bool> clip_store_raise_own_seq(ClipStore&, std::string_view, std::uint64_t);
  friend Result<std::optional<Bytes>> clip_store_clip_bytes(const ClipStore&, std::string_view);
  friend struct ClipStoreInternals;

  std::filesystem::path path_;
  crypto::Key32 key_;
  std::vector<ClipRecord> records_;
  std::size_t live_limit_ = kClipStoreLiveLimit;
  std::uint64_t this_device_seq_ = 0;
  VersionVector version_vector_;
  bool name_binding_swept_ = true;
  std::optional<SweepReport> sweep_;
  std::optional<std::filesystem::path> set_aside_;
  std::optional<ClipStoreJournalDamage> journal_damage_;
  // The nonce and size of clip_store.enc as this store last read or wrote it (none: no file yet),
  // and its journal. A failed write may leave a torn journal entry, so the next change is then
  // written whole.
  std::optional<crypto::Nonce24> file_nonce_;
  std::uint64_t file_bytes_ = 0;
  ClipStoreJournalState journal_;
  bool journal_usable_ = true;
  // Where the bytes of the large clips lie whose records hold none, by id.
  std::map<std::string, HeldClipBytes, std::less<>> held_;
  // The lock on the store's folder this opening took (none: another store held it); while held,
  // no other opening sweeps the folder's temporaries.
  std::shared_ptr<const UniqueFd> folder_lock_;
};

crypto::Key32 clip_store_key(crypto::KeyView vault_key);

// Opening: the file is read (a missing one is an empty store); one that cannot be decrypted is
// moved aside to "clip_store.enc.unreadable-<ms>" and the store starts empty, and if it cannot be
// moved the opening fails, so no later save can overwrite it.
inline Result<ClipStore> clip_store_open_at(const std::filesystem::path& folder, crypto::KeyView key,
                                            const Clock& clock) {
  return clip_store_open(folder, key, kClipStoreLiveLimit, clock);
}
// True when the file is now under new_key, false when there is no file.
Result<bool> clip_store_reseal(const std::filesystem::path& folder, crypto::KeyView old_key, crypto::KeyView new_key);

// The envelope of a whole clip_store.enc, the large clips' bytes put back into their records.
Result<ClipStoreEnvelope> clip_store_decrypt(crypto::KeyView key, const std::filesystem::path& path, ByteView file);
void clip_store_trim(std::vector<ClipRecord>& records, std::size_t live_limit);

Result<std::uint64_t> clip_store_next_seq(const ClipStore& store);
// The record with `id`, without reading anything: a large clip's kst_bytes are empty in it.
const ClipRecord* clip_store_find(const ClipStore& store, std::string_view id);
// The sealed bytes of the clip with `id` (none: no such record, or a tombstone), read from the
// disk for a large clip.
Result<std::optional<Bytes>> clip_store_clip_bytes(const ClipStore& store, std::string_view id);
std::set<std::string, std::less<>> clip_store_tombstone_ids(const ClipStore& store);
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
