#include "core/store/clip_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/clip_file.hpp"
#include "core/format/file_read.hpp"
#include "core/format/private_folder.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/store/clip_store_journal.hpp"

namespace kst::store {

json::RecordSpec kst_record(const ClipRecord*) {
  using namespace json;
  return record("ClipRecord", field("id", &ClipRecord::id), field("device", &ClipRecord::device),
                field("ts", &ClipRecord::ts), field("mime", &ClipRecord::mime), field("pinned", &ClipRecord::pinned),
                field("tombstoned", &ClipRecord::tombstoned), field("kst_bytes", &ClipRecord::kst_bytes));
}

json::RecordSpec kst_record(const ClipSegment*) {
  using namespace json;
  return record("ClipSegment", field("id", &ClipSegment::id), field("offset", &ClipSegment::offset),
                field("size", &ClipSegment::size), field("head", &ClipSegment::head));
}

json::RecordSpec kst_record(const ClipStoreEnvelope*) {
  using namespace json;
  return record("Envelope", field("v", &ClipStoreEnvelope::v), field("records", &ClipStoreEnvelope::records),
                field("this_device_seq", &ClipStoreEnvelope::this_device_seq, kDefaulted),
                field("version_vector", &ClipStoreEnvelope::version_vector, kDefaulted),
                field("name_binding_swept", &ClipStoreEnvelope::name_binding_swept, kDefaulted),
                field("segments", &ClipStoreEnvelope::segments, kDefaulted | kSkipIfNone));
}

std::string_view clip_store_fault_text(ClipStoreFault fault) {
  switch (fault) {
    case ClipStoreFault::kShorterThanNonce:
      return "clip store file is shorter than its nonce";
    case ClipStoreFault::kNoFileName:
      return "clip store path has no file name";
    case ClipStoreFault::kNoParentDirectory:
      return "clip store path has no parent directory";
    case ClipStoreFault::kUnsupportedVersion:
      return "unsupported clip store format version";
    case ClipStoreFault::kSequenceExhausted:
      return "clip sequence exhausted";
    case ClipStoreFault::kNotNextSequence:
      return "capture sequence is not the next store sequence";
    case ClipStoreFault::kRecordSequenceMismatch:
      return "capture record sequence does not match store sequence";
    case ClipStoreFault::kHeldClipChanged:
      return "a stored clip read back is not the size its record gives";
  }
  return "clip store fault";
}

std::string clip_store_journal_damage_text(const ClipStoreJournalDamage& d) {
  return "the clip store journal was damaged: " + std::to_string(d.kept) + " change(s) read, " +
         (d.lost_unknown ? "at least " + std::to_string(d.lost + 1) : std::to_string(d.lost)) + " lost, " +
         std::to_string(d.unreadable_bytes) + " bytes unreadable; it was kept as " + d.aside.string();
}

namespace {

namespace fs = std::filesystem;

// The module's one way to its core error.
Error clip_store_error(ClipStoreFault fault) {
  return core_error(CoreError::malformed_clip_store(std::string(clip_store_fault_text(fault))));
}
Error clip_store_io_error(const std::error_code& ec) { return core_error(CoreError::from_errno(ec.value())); }

// The path's file name as text for the associated data; the store only ever uses "clip_store.enc",
// but the rule is general.
Result<std::string> clip_store_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return clip_store_error(ClipStoreFault::kNoFileName);
  return name;
}

// Old cipher, another key or a file cut short: nothing in it can be read with this key.
bool clip_store_reset_worthy(ByteView file, const Error& e) {
  if (file.size() < crypto::kAeadNonceSize) return true;
  const auto* ce = e.kind<CoreError>();
  return ce && ce->code == CoreErrorCode::kDecrypt;
}

// An unreadable store (old cipher, other key, damage) is moved aside rather than deleted: with a
// wrong vault key in hand the file may still be the user's only copy of their history. When it
// cannot be moved, the opening fails, so that no save replaces it.
Result<fs::path> clip_store_set_aside(const fs::path& path, const Clock& clock) {
  const fs::path aside = path.string() + ".unreadable-" + std::to_string(clock.wall_ms());
  std::error_code ec;
  if (fs::exists(aside, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return clip_store_io_error(ec).context("moving the unreadable clip store aside");
  }
  fs::rename(path, aside, ec);
  if (ec) return clip_store_io_error(ec).context("moving the unreadable clip store aside");
  return aside;
}

std::ptrdiff_t clip_record_index(const std::vector<ClipRecord>& records, std::string_view id) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].id == id) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

ClipRecord clip_tombstone_for(std::string_view id) {
  ClipRecord r;
  r.id = std::string(id);
  r.tombstoned = true;
  return r;
}

// The header's (device, seq) goes into the vector copy when the record's bytes parse.
Status clip_note_header(VersionVector& vv, const ClipRecord& record, const std::uint64_t* expect_seq) {
  const auto parsed = format::clip_file_parse_header(record.kst_bytes);
  if (!parsed.ok()) return {};
  const format::ClipHeader& h = parsed->header;
  if (expect_seq && h.seq != *expect_seq) return clip_store_error(ClipStoreFault::kRecordSequenceMismatch);
  return version_vector_record(vv, h.device_id, h.seq);
}

fs::path clip_store_journal_path(const fs::path& store_file) { return store_file.string() + ".journal"; }

// A file holding large clips puts them first, each a segment of its own, then the sealed envelope,
// then a trailer: the envelope's sealed length (8 bytes, little-endian) and kSegmentedMagic. A file
// without one is the nonce and the sealed envelope alone, as every file was before.
constexpr std::uint8_t kSegmentedMagic[8] = {'K', 'S', 'T', 'C', 'S', 'S', '1', '\n'};
constexpr std::size_t kTrailerSize = 8 + sizeof kSegmentedMagic;

using HeldMap = std::map<std::string, HeldClipBytes, std::less<>>;

