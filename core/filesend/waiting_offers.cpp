/*
 * Keeps received files on disk as sealed records until they are dealt with, and brings them back
 * at the next start. waiting_offer_keep turns an offer into one JSON line, followed by the file's
 * bytes when they are in memory, and seals it; waiting_offers_load opens the records, rebuilds the
 * offers and deletes what is beyond use. The WaitingRecord that comes with an offer owns the file
 * on disk, so dropping it without keep() deletes the record. After a key change,
 * waiting_offers_reseal has to run before the records open under the new key.
 */
#include "core/filesend/waiting_offers.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "core/base/secret.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/file_offer_header.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::filesend {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWaitingKeyLabel = "kestralon/filesend/waiting-offers/v1";
constexpr std::string_view kWaitingRecordPrefix = "kst-wait-";
constexpr std::string_view kWaitingRecordSuffix = ".rec";
// Compared on load for equality, not as a minimum. After a bump, waiting_offers_load would open an
// older record, find the version unfit and delete it.
constexpr std::uint32_t kWaitingRecordVersion = 1;
// A record in memory form carries the file: at most a whole-file offer's bytes.
constexpr std::size_t kWaitingRecordMax = kWholeOfferMax + 64 * 1024;

// First part of a record's plaintext: one JSON line, then a line break, then the file's bytes if
// spool_file is not set. The four spool fields are meaningful only together.
struct WaitingOfferRecord {
  std::uint32_t v = kWaitingRecordVersion;
  std::string transfer_id;
  std::string name;
  std::string mime;
  std::string from_name;
  std::string peer;
  std::uint64_t size = 0;
  std::uint64_t order = 0;
  std::optional<crypto::Bytes32> digest;
  // Spooled: the spool file's name and its cipher; none: the bytes follow the record.
  std::optional<std::string> spool_file;
  std::array<std::uint8_t, 32> spool_key{};
  NoncePrefix spool_prefix{};
  std::uint32_t chunk_size = 0;
};

json::RecordSpec kst_record(const WaitingOfferRecord*) {
  using namespace kst::json;
  using R = WaitingOfferRecord;
  return record("WaitingOfferRecord", field("v", &R::v), field("transfer_id", &R::transfer_id), field("name", &R::name),
                field("mime", &R::mime), field("from_name", &R::from_name), field("peer", &R::peer),
                field("size", &R::size), field("order", &R::order), field("digest", &R::digest),
                field("spool_file", &R::spool_file), field("spool_key", &R::spool_key),
                field("spool_prefix", &R::spool_prefix), field("chunk_size", &R::chunk_size));
}

Error waiting_io_error(const std::error_code& ec, const std::string& what) {
  return core_error(CoreError::from_io(io_failure(IoKind::kOther, what + ": " + ec.message())));
}

// Collects the names before the callers touch the files, so that deleting or replacing records
// does not disturb a directory walk in progress. A folder that cannot be listed gives an empty
// list.
std::vector<std::string> waiting_record_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (waiting_record_name_parse(name) && it->is_regular_file(ec)) out.push_back(name);
  }
  return out;
}

