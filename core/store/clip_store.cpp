#include "core/store/clip_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/clock.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"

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

namespace {

namespace fs = std::filesystem;

Error store_error(std::string_view text) { return core_error(CoreError::malformed_clip_store(std::string(text))); }
Error io_error(const std::error_code& ec) { return core_error(CoreError::from_errno(ec.value())); }

// The path's file name as text for the associated data; the store only ever uses "clip_store.enc",
// but the rule is general.
Result<std::string> file_name_text(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return store_error("clip store path has no file name");
  return name;
}

enum class ReadOutcome { Read, Missing };

Result<ReadOutcome> read_whole(const fs::path& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    const int err = errno;
    if (err == ENOENT) return ReadOutcome::Missing;
    return core_error(CoreError::from_errno(err));
  }
  out.clear();
  std::uint8_t buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return core_error(CoreError::from_errno(err));
  return ReadOutcome::Read;
}

bool is_reset_worthy(const Error& e) {
  const auto* ce = e.kind<CoreError>();
  if (!ce) return false;
  if (ce->code == CoreErrorCode::Decrypt) return true;
  return ce->code == CoreErrorCode::MalformedClipStore && ce->text == "clip store file is shorter than its nonce";
}

// An unreadable store (old cipher, other key, damage) is moved aside rather than deleted: with a
// wrong vault key in hand the file may still be the user's only copy of their history.
std::optional<fs::path> set_aside(const fs::path& path) {
  const fs::path aside = path.string() + ".unreadable-" + std::to_string(unix_ms_now());
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

std::ptrdiff_t index_of(const std::vector<ClipRecord>& records, std::string_view id) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].id == id) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

void put_record(std::vector<ClipRecord>& records, ClipRecord record) {
  if (const auto i = index_of(records, record.id); i >= 0) {
    records[static_cast<std::size_t>(i)] = std::move(record);
  } else {
    records.push_back(std::move(record));
  }
}

ClipRecord tombstone_for(std::string_view id) {
  ClipRecord r;
  r.id = std::string(id);
  r.tombstoned = true;
  return r;
}

// The header's (device, seq) goes into the vector copy when the record's bytes parse.
Status note_header(VersionVector& vv, const ClipRecord& record, const std::uint64_t* expect_seq) {
  const auto parsed = format::clip_file_parse_header(record.kst_bytes);
  if (!parsed.ok()) return {};
  const format::ClipHeader& h = parsed->header;
  if (expect_seq && h.seq != *expect_seq) return store_error("capture record sequence does not match store sequence");
  return version_vector_record(vv, h.device_id, h.seq);
}

Status save_and_take(ClipStore& store, std::vector<ClipRecord> records, std::uint64_t seq, VersionVector vv) {
  KST_TRY_STATUS(clip_store_save(store, records, seq, vv));
  store.records = std::move(records);
  store.this_device_seq = seq;
  store.version_vector = std::move(vv);
  return {};
}

void run_sweep(ClipStore& store) {
  SweepReport report;
  std::vector<ClipRecord> kept;
  kept.reserve(store.records.size());
  for (auto& r : store.records) {
    if (r.tombstoned) {
      kept.push_back(std::move(r));
      continue;
    }
    ++report.examined;
    switch (format::clip_name_binding_check(r.id, r.kst_bytes)) {
      case format::NameBinding::Bound:
        kept.push_back(std::move(r));
        break;
      case format::NameBinding::Mismatch:
        ++report.removed;
        break;
      case format::NameBinding::Undecidable:
        ++report.undecided;
        kept.push_back(std::move(r));
        break;
    }
  }
  store.records = std::move(kept);
  store.name_binding_swept = true;
  // A failed save is not a failure of opening: the file still says "not swept", so the sweep runs
  // again at the next opening.
  report.saved = clip_store_save(store, store.records, store.this_device_seq, store.version_vector).ok();
  store.sweep = report;
}

}  // namespace

crypto::Key32 clip_store_key(crypto::KeyView vault_key) {
  return crypto::crypto_derive_key(vault_key, crypto::kLabelClipStoreAtRest);
}