bool record_is_large(const ClipRecord& r) { return !r.tombstoned && r.kst_bytes.size() >= kClipStoreHeldFrom; }

// The held bytes of a live record that keeps none in memory.
const HeldClipBytes* held_for(const HeldMap& held, const ClipRecord& r) {
  if (r.tombstoned || !r.kst_bytes.empty()) return nullptr;
  const auto it = held.find(r.id);
  return it == held.end() ? nullptr : &it->second;
}

// Where the envelope lies in a file of `size` bytes whose last bytes are `trailer`: none for a
// file without segments.
std::optional<std::uint64_t> segmented_envelope_size(std::uint64_t size, ByteView trailer) {
  if (size < crypto::kAeadNonceSize + crypto::kAeadTagSize + kTrailerSize || trailer.size() != kTrailerSize)
    return std::nullopt;
  if (!std::equal(std::begin(kSegmentedMagic), std::end(kSegmentedMagic), trailer.begin() + 8)) return std::nullopt;
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(trailer[static_cast<std::size_t>(i)]) << (8 * i);
  if (n < crypto::kAeadTagSize || n > size - crypto::kAeadNonceSize - kTrailerSize) return std::nullopt;
  return n;
}

struct SealedStoreFile {
  crypto::Nonce24 nonce{};
  std::size_t size = 0;
  HeldMap held;  // the large clips, in this file
};

// One large clip of the file being written, from memory or from where it is held.
struct SegmentSource {
  const ClipRecord* record = nullptr;
  const HeldClipBytes* held = nullptr;
  std::uint64_t size = 0;
};

// clip_store.enc written whole: exactly these records, sequence and vector, with the flag given.
// The large clips' bytes are written one at a time, those held on disk read back from there, so a
// fold never has them all in memory at once.
Result<SealedStoreFile> clip_store_write_file(const fs::path& path, const crypto::Key32& key, bool swept,
                                              const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                                              const VersionVector& vv, const HeldMap& held,
                                              std::string* unreadable = nullptr) {
  KST_TRY(const std::string name, clip_store_file_name(path));
  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  ClipStoreEnvelope env;
  env.this_device_seq = this_device_seq;
  env.version_vector = vv;
  env.name_binding_swept = swept;
  env.records.reserve(records.size());
  std::vector<SegmentSource> sources;
  std::uint64_t at = crypto::kAeadNonceSize;
  for (const auto& r : records) {
    const HeldClipBytes* h = held_for(held, r);
    if (!h && !record_is_large(r)) {
      env.records.push_back(r);
      continue;
    }
    const std::uint64_t size = h ? h->clip_bytes : r.kst_bytes.size();
    if (!env.segments) env.segments.emplace();
    env.segments->push_back(ClipSegment{r.id, at, size, h ? h->head : clip_head_of(r.kst_bytes)});
    sources.push_back(SegmentSource{&r, h, size});
    at += clip_segment_bytes(size);
    ClipRecord kept{r.id, r.device, r.ts, r.mime, r.pinned, r.tombstoned, {}};
    env.records.push_back(std::move(kept));
  }
  std::string json = json::record_encode(env);
  Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(key), nonce, as_bytes(name), as_bytes(json));
  secure_wipe(json);
  const bool segmented = !sources.empty();
  const std::uint64_t total = at + sealed.size() + (segmented ? kTrailerSize : 0);
  if (total > kClipStoreFileMax) return core_error(CoreError::too_large(total, kClipStoreFileMax));
  if (!path.has_parent_path()) return clip_store_error(ClipStoreFault::kNoParentDirectory);
  const auto fill = [&](const format::AtomicWritePut& put) -> Status {
    KST_TRY_STATUS(put(ByteView(nonce.data(), nonce.size())));
    for (const auto& src : sources) {
      Result<Bytes> read = src.held ? held_clip_bytes_read(crypto::key_view(key), name, src.record->id, *src.held)
                                    : Result<Bytes>(Bytes{});
      if (!read.ok()) {
        const auto* ce = read.error().kind<CoreError>();
        if (unreadable && ce && (ce->code == CoreErrorCode::kDecrypt || ce->code == CoreErrorCode::kTruncated))
          *unreadable = src.record->id;
        return std::move(read).error().context("reading a large clip back for the clip store's fold");
      }
      const ByteView clip = src.held ? ByteView(*read) : ByteView(src.record->kst_bytes);
      if (clip.size() != src.size) return clip_store_error(ClipStoreFault::kHeldClipChanged);
      KST_TRY(Bytes segment, clip_segment_seal(crypto::key_view(key), name, nonce, src.record->id, clip));
      KST_TRY_STATUS(put(segment));
    }
    KST_TRY_STATUS(put(sealed));
    if (!segmented) return {};
    std::uint8_t trailer[kTrailerSize];
    for (int i = 0; i < 8; ++i) trailer[i] = static_cast<std::uint8_t>(sealed.size() >> (8 * i));
    std::copy(std::begin(kSegmentedMagic), std::end(kSegmentedMagic), trailer + 8);
    return put(ByteView(trailer, kTrailerSize));
  };
  KST_TRY(UniqueFd fd, to_core(format::atomic_write_replace_kept(path, fill, format::NewFileAccess::kPrivate)));
  SealedStoreFile out{nonce, static_cast<std::size_t>(total), {}};
  const auto file = std::make_shared<const UniqueFd>(std::move(fd));
  for (const auto& seg : env.segments.value_or(std::vector<ClipSegment>{}))
    out.held.emplace(seg.id, HeldClipBytes{file, false, seg.offset, seg.size, 0, seg.size, nonce, seg.head});
  return out;
}

// The store file read for opening: its nonce and sealed envelope as one run of bytes (the whole of
// a file without segments), its size, and the file held open for the segments' reads.
struct StoreFileRead {
  Bytes nonce_and_envelope;
  std::uint64_t size = 0;
  std::shared_ptr<const UniqueFd> file;
};