// The offer a record's plaintext describes, its spool file owned again; none when the record is
// damaged or its file is not whole.
std::optional<KeptOffer> waiting_offer_of(const fs::path& folder, const std::string& name, Bytes& plain) {
  // The first line break ends the JSON part, because JSON writes a line break inside a string as
  // an escape. File bytes after it may contain more of them.
  const auto newline = std::find(plain.begin(), plain.end(), std::uint8_t{'\n'});
  if (newline == plain.end()) return std::nullopt;
  auto record = json::record_decode<WaitingOfferRecord>(
      std::string_view(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(newline - plain.begin())));
  if (!record.ok() || record->v != kWaitingRecordVersion) return std::nullopt;
  // Clears the decoded spool key on every way out of this function, the early returns included.
  struct Wipe {
    WaitingOfferRecord& r;
    ~Wipe() { secure_wipe(r.spool_key.data(), r.spool_key.size()); }
  } wipe{*record};
  KeptOffer kept;
  kept.order = record->order;
  PendingLanOffer& o = kept.offer;
  o.transfer_id = record->transfer_id;
  o.name = record->name;
  o.mime = record->mime;
  o.from_name = record->from_name;
  o.peer = record->peer;
  o.size = record->size;
  o.digest = record->digest;
  const ByteView rest = ByteView(plain).subspan(static_cast<std::size_t>(newline - plain.begin()) + 1);
  if (!record->spool_file) {
    if (rest.size() != record->size) return std::nullopt;
    o.body = Bytes(rest.begin(), rest.end());
  } else {
    const std::string& spool = *record->spool_file;
    if (!spool_file_name_parse(spool) || record->chunk_size < kFileOfferChunkMin ||
        record->chunk_size > kFileOfferChunkMax)
      return std::nullopt;
    // Each chunk on disk carries its own tag, so the spool file is longer than the file it holds:
    // with 3 chunks it must be size + 3 * kChunkTagSize bytes, and one byte more or less rejects
    // the record.
    const std::uint64_t chunks = offer_chunk_count(record->size, record->chunk_size);
    std::error_code ec;
    const std::uint64_t on_disk = fs::file_size(folder / spool, ec);
    if (ec || on_disk != record->size + chunks * kChunkTagSize) return std::nullopt;
    crypto::Key32 key;
    std::copy(record->spool_key.begin(), record->spool_key.end(), key.bytes);
    o.body = SpooledBody{std::make_unique<SpoolFile>(folder / spool, key), record->spool_prefix, record->chunk_size};
  }
  // Created last, since its destructor deletes the file. On the earlier failures the record stays
  // on disk, and waiting_offers_load removes and counts it.
  kept.record = std::make_unique<WaitingRecord>(folder, name);
  return kept;
}

}  // namespace

Status sealed_record_write(const fs::path& folder, crypto::KeyView key, const std::string& name, ByteView plaintext) {
  // A new nonce for each write matters because one key seals many records, and reusing a nonce
  // under the same key would break the cipher.
  auto nonce = crypto::random_nonce24();
  if (!nonce.ok()) return to_core_error(std::move(nonce).error());
  Bytes contents(nonce->begin(), nonce->end());
  // With the name as associated data, a record copied or renamed to another name no longer opens.
  const Bytes sealed = crypto::crypto_aead_seal(key, *nonce, as_bytes(name), plaintext);
  contents.insert(contents.end(), sealed.begin(), sealed.end());
  return format::atomic_write_replace(folder / name, contents, format::NewFileAccess::kPrivate);
}

std::optional<Bytes> sealed_record_read(const fs::path& folder, crypto::KeyView key, const std::string& name,
                                        std::size_t max) {
  // The limit is on the plaintext, so the nonce and the 16-byte tag are added: 100 bytes of
  // plaintext make a file of 24 + 100 + 16 = 140 bytes.
  auto contents = format::file_read_bounded(folder / name, max + crypto::kAeadNonceSize + 16);
  if (!contents.ok() || !*contents || (*contents)->size() <= crypto::kAeadNonceSize) return std::nullopt;
  const crypto::NonceView nonce((*contents)->data(), crypto::kAeadNonceSize);
  auto plain =
      crypto::crypto_aead_open(key, nonce, as_bytes(name), ByteView(**contents).subspan(crypto::kAeadNonceSize));
  if (!plain.ok()) return std::nullopt;
  return std::move(*plain);
}

crypto::Key32 waiting_offers_key(crypto::KeyView vault_key) {
  return crypto::hkdf_sha256_key({}, vault_key, as_bytes(kWaitingKeyLabel));
}

bool waiting_record_name_parse(std::string_view name) {
  if (!name.starts_with(kWaitingRecordPrefix) || !name.ends_with(kWaitingRecordSuffix) ||
      name.size() <= kWaitingRecordPrefix.size() + kWaitingRecordSuffix.size())
    return false;
  return crypto::uuid_parse(name.substr(kWaitingRecordPrefix.size(),
                                        name.size() - kWaitingRecordPrefix.size() - kWaitingRecordSuffix.size()))
      .ok();
}

WaitingRecord::~WaitingRecord() {
  if (kept_ || name_.empty()) return;
  std::error_code ignored;
  fs::remove(folder_ / name_, ignored);
}

