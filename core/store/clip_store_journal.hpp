#pragma once
// clip_store.enc.journal: the changes made to the clip store since clip_store.enc was last written
// whole, so that one change costs a small flushed append instead of a rewrite of every record.
//
// The file is a header (8 bytes of magic, then the 24-byte nonce of the clip_store.enc it follows)
// and entries, each a 4-byte little-endian length, a 24-byte nonce and the XChaCha20-Poly1305
// sealing of the entry's JSON. An entry's associated data is the journal's file name, the store
// file's nonce and the entry's index, so entries apply only to the store file they were written
// after (every whole write gives that file a new nonce) and only in their order. A journal whose
// header names another nonce was folded into the store already and is ignored; an entry cut short
// by a crash at the end is dropped (its change was never reported as made).
//
// Any other damage (bytes changed or put in anywhere, a header that is not ours) is not a crash:
// the reader looks past it for the next entry that authenticates (each is sealed on its own, and
// its index says how many were lost before it), keeps every such entry, and reports the damage so
// that the opening sets the file aside instead of removing it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/store/clip_store.hpp"
#include "core/store/version_vector.hpp"

namespace kst::store {

inline constexpr std::string_view kClipStoreJournalName = "clip_store.enc.journal";
inline constexpr std::size_t kClipStoreJournalHeaderSize = 8 + crypto::kAeadNonceSize;

// One change: the records put (each replaces the first record with its id, or is added at the
// end), then, when `trim`, a trim to `live_limit` live records, and the sequence and vector as they
// are after the change.
struct ClipStoreJournalEntry {
  std::vector<ClipRecord> put;
  bool trim = false;
  std::uint64_t live_limit = 0;
  std::uint64_t this_device_seq = 0;
  VersionVector version_vector;
};
json::RecordSpec kst_record(const ClipStoreJournalEntry*);

// What a journal file held for the store file with a given nonce.
struct ClipStoreJournalRead {
  bool present = false;  // there was a file
  bool bound = false;    // its header names that store file
  std::vector<ClipStoreJournalEntry> entries;
  std::size_t torn_bytes = 0;  // an append a crash cut short, at the end
  // Damage that no crash leaves: the unreadable bytes, the entries known lost (by the indices of
  // the entries found after them) and whether the damage reaches the end, where the count of lost
  // entries cannot be known.
  std::size_t damaged_bytes = 0;
  std::uint64_t lost_entries = 0;
  bool damaged_end = false;
  // The index each entry was sealed with: after a loss it is more than its position.
  std::vector<std::uint64_t> indices;
  bool damaged() const { return damaged_bytes > 0 || lost_entries > 0; }
};
Result<ClipStoreJournalRead> clip_store_journal_read(const std::filesystem::path& journal, crypto::KeyView key,
                                                     crypto::NonceView store_nonce);

// Why an append did not happen; the caller writes the store whole instead.
enum class JournalRefusal : std::uint8_t {
  kStoreFileChanged,  // clip_store.enc no longer has the nonce the journal follows
  kJournalChanged,    // the journal is not the file, or not the length, this store last wrote
};

// What an entry adds to the journal beyond its JSON.
inline constexpr std::size_t kClipStoreJournalEntryOverhead = 4 + crypto::kAeadNonceSize + crypto::kAeadTagSize;

// Whether an append waits for the disk before it returns.
enum class JournalFlush : std::uint8_t { kNow, kOwed };

// Appends one entry, `json` being its record_encode (with `at.bytes` 0, first creates the file with
// its header, flushing the file and its folder), and flushes it (with kOwed an append to an
// existing file leaves that to clip_store_journal_flush, and says so in `at`); `at` then describes
// the longer file. A refusal is a value, an I/O failure an error; after either the file may end in
// a torn entry, so the caller must not append again before the store was written whole.
Result<std::optional<JournalRefusal>> clip_store_journal_append(const std::filesystem::path& journal,
                                                                const std::filesystem::path& store_file,
                                                                crypto::KeyView key, crypto::NonceView store_nonce,
                                                                ClipStoreJournalState& at, std::string_view json,
                                                                JournalFlush flush = JournalFlush::kNow);
// The entry whose length field is at `offset` of an open journal, `sealed` its sealed length, read
// back and authenticated as entry `index` of the journal that follows the store file `store_nonce`.
Result<ClipStoreJournalEntry> clip_store_journal_entry_read(int fd, crypto::KeyView key, crypto::NonceView store_nonce,
                                                            std::uint64_t offset, std::uint64_t sealed,
                                                            std::uint64_t index);
// Flushes the appends `at` owes the disk, when the journal is still the file they went to.
Status clip_store_journal_flush(const std::filesystem::path& journal, ClipStoreJournalState& at);

}  // namespace kst::store

namespace kst::store {

// Applies one entry to records (as opening replays it, and as a change makes it).
void clip_store_journal_apply(std::vector<ClipRecord>& records, const ClipStoreJournalEntry& entry);

}  // namespace kst::store