Result<std::optional<StoreFileRead>> clip_store_file_read(const fs::path& path) {
  // O_NONBLOCK: a FIFO under the name would otherwise wait for a writer forever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<StoreFileRead>{};
    return clip_store_io_error(std::error_code(errno, std::generic_category()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return clip_store_io_error(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(st.st_mode))
    return core_error(
        CoreError::from_io(io_failure(IoKind::kInvalidInput, path.filename().string() + " is not a regular file")));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kClipStoreFileMax)
    return core_error(
        CoreError::from_io(io_failure(IoKind::kFileTooLarge, path.filename().string() + " is larger than " +
                                                                 std::to_string(kClipStoreFileMax) + " bytes")));
  StoreFileRead out;
  out.size = size;
  std::optional<std::uint64_t> envelope;
  if (size >= kTrailerSize) {
    KST_TRY(const Bytes trailer, fd_read_at(fd.get(), size - kTrailerSize, kTrailerSize));
    envelope = segmented_envelope_size(size, trailer);
  }
  if (!envelope) {
    KST_TRY(out.nonce_and_envelope, fd_read_at(fd.get(), 0, size));
  } else {
    KST_TRY(out.nonce_and_envelope, fd_read_at(fd.get(), 0, crypto::kAeadNonceSize));
    KST_TRY(const Bytes sealed, fd_read_at(fd.get(), size - kTrailerSize - *envelope, *envelope));
    out.nonce_and_envelope.insert(out.nonce_and_envelope.end(), sealed.begin(), sealed.end());
  }
  out.file = std::make_shared<const UniqueFd>(std::move(fd));
  return std::optional<StoreFileRead>(std::move(out));
}

// The held bytes of the segments an opened envelope lists, in the file read.
HeldMap clip_store_segments_held(const ClipStoreEnvelope& env, const StoreFileRead& file) {
  HeldMap held;
  crypto::Nonce24 nonce{};
  std::copy_n(file.nonce_and_envelope.begin(), nonce.size(), nonce.begin());
  if (!env.segments) return held;
  for (const auto& seg : *env.segments)
    held.emplace(seg.id, HeldClipBytes{file.file, false, seg.offset, seg.size, 0, seg.size, nonce, seg.head});
  return held;
}

// The entries of the journal that follows the store file `file` replayed onto `env`. None when
// there is no journal, or it follows an earlier file (a whole write made it void). After entries
// were lost the vector stays as it was before them, with the clips of the later entries added: a
// later entry's vector also names the lost entries' clips, and peers would never send those again.
// The sequence never goes back, so no number this device gave is given again.
Result<ClipStoreJournalRead> clip_store_replay(const fs::path& path, crypto::KeyView key, ByteView file,
                                               ClipStoreEnvelope& env) {
  const crypto::NonceView nonce(file.data(), crypto::kAeadNonceSize);
  KST_TRY(ClipStoreJournalRead journal, clip_store_journal_read(clip_store_journal_path(path), key, nonce));
  bool after_loss = false;
  for (std::size_t k = 0; k < journal.entries.size(); ++k) {
    const ClipStoreJournalEntry& e = journal.entries[k];
    after_loss = after_loss || journal.indices[k] != k;
    clip_store_journal_apply(env.records, e);
    if (!after_loss) {
      env.this_device_seq = e.this_device_seq;
      env.version_vector = e.version_vector;
      for (auto& [device, p] : env.version_vector) device_progress_normalise(p);
      continue;
    }
    env.this_device_seq = std::max(env.this_device_seq, e.this_device_seq);
    for (const auto& r : e.put)
      if (!r.tombstoned) (void)clip_note_header(env.version_vector, r, nullptr);
  }
  if (journal.torn_bytes > 0 && journal.bound)
    log_at(LogLevel::kWarn, "clip_store",
           "kestralon: dropped the unfinished end of the clip store journal (" + std::to_string(journal.torn_bytes) +
               " bytes)");
  return journal;
}

// A damaged journal is copied beside the store, flushed, under a name that says which store file
// it followed; the journal itself stays until the fold removes it, so a fold that fails leaves it
// to be read again at the next opening (which finds the copy made). When no copy can be made the
// opening fails, so that no fold removes the only one.
Result<fs::path> clip_store_journal_set_aside(const fs::path& store_file, ByteView file) {
  const fs::path journal = clip_store_journal_path(store_file);
  const fs::path aside =
      journal.string() + ".damaged-" + hex_encode(file.subspan(0, std::min<std::size_t>(file.size(), 8)));
  std::error_code ec;
  if (fs::exists(aside, ec)) return aside;
  KST_TRY(const auto bytes, format::file_read_bounded(journal, kClipStoreFileMax));
  if (!bytes) return clip_store_io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  KST_TRY_STATUS(to_core(format::atomic_write_create_new(aside, *bytes, format::NewFileAccess::kPrivate))
                     .context("keeping the damaged clip store journal"));
  return aside;
}

}  // namespace

// The steps that touch the store's private state on behalf of several operations.
struct ClipStoreInternals {
  static void set_swept(ClipStore& store, bool swept) { store.name_binding_swept_ = swept; }