Result<ClipStoreEnvelope> clip_store_decrypt(crypto::KeyView key, const fs::path& path, ByteView file) {
  if (file.size() < crypto::kAeadNonceSize) return store_error("clip store file is shorter than its nonce");
  KST_TRY(const std::string name, file_name_text(path));
  const crypto::NonceView nonce(file.data(), crypto::kAeadNonceSize);
  KST_TRY(Bytes plain,
          to_core(crypto::crypto_aead_open(key, nonce, as_bytes(name), file.subspan(crypto::kAeadNonceSize))));
  auto env = to_core(json::record_decode<ClipStoreEnvelope>(plain));
  secure_wipe(plain);
  if (!env.ok()) return std::move(env).error();
  if (env->v != 1) return store_error("unsupported clip store format version");
  for (auto& [device, p] : env->version_vector) device_progress_normalise(p);
  return env;
}

Status clip_store_save(const ClipStore& store, const std::vector<ClipRecord>& records, std::uint64_t this_device_seq,
                       const VersionVector& vv) {
  ClipStoreEnvelope env;
  env.records = records;
  env.this_device_seq = this_device_seq;
  env.version_vector = vv;
  env.name_binding_swept = store.name_binding_swept;
  std::string json = json::record_encode(env);
  KST_TRY(const std::string name, file_name_text(store.path));
  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  Bytes out(nonce.begin(), nonce.end());
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(store.key), nonce, as_bytes(name), as_bytes(json));
  secure_wipe(json);
  out.insert(out.end(), sealed.begin(), sealed.end());
  if (!store.path.has_parent_path()) return store_error("clip store path has no parent directory");
  return to_core(format::atomic_write_replace(store.path, out));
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

Result<ClipStore> clip_store_open(const fs::path& folder, crypto::KeyView key, std::size_t live_limit) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  ClipStore store;
  store.path = folder / kClipStoreFileName;
  store.key = crypto::Key32(ByteView(key.data(), key.size()));
  store.live_limit = live_limit;
  Bytes file;
  KST_TRY(const ReadOutcome outcome, read_whole(store.path, file));
  if (outcome == ReadOutcome::Missing) return store;
  auto env = clip_store_decrypt(key, store.path, file);
  if (!env.ok()) {
    if (!is_reset_worthy(env.error())) return std::move(env).error();
    std::fputs("kestralon: resetting unreadable clip store (old cipher or corrupt)\n", stderr);
    store.set_aside = set_aside(store.path);
    return store;
  }
  store.records = std::move(env->records);
  store.this_device_seq = env->this_device_seq;
  store.version_vector = std::move(env->version_vector);
  store.name_binding_swept = env->name_binding_swept;
  if (!store.name_binding_swept) run_sweep(store);
  return store;
}

Result<bool> clip_store_reseal(const fs::path& folder, crypto::KeyView old_key, crypto::KeyView new_key) {
  const fs::path path = folder / kClipStoreFileName;
  Bytes file;
  KST_TRY(const ReadOutcome outcome, read_whole(path, file));
  if (outcome == ReadOutcome::Missing) return false;
  auto env = clip_store_decrypt(old_key, path, file);
  if (env.ok()) {
    ClipStore store;
    store.path = path;
    store.key = crypto::Key32(ByteView(new_key.data(), new_key.size()));
    store.name_binding_swept = env->name_binding_swept;
    KST_TRY_STATUS(clip_store_save(store, env->records, env->this_device_seq, env->version_vector));
    return true;
  }
  const auto* ce = env.error().kind<CoreError>();
  if (!ce || ce->code != CoreErrorCode::Decrypt) return std::move(env).error();
  KST_TRY(auto already, clip_store_decrypt(new_key, path, file));
  (void)already;
  return true;
}

Result<std::uint64_t> clip_store_next_seq(const ClipStore& store) {
  if (store.this_device_seq == UINT64_MAX) return store_error("clip sequence exhausted");
  return store.this_device_seq + 1;
}

