#include "core/store/clip_store.hpp"

#include <algorithm>
#include <iterator>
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
#include "core/json/record.hpp"
#include "core/store/clip_store_journal.hpp"

namespace kst::store {

json::RecordSpec kst_record(const ClipRecord*) {
  using namespace json;
  return record("ClipRecord", field("id", &ClipRecord::id), field("device", &ClipRecord::device),
                field("ts", &ClipRecord::ts), field("mime", &ClipRecord::mime), field("pinned", &ClipRecord::pinned),
                field("tombstoned", &ClipRecord::tombstoned), field("kst_bytes", &ClipRecord::kst_bytes));
}

json::RecordSpec kst_record(const ClipStoreEnvelope*) {
  using namespace json;
  return record("Envelope", field("v", &ClipStoreEnvelope::v), field("records", &ClipStoreEnvelope::records),
                field("this_device_seq", &ClipStoreEnvelope::this_device_seq, kDefaulted),
                field("version_vector", &ClipStoreEnvelope::version_vector, kDefaulted),
                field("name_binding_swept", &ClipStoreEnvelope::name_binding_swept, kDefaulted));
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

struct SealedStoreFile {
  crypto::Nonce24 nonce{};
  std::size_t size = 0;
};

// clip_store.enc written whole: exactly these records, sequence and vector, with the flag given.
Result<SealedStoreFile> clip_store_write_file(const fs::path& path, const crypto::Key32& key, bool swept,
                                              const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                                              const VersionVector& vv) {
  ClipStoreEnvelope env;
  env.records = records;
  env.this_device_seq = this_device_seq;
  env.version_vector = vv;
  env.name_binding_swept = swept;
  std::string json = json::record_encode(env);
  KST_TRY(const std::string name, clip_store_file_name(path));
  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  Bytes out(nonce.begin(), nonce.end());
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(key), nonce, as_bytes(name), as_bytes(json));
  secure_wipe(json);
  out.insert(out.end(), sealed.begin(), sealed.end());
  if (out.size() > kClipStoreFileMax) return core_error(CoreError::too_large(out.size(), kClipStoreFileMax));
  if (!path.has_parent_path()) return clip_store_error(ClipStoreFault::kNoParentDirectory);
  KST_TRY_STATUS(to_core(format::atomic_write_replace(path, out, format::NewFileAccess::kPrivate)));
  return SealedStoreFile{nonce, out.size()};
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
  static Status write_whole(ClipStore& store, const std::vector<ClipRecord>& records, std::uint64_t seq,
                            const VersionVector& vv) {
    auto written = clip_store_write_file(store.path_, store.key_, store.name_binding_swept_, records, seq, vv);
    if (!written.ok()) {
      store.journal_usable_ = false;
      return std::move(written).error();
    }
    store.file_nonce_ = written->nonce;
    store.file_bytes_ = written->size;
    store.journal_ = {};
    store.journal_usable_ = true;
    std::error_code ec;
    fs::remove(clip_store_journal_path(store.path_), ec);  // left behind, it is ignored: it names the old file
    return {};
  }

  // Puts the change on disk as a flushed append to the journal while it is small; false when it
  // must be written whole instead (which folds the journal in). A deletion of clip contents is
  // always written whole: once it returns, the deleted clip is in neither the file nor the journal.
  static bool append(ClipStore& store, const ClipStoreJournalEntry& entry, bool deletes_content,
                     JournalFlush flush = JournalFlush::kNow) {
    if (!store.file_nonce_ || !store.journal_usable_ || deletes_content) return false;
    std::string json = json::record_encode(entry);
    const std::uint64_t grown = store.journal_.bytes + (store.journal_.bytes == 0 ? kClipStoreJournalHeaderSize : 0) +
                                kClipStoreJournalEntryOverhead + json.size();
    // The folded file is at most the file and the journal together: it stays readable.
    const bool fits = grown <= std::max<std::uint64_t>(kClipStoreJournalFoldFloor, store.file_bytes_) &&
                      store.file_bytes_ + grown <= kClipStoreFileMax;
    if (!fits) {
      secure_wipe(json);
      return false;
    }
    auto appended =
        clip_store_journal_append(clip_store_journal_path(store.path_), store.path_, crypto::key_view(store.key_),
                                  *store.file_nonce_, store.journal_, json, flush);
    secure_wipe(json);
    if (appended.ok() && !appended->has_value()) return true;
    if (!appended.ok())
      log_at(LogLevel::kWarn, "clip_store",
             "kestralon: appending to the clip store journal failed, writing the store whole: " +
                 appended.error().to_string());
    store.journal_usable_ = false;
    return false;
  }

  // Puts a change whose outcome is `records` and the entry's sequence and vector on disk.
  static Status persist(ClipStore& store, const ClipStoreJournalEntry& entry, const std::vector<ClipRecord>& records,
                        bool deletes_content = false) {
    if (append(store, entry, deletes_content)) return {};
    return write_whole(store, records, entry.this_device_seq, entry.version_vector);
  }

  // A change kept once it is on disk. An appended change is applied to the records in place; only
  // a change written whole is made on a copy first, so that a failed write leaves the store as it
  // was (every record's sealed clip is copied then, which the appends, most changes, never pay).
  static Status commit(ClipStore& store, ClipStoreJournalEntry entry, bool deletes_content = false,
                       JournalFlush flush = JournalFlush::kNow) {
    if (append(store, entry, deletes_content, flush)) {
      clip_store_journal_apply(store.records_, entry);
    } else {
      std::vector<ClipRecord> records = store.records_;
      clip_store_journal_apply(records, entry);
      KST_TRY_STATUS(write_whole(store, records, entry.this_device_seq, entry.version_vector));
      store.records_ = std::move(records);
    }
    store.this_device_seq_ = entry.this_device_seq;
    store.version_vector_ = std::move(entry.version_vector);
    return {};
  }

  // A change already made in memory (pinning, tombstoning): a failure leaves it there, and the
  // next change writes the file whole, so it reaches the disk with that one.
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

  static ClipStoreJournalEntry entry_for(const ClipStore& store) {
    return ClipStoreJournalEntry{{}, false, store.live_limit_, store.this_device_seq_, store.version_vector_};
  }

  // Opening: the journal replayed, then folded into the file (or, void or empty, removed).
  static Status take_journal(ClipStore& store, ByteView file, ClipStoreEnvelope env,
                             const ClipStoreJournalRead& journal) {
    if (journal.damaged()) {
      KST_TRY(fs::path aside, clip_store_journal_set_aside(store.path_, file));
      ClipStoreJournalDamage damage{journal.entries.size(), journal.lost_entries, journal.damaged_end,
                                    journal.damaged_bytes, std::move(aside)};
      log_at(LogLevel::kWarn, "clip_store", "kestralon: " + clip_store_journal_damage_text(damage));
      store.journal_damage_ = std::move(damage);
    }
    store.file_nonce_.emplace();
    std::copy_n(file.begin(), crypto::kAeadNonceSize, store.file_nonce_->begin());
    store.file_bytes_ = file.size();
    store.records_ = std::move(env.records);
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
      switch (format::clip_name_binding_check(r.id, r.kst_bytes)) {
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

Result<ClipStoreEnvelope> clip_store_decrypt(crypto::KeyView key, const fs::path& path, ByteView file) {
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

Status clip_store_save(const ClipStore& store, const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                       const VersionVector& vv) {
  auto written =
      clip_store_write_file(store.path_, store.key_, store.name_binding_swept_, records, this_device_seq, vv);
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
  KST_TRY(const auto file, format::file_read_bounded(store.path_, kClipStoreFileMax));
  if (!file) {
    // A journal follows a store file; without one it can only be void.
    fs::remove(clip_store_journal_path(store.path_), ec);
    return store;
  }
  auto env = clip_store_decrypt(key, store.path_, *file);
  if (!env.ok()) {
    if (!clip_store_reset_worthy(*file, env.error())) return std::move(env).error();
    log_at(LogLevel::kWarn, "clip_store", "kestralon: resetting unreadable clip store (old cipher or corrupt)");
    KST_TRY(store.set_aside_, clip_store_set_aside(store.path_, clock));
    // Its journal goes with it, as sealed as the file (best effort: a fresh journal replaces it).
    const fs::path journal = clip_store_journal_path(store.path_);
    if (fs::exists(journal, ec)) fs::rename(journal, clip_store_journal_path(*store.set_aside_), ec);
    return store;
  }
  KST_TRY(const ClipStoreJournalRead journal, clip_store_replay(store.path_, key, *file, *env));
  // A vector written before holes were kept as runs may list a jump's every skipped number: it is
  // written again in its short form at once (a replayed journal is folded in anyway).
  const bool long_vector = version_vector_compact(env->version_vector);
  KST_TRY_STATUS(ClipStoreInternals::take_journal(store, *file, std::move(env).value(), journal));
  if (long_vector && journal.entries.empty())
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
  if (store.this_device_seq_ == UINT64_MAX) return clip_store_error(ClipStoreFault::kSequenceExhausted);
  if (seq != store.this_device_seq_ + 1) return clip_store_error(ClipStoreFault::kNotNextSequence);
  ClipStoreJournalEntry entry = ClipStoreInternals::entry_for(store);
  KST_TRY_STATUS(clip_note_header(entry.version_vector, record, &seq));
  entry.put.push_back(std::move(record));
  entry.trim = true;
  entry.this_device_seq = seq;
  return ClipStoreInternals::commit(store, std::move(entry));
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

std::optional<ClipRecord> clip_store_get(const ClipStore& store, std::string_view id) {
  const auto i = clip_record_index(store.records(), id);
  if (i < 0) return std::nullopt;
  return store.records()[static_cast<std::size_t>(i)];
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
    const bool had_content = !r.kst_bytes.empty();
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
    deletes_content = deletes_content || !r.kst_bytes.empty();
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
    const auto parsed = format::clip_file_parse_header(r.kst_bytes);
    if (!parsed.ok() || parsed->header.seq == 0) continue;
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
    const auto parsed = format::clip_file_parse_header(r.kst_bytes);
    if (!parsed.ok() || parsed->header.seq == 0) continue;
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