  // Writes the file whole; the journal, which follows the file as it was, is void and removed.
  // The store then takes `seq` and `vv` (as the file has them), and the large clips' bytes leave
  // `records` (the store's own, or the copy it takes next): the new file holds them.
  // A held clip whose bytes on disk no longer authenticate (or were cut short) is lost already: it
  // is dropped, so that it does not fail this and every later fold, and the vector no longer
  // claims it, so that the peers that hold it send it again.
  static Status write_whole(ClipStore& store, std::vector<ClipRecord>& records, std::uint64_t seq, VersionVector vv) {
    std::string unreadable;
    auto written = clip_store_write_file(store.path_, store.key_, store.name_binding_swept_, records, seq, vv,
                                         store.held_, &unreadable);
    std::size_t dropped = 0;
    for (std::size_t tries = store.held_.size(); !written.ok() && !unreadable.empty() && tries > 0; --tries) {
      log_at(LogLevel::kWarn, "clip_store",
             "kestralon: a stored clip could not be read back and was dropped: " + written.error().to_string());
      if (const auto it = store.held_.find(unreadable); it != store.held_.end()) {
        if (const auto head = format::clip_file_parse_header_line(it->second.head); head.ok())
          version_vector_forget(vv, head->header.device_id, head->header.seq);
        store.held_.erase(it);
      }
      std::erase_if(records, [&](const ClipRecord& r) { return r.id == unreadable && !r.tombstoned; });
      ++dropped;
      unreadable.clear();
      written = clip_store_write_file(store.path_, store.key_, store.name_binding_swept_, records, seq, vv, store.held_,
                                      &unreadable);
    }
    if (dropped > 0)
      log_at(LogLevel::kWarn, "clip_store",
             "kestralon: " + std::to_string(dropped) +
                 " stored clip(s) were lost (their bytes no longer read back); peers that hold them send them again");
    if (!written.ok()) {
      store.journal_usable_ = false;
      return std::move(written).error();
    }
    for (auto& r : records)
      if (written->held.contains(r.id)) {
        secure_wipe(r.kst_bytes);
        r.kst_bytes = Bytes{};
      }
    store.held_ = std::move(written->held);
    store.file_nonce_ = written->nonce;
    store.file_bytes_ = written->size;
    store.this_device_seq_ = seq;
    store.version_vector_ = std::move(vv);
    store.journal_ = {};
    store.journal_usable_ = true;
    std::error_code ec;
    fs::remove(clip_store_journal_path(store.path_), ec);  // left behind, it is ignored: it names the old file
    return {};
  }

  // Where an appended entry lies in the journal.
  struct Appended {
    std::uint64_t offset = 0;
    std::uint64_t sealed = 0;
    std::uint64_t index = 0;
  };

  // Puts the change on disk as a flushed append to the journal while it is small; nothing when it
  // must be written whole instead (which folds the journal in). A deletion of clip contents is
  // always written whole: once it returns, the deleted clip is in neither the file nor the journal.
  static std::optional<Appended> append(ClipStore& store, const ClipStoreJournalEntry& entry, bool deletes_content,
                                        JournalFlush flush = JournalFlush::kNow) {
    if (!store.file_nonce_ || !store.journal_usable_ || deletes_content) return std::nullopt;
    std::string json = json::record_encode(entry);
    const std::uint64_t entry_at = store.journal_.bytes + (store.journal_.bytes == 0 ? kClipStoreJournalHeaderSize : 0);
    const Appended place{entry_at, json.size() + crypto::kAeadTagSize, store.journal_.entries};
    const std::uint64_t grown = entry_at + kClipStoreJournalEntryOverhead + json.size();
    // The folded file is at most the file and the journal together: it stays readable.
    const bool fits = grown <= std::max<std::uint64_t>(kClipStoreJournalFoldFloor, store.file_bytes_) &&
                      store.file_bytes_ + grown <= kClipStoreFileMax;
    if (!fits) {
      secure_wipe(json);
      return std::nullopt;
    }
    auto appended =
        clip_store_journal_append(clip_store_journal_path(store.path_), store.path_, crypto::key_view(store.key_),
                                  *store.file_nonce_, store.journal_, json, flush);
    secure_wipe(json);
    if (appended.ok() && !appended->has_value()) return place;
    if (!appended.ok())
      log_at(LogLevel::kWarn, "clip_store",
             "kestralon: appending to the clip store journal failed, writing the store whole: " +
                 appended.error().to_string());
    store.journal_usable_ = false;
    return std::nullopt;
  }

  // After an appended change was applied: a large clip it put leaves memory for its journal entry,
  // and the clips the change replaced, deleted or trimmed are no longer held.
  static void hold_appended(ClipStore& store, const ClipStoreJournalEntry& entry, const Appended& place) {
    for (const auto& put : entry.put) {
      if (!put.tombstoned && put.kst_bytes.empty()) continue;  // a change of the record alone
      store.held_.erase(put.id);
      if (!record_is_large(put) || !store.journal_.reader) continue;
      const auto i = clip_record_index(store.records_, put.id);
      if (i < 0) continue;
      ClipRecord& r = store.records_[static_cast<std::size_t>(i)];
      store.held_.emplace(put.id, HeldClipBytes{store.journal_.reader, true, place.offset, place.sealed, place.index,
                                                r.kst_bytes.size(), *store.file_nonce_, clip_head_of(r.kst_bytes)});
      secure_wipe(r.kst_bytes);
      r.kst_bytes = Bytes{};
    }
    held_prune(store);
  }

  static void held_prune(ClipStore& store) {
    if (store.held_.empty()) return;
    std::set<std::string_view> live;
    for (const auto& r : store.records_)
      if (!r.tombstoned) live.insert(r.id);
    std::erase_if(store.held_, [&](const auto& kv) { return !live.contains(kv.first); });
  }

  // Puts a change whose outcome is `records` and the entry's sequence and vector on disk.
  static Status persist(ClipStore& store, const ClipStoreJournalEntry& entry, std::vector<ClipRecord>& records,
                        bool deletes_content = false) {
    if (const auto place = append(store, entry, deletes_content)) {
      hold_appended(store, entry, *place);
      return {};
    }
    return write_whole(store, records, entry.this_device_seq, entry.version_vector);
  }

  // A change kept once it is on disk. An appended change is applied to the records in place; only
  // a change written whole is made on a copy first, so that a failed write leaves the store as it
  // was (every record's sealed clip is copied then, which the appends, most changes, never pay).
  static Status commit(ClipStore& store, ClipStoreJournalEntry entry, bool deletes_content = false,
                       JournalFlush flush = JournalFlush::kNow) {
    if (const auto place = append(store, entry, deletes_content, flush)) {
      clip_store_journal_apply(store.records_, entry);
      hold_appended(store, entry, *place);
      store.this_device_seq_ = entry.this_device_seq;
      store.version_vector_ = std::move(entry.version_vector);
      return {};
    }
    std::vector<ClipRecord> records = store.records_;
    clip_store_journal_apply(records, entry);
    KST_TRY_STATUS(write_whole(store, records, entry.this_device_seq, std::move(entry.version_vector)));
    store.records_ = std::move(records);
    return {};
  }