Status clip_store_append(ClipStore& store, ClipRecord record, std::uint64_t seq) {
  if (store.this_device_seq == UINT64_MAX) return store_error("clip sequence exhausted");
  if (seq != store.this_device_seq + 1) return store_error("capture sequence is not the next store sequence");
  VersionVector vv = store.version_vector;
  KST_TRY_STATUS(note_header(vv, record, &seq));
  std::vector<ClipRecord> records = store.records;
  put_record(records, std::move(record));
  clip_store_trim(records, store.live_limit);
  return save_and_take(store, std::move(records), seq, std::move(vv));
}

Status clip_store_upsert(ClipStore& store, ClipRecord record) {
  VersionVector vv = store.version_vector;
  KST_TRY_STATUS(note_header(vv, record, nullptr));
  std::vector<ClipRecord> records = store.records;
  put_record(records, std::move(record));
  clip_store_trim(records, store.live_limit);
  return save_and_take(store, std::move(records), store.this_device_seq, std::move(vv));
}

std::optional<ClipRecord> clip_store_get(const ClipStore& store, std::string_view id) {
  const auto i = index_of(store.records, id);
  if (i < 0) return std::nullopt;
  return store.records[static_cast<std::size_t>(i)];
}

Status clip_store_set_pinned(ClipStore& store, std::string_view id, bool pinned) {
  const auto i = index_of(store.records, id);
  if (i < 0) return {};
  store.records[static_cast<std::size_t>(i)].pinned = pinned;
  return clip_store_save(store, store.records, store.this_device_seq, store.version_vector);
}

Status clip_store_tombstone(ClipStore& store, std::string_view id) {
  if (const auto i = index_of(store.records, id); i >= 0) {
    ClipRecord& r = store.records[static_cast<std::size_t>(i)];
    if (r.tombstoned && r.kst_bytes.empty()) return {};
    r.tombstoned = true;
    r.kst_bytes.clear();
    return clip_store_save(store, store.records, store.this_device_seq, store.version_vector);
  }
  store.records.push_back(tombstone_for(id));
  clip_store_trim(store.records, store.live_limit);
  return clip_store_save(store, store.records, store.this_device_seq, store.version_vector);
}

Status clip_store_reconcile_names(ClipStore& store, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::set<std::string, std::less<>> pending(names.begin(), names.end());
  std::vector<ClipRecord> records = store.records;
  bool changed = false;
  for (auto& r : records) {
    const auto it = pending.find(r.id);
    if (it == pending.end()) continue;
    pending.erase(it);
    if (r.tombstoned && r.kst_bytes.empty()) continue;
    r.tombstoned = true;
    r.kst_bytes.clear();
    changed = true;
  }
  for (const auto& name : pending) {  // a std::set walks in byte order
    records.push_back(tombstone_for(name));
    changed = true;
  }
  if (!changed) return {};
  clip_store_trim(records, store.live_limit);
  return save_and_take(store, std::move(records), store.this_device_seq, store.version_vector);
}

std::set<std::string, std::less<>> clip_store_tombstone_ids(const ClipStore& store) {
  std::set<std::string, std::less<>> ids;
  for (const auto& r : store.records)
    if (r.tombstoned) ids.insert(r.id);
  return ids;
}

Status clip_store_note_seq(ClipStore& store, std::string_view device, std::uint64_t seq) {
  if (seq == 0 || version_vector_contains(store.version_vector, device, seq)) return {};
  VersionVector vv = store.version_vector;
  KST_TRY_STATUS(version_vector_record(vv, device, seq));
  return save_and_take(store, store.records, store.this_device_seq, std::move(vv));
}

Result<bool> clip_store_raise_own_seq(ClipStore& store, std::string_view own_id, std::uint64_t floor) {
  const std::uint64_t target = std::max(floor, version_vector_highest_held(store.version_vector, own_id));
  if (store.this_device_seq >= target) return false;
  VersionVector vv = store.version_vector;
  version_vector_set_floor(vv, own_id, target);
  KST_TRY_STATUS(save_and_take(store, store.records, target, std::move(vv)));
  return true;
}

std::map<std::uint64_t, std::string> clip_store_device_seqs(const ClipStore& store, std::string_view device,
                                                            std::size_t limit) {
  std::map<std::uint64_t, std::string> out;
  for (const auto& r : store.records) {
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
  for (const auto& r : store.records) {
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