Result<std::unique_ptr<WaitingRecord>> waiting_offer_keep(const fs::path& folder, crypto::KeyView key,
                                                          const PendingLanOffer& offer, std::uint64_t order) {
  WaitingOfferRecord r;
  r.transfer_id = offer.transfer_id;
  r.name = offer.name;
  r.mime = offer.mime;
  r.from_name = offer.from_name;
  r.peer = offer.peer;
  r.size = offer.size;
  r.order = order;
  r.digest = offer.digest;
  const Bytes* bytes = std::get_if<Bytes>(&offer.body);
  if (const auto* spooled = std::get_if<SpooledBody>(&offer.body)) {
    if (!spooled->file) return Error("a spooled file with no spool file");
    r.spool_file = spooled->file->path().filename().string();
    std::copy(spooled->file->key().begin(), spooled->file->key().end(), r.spool_key.begin());
    r.spool_prefix = spooled->spool_prefix;
    r.chunk_size = spooled->chunk_size;
  } else if (bytes->size() > kWholeOfferMax) {
    // Only an in-memory body is limited, because its bytes go into the record; a spooled one adds
    // just a name and its cipher values.
    return core_error(CoreError::too_large(bytes->size(), kWholeOfferMax));
  }
  std::string json = json::record_encode(r);
  secure_wipe(r.spool_key.data(), r.spool_key.size());
  Bytes plain(json.begin(), json.end());
  secure_wipe(json);
  plain.push_back('\n');
  if (bytes) plain.insert(plain.end(), bytes->begin(), bytes->end());
  auto id = crypto::uuid_v4();
  if (!id.ok()) return to_core_error(std::move(id).error());
  const std::string name =
      std::string(kWaitingRecordPrefix) + crypto::uuid_text(*id) + std::string(kWaitingRecordSuffix);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The outcome is held rather than returned at once, so that the plaintext is wiped after a
  // failed write as well as a good one.
  Status written =
      ec ? Status(waiting_io_error(ec, "create " + folder.string())) : sealed_record_write(folder, key, name, plain);
  secure_wipe(plain);
  KST_TRY_STATUS(std::move(written));
  return std::make_unique<WaitingRecord>(folder, name);
}

KeptOffers waiting_offers_load(const fs::path& folder, crypto::KeyView key, fs::file_time_type now) {
  KeptOffers out;
  for (const std::string& name : waiting_record_names(folder)) {
    std::optional<Bytes> plain = sealed_record_read(folder, key, name, kWaitingRecordMax);
    std::error_code ignored;
    if (!plain) {
      // The file may be sealed under another key, so its age decides: written 10 days ago (240 of
      // 336 hours) it stays and is counted, at 15 days it is deleted. If the time cannot be read,
      // it is deleted too.
      const fs::file_time_type written = fs::last_write_time(folder / name, ignored);
      if (!ignored && now - written < kWaitingRecordUnopenedKeep) {
        ++out.unopened;
        continue;
      }
    }
    std::optional<KeptOffer> kept;
    // A record that opens but yields no offer would not gain from another key, so it gets no
    // waiting period and is removed below.
    if (plain) kept = waiting_offer_of(folder, name, *plain);
    if (plain) secure_wipe(*plain);
    if (kept) {
      out.offers.push_back(std::move(*kept));
      continue;
    }
    fs::remove(folder / name, ignored);
    ++out.removed;
  }
  // Directory order is arbitrary, so the stored arrival number restores the order; equal numbers
  // keep the order of the listing.
  std::stable_sort(out.offers.begin(), out.offers.end(),
                   [](const KeptOffer& a, const KeptOffer& b) { return a.order < b.order; });
  return out;
}

Status waiting_offers_reseal(const fs::path& folder, crypto::KeyView old_key, crypto::KeyView new_key) {
  Status first_failure;
  for (const std::string& name : waiting_record_names(folder)) {
    std::optional<Bytes> plain = sealed_record_read(folder, old_key, name, kWaitingRecordMax);
    if (!plain) continue;  // under the new key already, or under neither
    // Rewritten under the same name, which is the associated data. A record that stayed under the
    // old key is picked up when the call is repeated with the same two keys.
    Status written = sealed_record_write(folder, new_key, name, *plain);
    secure_wipe(*plain);
    if (!written && first_failure) first_failure = std::move(written);
  }
  return first_failure;
}

}  // namespace kst::filesend