  // A change already made in memory (pinning, tombstoning): a failure leaves it there, and the
  // next change writes the file whole, so it reaches the disk with that one.
  // A record whose clip is held is put without its bytes, which the replay keeps from the record
  // it replaces.
  static Status persist_in_place(ClipStore& store, ClipRecord changed, bool trim, bool deletes_content) {
    ClipStoreJournalEntry entry{
        {std::move(changed)}, trim, store.live_limit_, store.this_device_seq_, store.version_vector_};
    return persist(store, entry, store.records_, deletes_content);
  }

  // The unflushed appends put on the disk; where their journal cannot be flushed, the store is
  // written whole, with them in it.
  static Status flush(ClipStore& store) {
    Status st = clip_store_journal_flush(clip_store_journal_path(store.path_), store.journal_);
    if (st) return st;
    log_at(LogLevel::kWarn, "clip_store",
           "kestralon: flushing the clip store journal failed, writing the store whole: " + st.error().to_string());
    return write_whole(store, store.records_, store.this_device_seq_, store.version_vector_);
  }

  static ClipStoreFlushTicket flush_ticket(const ClipStore& store) {
    const ClipStoreJournalState& j = store.journal_;
    if (!j.flush_owed) return {};
    return ClipStoreFlushTicket{true, j.reader, j.device, j.inode, j.entries};
  }

  // What a run put on the disk, cleared. Appends made after the ticket was taken are not known to
  // be on the disk (the next ticket covers them); a journal replaced meanwhile went with a whole
  // write, which flushed everything it held.
  static Status flush_settle(ClipStore& store, const ClipStoreFlushTicket& ticket, const Status& ran) {
    ClipStoreJournalState& j = store.journal_;
    if (!ticket.owed || !j.flush_owed || j.device != ticket.device || j.inode != ticket.inode) return {};
    if (!ran) return flush(store);
    if (j.entries == ticket.entries) j.flush_owed = false;
    return {};
  }

  static Status append_own(ClipStore& store, ClipRecord record, std::uint64_t seq, JournalFlush flush) {
    if (store.this_device_seq_ == UINT64_MAX) return clip_store_error(ClipStoreFault::kSequenceExhausted);
    if (seq != store.this_device_seq_ + 1) return clip_store_error(ClipStoreFault::kNotNextSequence);
    ClipStoreJournalEntry entry = entry_for(store);
    KST_TRY_STATUS(clip_note_header(entry.version_vector, record, &seq));
    entry.put.push_back(std::move(record));
    entry.trim = true;
    entry.this_device_seq = seq;
    return commit(store, std::move(entry), false, flush);
  }

  static ClipStoreJournalEntry entry_for(const ClipStore& store) {
    return ClipStoreJournalEntry{{}, false, store.live_limit_, store.this_device_seq_, store.version_vector_};
  }

  // Opening: the journal replayed, then folded into the file (or, void or empty, removed).
  static Status take_journal(ClipStore& store, ByteView file, std::uint64_t file_size, HeldMap held,
                             ClipStoreEnvelope env, const ClipStoreJournalRead& journal) {
    if (journal.damaged()) {
      KST_TRY(fs::path aside, clip_store_journal_set_aside(store.path_, file));
      ClipStoreJournalDamage damage{journal.entries.size(), journal.lost_entries, journal.damaged_end,
                                    journal.damaged_bytes, std::move(aside)};
      log_at(LogLevel::kWarn, "clip_store", "kestralon: " + clip_store_journal_damage_text(damage));
      store.journal_damage_ = std::move(damage);
    }
    store.file_nonce_.emplace();
    std::copy_n(file.begin(), crypto::kAeadNonceSize, store.file_nonce_->begin());
    store.file_bytes_ = file_size;
    store.records_ = std::move(env.records);
    store.held_ = std::move(held);
    held_prune(store);
    store.this_device_seq_ = env.this_device_seq;
    store.version_vector_ = std::move(env.version_vector);
    store.name_binding_swept_ = env.name_binding_swept;
    if (!journal.entries.empty()) {
      // A failed fold leaves the journal for the next opening; the next change writes the file whole.
      (void)write_whole(store, store.records_, store.this_device_seq_, store.version_vector_);
    } else if (journal.present) {
      std::error_code ec;
      fs::remove(clip_store_journal_path(store.path_), ec);
    }
    return {};
  }

  static format::NameBinding record_name_binding(const ClipStore& store, const ClipRecord& r) {
    const HeldClipBytes* h = held_for(store.held_, r);
    if (!h) return format::clip_name_binding_check(r.id, r.kst_bytes);
    const auto name = format::clip_file_name_parse(r.id);
    const auto header = format::clip_file_parse_header_line(h->head);
    if (!name || !header.ok()) return format::NameBinding::kUndecidable;
    return name->created_at == header->header.created_at && name->device_id == header->header.device_id
               ? format::NameBinding::kBound
               : format::NameBinding::kMismatch;
  }

  static std::optional<format::ParsedClipHeader> record_header(const ClipStore& store, const ClipRecord& r) {
    const HeldClipBytes* h = held_for(store.held_, r);
    auto parsed = h ? format::clip_file_parse_header_line(h->head) : format::clip_file_parse_header(r.kst_bytes);
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
  }

  static const HeldMap& held(const ClipStore& store) { return store.held_; }

  static void run_sweep(ClipStore& store) {
    SweepReport report;
    std::vector<ClipRecord> kept;
    kept.reserve(store.records_.size());
    for (auto& r : store.records_) {
      if (r.tombstoned) {
        kept.push_back(std::move(r));
        continue;
      }
      ++report.examined;
      switch (record_name_binding(store, r)) {
        case format::NameBinding::kBound:
          kept.push_back(std::move(r));
          break;
        case format::NameBinding::kMismatch:
          ++report.removed;
          break;
        case format::NameBinding::kUndecidable:
          ++report.undecided;
          kept.push_back(std::move(r));
          break;
      }
    }
    store.records_ = std::move(kept);
    held_prune(store);
    store.name_binding_swept_ = true;
    // A failed save is not a failure of opening: the file still says "not swept", so the sweep runs
    // again at the next opening.
    report.saved = write_whole(store, store.records_, store.this_device_seq_, store.version_vector_).ok();
    store.sweep_ = report;
  }
};

ClipStore::ClipStore(fs::path path, crypto::KeyView key, std::size_t live_limit)
    : path_(std::move(path)), key_(ByteView(key.data(), key.size())), live_limit_(live_limit) {}

crypto::Key32 clip_store_key(crypto::KeyView vault_key) {
  return crypto::crypto_derive_key(vault_key, crypto::kLabelClipStoreAtRest);
}

namespace {

// An exclusive lock on the store's folder, taken without waiting; none when another store holds it
// (or the folder cannot be locked).
std::shared_ptr<const UniqueFd> clip_store_folder_lock(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  return std::make_shared<const UniqueFd>(std::move(fd));
}

// The envelope of the nonce and sealed envelope at the head of a store file.
Result<ClipStoreEnvelope> clip_store_envelope_open(crypto::KeyView key, const fs::path& path, ByteView file) {
  if (file.size() < crypto::kAeadNonceSize) return clip_store_error(ClipStoreFault::kShorterThanNonce);
  KST_TRY(const std::string name, clip_store_file_name(path));
  const crypto::NonceView nonce(file.data(), crypto::kAeadNonceSize);
  KST_TRY(Bytes plain,
          to_core(crypto::crypto_aead_open(key, nonce, as_bytes(name), file.subspan(crypto::kAeadNonceSize))));
  auto env = to_core(json::record_decode<ClipStoreEnvelope>(plain));
  secure_wipe(plain);
  if (!env.ok()) return std::move(env).error();
  if (env->v != 1) return clip_store_error(ClipStoreFault::kUnsupportedVersion);
  for (auto& [device, p] : env->version_vector) device_progress_normalise(p);
  return env;
}

}  // namespace

Result<ClipStoreEnvelope> clip_store_decrypt(crypto::KeyView key, const fs::path& path, ByteView file) {
  const auto envelope =
      file.size() >= kTrailerSize ? segmented_envelope_size(file.size(), file.last(kTrailerSize)) : std::nullopt;
  if (!envelope) return clip_store_envelope_open(key, path, file);
  Bytes head(file.begin(), file.begin() + crypto::kAeadNonceSize);
  const ByteView sealed = file.subspan(file.size() - kTrailerSize - *envelope, *envelope);
  head.insert(head.end(), sealed.begin(), sealed.end());
  KST_TRY(ClipStoreEnvelope env, clip_store_envelope_open(key, path, head));
  KST_TRY(const std::string name, clip_store_file_name(path));
  const crypto::NonceView nonce(file.data(), crypto::kAeadNonceSize);
  for (const auto& seg : env.segments.value_or(std::vector<ClipSegment>{})) {
    if (seg.offset > file.size() || clip_segment_bytes(seg.size) > file.size() - seg.offset)
      return core_error(CoreError::truncated(seg.offset + clip_segment_bytes(seg.size), file.size()));
    KST_TRY(Bytes clip,
            clip_segment_open(key, name, nonce, seg.id, file.subspan(seg.offset, clip_segment_bytes(seg.size))));
    for (auto& r : env.records)
      if (r.id == seg.id && !r.tombstoned && r.kst_bytes.empty()) r.kst_bytes = std::move(clip);
  }
  env.segments.reset();
  return env;
}

Status clip_store_save(const ClipStore& store, const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                       const VersionVector& vv) {
  auto written = clip_store_write_file(store.path_, store.key_, store.name_binding_swept_, records, this_device_seq, vv,
                                       store.held_);
  return written.ok() ? Status{} : Status(std::move(written).error());
}

void clip_store_trim(std::vector<ClipRecord>& records, std::size_t live_limit) {
  std::vector<bool> drop(records.size(), false);
  std::vector<std::size_t> live, tombs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].tombstoned) {
      tombs.push_back(i);
    } else if (!records[i].pinned) {
      live.push_back(i);
    }
  }
  if (live.size() > live_limit) {
    std::stable_sort(live.begin(), live.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].ts < records[b].ts; });
    for (std::size_t k = 0; k < live.size() - live_limit; ++k) drop[live[k]] = true;
  }
  if (tombs.size() > kClipStoreTombstoneLimit)
    for (std::size_t k = 0; k < tombs.size() - kClipStoreTombstoneLimit; ++k) drop[tombs[k]] = true;
  std::size_t w = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!drop[i]) {
      if (w != i) records[w] = std::move(records[i]);
      ++w;
    }
  records.resize(w);
}

Result<ClipStore> clip_store_open(const fs::path& folder, crypto::KeyView key, std::size_t live_limit,
                                  const Clock& clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return clip_store_io_error(ec);
  ClipStore store(folder / kClipStoreFileName, key, live_limit);
  // The folder is the store's alone, and this opening its only user while it holds the lock: a
  // temporary no writer holds is a killed fold's copy of the store, swept now whatever its age.
  store.folder_lock_ = clip_store_folder_lock(folder);
  if (store.folder_lock_) {
    if (const std::size_t n = format::private_folder_sweep_abandoned_temporaries(folder); n > 0)
      log_at(LogLevel::kWarn, "clip_store",
             "kestralon: removed " + std::to_string(n) + " temporary file(s) an interrupted clip store write left");
  }
  KST_TRY(const auto read, clip_store_file_read(store.path_));
  if (!read) {
    // A journal follows a store file; without one it can only be void.
    fs::remove(clip_store_journal_path(store.path_), ec);
    return store;
  }
  const Bytes& file = read->nonce_and_envelope;
  auto env = clip_store_envelope_open(key, store.path_, file);
  if (!env.ok()) {
    if (!clip_store_reset_worthy(file, env.error())) return std::move(env).error();
    log_at(LogLevel::kWarn, "clip_store", "kestralon: resetting unreadable clip store (old cipher or corrupt)");
    KST_TRY(store.set_aside_, clip_store_set_aside(store.path_, clock));
    // Its journal goes with it, as sealed as the file (best effort: a fresh journal replaces it).
    const fs::path journal = clip_store_journal_path(store.path_);
    if (fs::exists(journal, ec)) fs::rename(journal, clip_store_journal_path(*store.set_aside_), ec);
    return store;
  }
  HeldMap held = clip_store_segments_held(*env, *read);
  env->segments.reset();
  KST_TRY(const ClipStoreJournalRead journal, clip_store_replay(store.path_, key, file, *env));
  // A vector written before holes were kept as runs may list a jump's every skipped number: it is
  // written again in its short form at once (a replayed journal is folded in anyway).
  const bool long_vector = version_vector_compact(env->version_vector);
  KST_TRY_STATUS(
      ClipStoreInternals::take_journal(store, file, read->size, std::move(held), std::move(env).value(), journal));
  // A file written before large clips were kept apart holds them inline: written again at once, so
  // that they leave memory (a replayed journal is folded in anyway).
  const bool inline_large = std::any_of(store.records_.begin(), store.records_.end(), record_is_large);
  if ((long_vector || inline_large) && journal.entries.empty())
    (void)ClipStoreInternals::write_whole(store, store.records_, store.this_device_seq_, store.version_vector_);
  if (!store.name_binding_swept_) ClipStoreInternals::run_sweep(store);
  return store;
}

Result<bool> clip_store_reseal(const fs::path& folder, crypto::KeyView old_key, crypto::KeyView new_key) {
  const fs::path path = folder / kClipStoreFileName;
  KST_TRY(const auto file, format::file_read_bounded(path, kClipStoreFileMax));
  if (!file) return false;
  auto env = clip_store_decrypt(old_key, path, *file);
  if (env.ok()) {
    // The journal is sealed under the old key too: folded into the file written under the new one.
    KST_TRY(const ClipStoreJournalRead journal, clip_store_replay(path, old_key, *file, *env));
    version_vector_compact(env->version_vector);
    if (journal.damaged()) {
      KST_TRY(const fs::path aside, clip_store_journal_set_aside(path, *file));
      log_at(LogLevel::kWarn, "clip_store", "kestralon: the damaged clip store journal was kept as " + aside.string());
    }
    ClipStore store(path, new_key);
    ClipStoreInternals::set_swept(store, env->name_binding_swept);
    KST_TRY_STATUS(ClipStoreInternals::write_whole(store, env->records, env->this_device_seq, env->version_vector));
    return true;
  }
  const auto* ce = env.error().kind<CoreError>();
  if (!ce || ce->code != CoreErrorCode::kDecrypt) return std::move(env).error();
  KST_TRY(auto already, clip_store_decrypt(new_key, path, *file));
  (void)already;
  return true;
}

Result<std::uint64_t> clip_store_next_seq(const ClipStore& store) {
  if (store.this_device_seq() == UINT64_MAX) return clip_store_error(ClipStoreFault::kSequenceExhausted);
  return store.this_device_seq() + 1;
}

Status clip_store_append(ClipStore& store, ClipRecord record, std::uint64_t seq) {
  return ClipStoreInternals::append_own(store, std::move(record), seq, JournalFlush::kNow);
}

Status clip_store_append_unflushed(ClipStore& store, ClipRecord record, std::uint64_t seq) {
  return ClipStoreInternals::append_own(store, std::move(record), seq, JournalFlush::kOwed);
}

namespace {

Status clip_store_upsert_with(ClipStore& store, ClipRecord record, JournalFlush flush) {
  ClipStoreJournalEntry entry = ClipStoreInternals::entry_for(store);
  KST_TRY_STATUS(clip_note_header(entry.version_vector, record, nullptr));
  entry.put.push_back(std::move(record));
  entry.trim = true;
  return ClipStoreInternals::commit(store, std::move(entry), false, flush);
}

}  // namespace

Status clip_store_upsert(ClipStore& store, ClipRecord record) {
  return clip_store_upsert_with(store, std::move(record), JournalFlush::kNow);
}

Status clip_store_upsert_unflushed(ClipStore& store, ClipRecord record) {
  return clip_store_upsert_with(store, std::move(record), JournalFlush::kOwed);
}

Status clip_store_flush(ClipStore& store) { return ClipStoreInternals::flush(store); }

ClipStoreFlushTicket clip_store_flush_ticket(const ClipStore& store) { return ClipStoreInternals::flush_ticket(store); }

Status clip_store_flush_ticket_run(const ClipStoreFlushTicket& ticket) {
  if (!ticket.owed) return {};
  if (!ticket.journal || ticket.journal->get() < 0) return core_error(CoreError::plain(CoreErrorCode::kIo));
  if (::fdatasync(ticket.journal->get()) != 0) return core_error(CoreError::from_errno(errno));
  return {};
}

Status clip_store_flush_settle(ClipStore& store, const ClipStoreFlushTicket& ticket, const Status& ran) {
  return ClipStoreInternals::flush_settle(store, ticket, ran);
}

const ClipRecord* clip_store_find(const ClipStore& store, std::string_view id) {
  const auto i = clip_record_index(store.records(), id);
  return i < 0 ? nullptr : &store.records()[static_cast<std::size_t>(i)];
}

Result<std::optional<Bytes>> clip_store_clip_bytes(const ClipStore& store, std::string_view id) {
  const ClipRecord* r = clip_store_find(store, id);
  if (!r || r->tombstoned) return std::optional<Bytes>{};
  const HeldClipBytes* h = held_for(store.held_, *r);
  if (!h) return std::optional<Bytes>(r->kst_bytes);
  KST_TRY(const std::string name, clip_store_file_name(store.path_));
  KST_TRY(Bytes bytes, held_clip_bytes_read(crypto::key_view(store.key_), name, id, *h));
  return std::optional<Bytes>(std::move(bytes));
}

Status clip_store_set_pinned(ClipStore& store, std::string_view id, bool pinned) {
  const auto i = clip_record_index(store.records_, id);
  if (i < 0) return {};
  store.records_[static_cast<std::size_t>(i)].pinned = pinned;
  return ClipStoreInternals::persist_in_place(store, store.records_[static_cast<std::size_t>(i)], false, false);
}

Status clip_store_tombstone(ClipStore& store, std::string_view id) {
  if (const auto i = clip_record_index(store.records_, id); i >= 0) {
    ClipRecord& r = store.records_[static_cast<std::size_t>(i)];
    if (r.tombstoned && r.kst_bytes.empty()) return {};
    const bool had_content = !r.kst_bytes.empty() || store.held_.contains(r.id);
    r.tombstoned = true;
    r.kst_bytes.clear();
    return ClipStoreInternals::persist_in_place(store, r, false, had_content);
  }
  store.records_.push_back(clip_tombstone_for(id));
  clip_store_trim(store.records_, store.live_limit_);
  return ClipStoreInternals::persist_in_place(store, clip_tombstone_for(id), true, false);
}

Status clip_store_reconcile_names(ClipStore& store, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::set<std::string, std::less<>> pending(names.begin(), names.end());
  ClipStoreJournalEntry entry = ClipStoreInternals::entry_for(store);
  bool deletes_content = false;
  for (const auto& r : store.records_) {
    const auto it = pending.find(r.id);
    if (it == pending.end()) continue;
    pending.erase(it);
    if (r.tombstoned && r.kst_bytes.empty()) continue;
    deletes_content = deletes_content || !r.kst_bytes.empty() || store.held_.contains(r.id);
    entry.put.push_back(ClipRecord{r.id, r.device, r.ts, r.mime, r.pinned, true, {}});
  }
  for (const auto& name : pending) entry.put.push_back(clip_tombstone_for(name));  // a std::set walks in byte order
  if (entry.put.empty()) return {};
  entry.trim = true;
  return ClipStoreInternals::commit(store, std::move(entry), deletes_content);
}

std::set<std::string, std::less<>> clip_store_tombstone_ids(const ClipStore& store) {
  std::set<std::string, std::less<>> ids;
  for (const auto& r : store.records())
    if (r.tombstoned) ids.insert(r.id);
  return ids;
}

Status clip_store_note_seq(ClipStore& store, std::string_view device, std::uint64_t seq) {
  if (seq == 0 || version_vector_contains(store.version_vector_, device, seq)) return {};
  ClipStoreJournalEntry entry = ClipStoreInternals::entry_for(store);
  KST_TRY_STATUS(version_vector_record(entry.version_vector, device, seq));
  return ClipStoreInternals::commit(store, std::move(entry));
}

Status clip_store_claim_held(ClipStore& store, std::string_view id) {
  const ClipRecord* r = clip_store_find(store, id);
  if (!r || r->tombstoned) return {};
  const auto parsed = ClipStoreInternals::record_header(store, *r);
  if (!parsed) return {};
  return clip_store_note_seq(store, parsed->header.device_id, parsed->header.seq);
}

Result<bool> clip_store_raise_own_seq(ClipStore& store, std::string_view own_id, std::uint64_t floor) {
  const std::uint64_t target = std::max(floor, version_vector_highest_held(store.version_vector_, own_id));
  if (store.this_device_seq_ >= target) return false;
  ClipStoreJournalEntry entry = ClipStoreInternals::entry_for(store);
  version_vector_set_floor(entry.version_vector, own_id, target);
  entry.this_device_seq = target;
  KST_TRY_STATUS(ClipStoreInternals::commit(store, std::move(entry)));
  return true;
}

std::map<std::uint64_t, std::string> clip_store_device_seqs(const ClipStore& store, std::string_view device,
                                                            std::size_t limit) {
  std::map<std::uint64_t, std::string> out;
  for (const auto& r : store.records()) {
    if (r.tombstoned || r.device != device) continue;
    const auto parsed = ClipStoreInternals::record_header(store, r);
    if (!parsed || parsed->header.seq == 0) continue;
    out[parsed->header.seq] = r.id;
  }
  while (out.size() > limit) out.erase(out.begin());
  return out;
}

std::vector<PeerClipRef> clip_store_records_for_peer(const ClipStore& store, const std::vector<SeqRun>& runs) {
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::less<>> by_device;
  for (const auto& run : runs)
    if (run.last >= run.first) by_device[run.device].emplace_back(run.first, run.last);
  std::map<std::pair<std::string, std::uint64_t>, std::string> kept;  // later records replace earlier
  for (const auto& r : store.records()) {
    if (r.tombstoned) continue;
    const auto dev = by_device.find(r.device);
    if (dev == by_device.end()) continue;
    const auto parsed = ClipStoreInternals::record_header(store, r);
    if (!parsed || parsed->header.seq == 0) continue;
    const std::uint64_t seq = parsed->header.seq;
    const bool inside = std::any_of(dev->second.begin(), dev->second.end(),
                                    [&](const auto& run) { return seq >= run.first && seq <= run.second; });
    if (inside) kept[{r.device, seq}] = r.id;
  }
  std::vector<PeerClipRef> out;
  out.reserve(kept.size());
  for (auto& [key, id] : kept) out.push_back(PeerClipRef{key.first, key.second, std::move(id)});
  return out;
}

}  // namespace kst::store
