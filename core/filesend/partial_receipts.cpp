/*
 * Writes a sealed record beside a spool file and, at the next start, turns such records back into
 * parked receipts. partial_receipt_keep encodes the receipt as JSON and seals it under a name that
 * shares the spool's uuid. partial_receipts_load gathers the record names, opens those young
 * enough and hands the plaintext to parked_of, which checks it against the spool file before
 * building the receipt. What cannot be brought back is either left in place and spared, or removed
 * as a pair.
 */
#include "core/filesend/partial_receipts.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "core/base/secret.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/filesend/waiting_offers.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::filesend {
namespace {

namespace fs = std::filesystem;

// Changing this label changes the derived key, and records already on disk no longer open.
constexpr std::string_view kPartialKeyLabel = "kestralon/filesend/partial-receipts/v1";
constexpr std::string_view kPartialPrefix = "kst-part-";
constexpr std::string_view kPartialSuffix = ".rec";
constexpr std::string_view kSpoolPrefix = "kst-spool-";
constexpr std::string_view kSpoolSuffix = ".spool";
// parked_of refuses any other version, so raising it makes the next load remove the existing
// records with their spool files.
constexpr std::uint32_t kPartialRecordVersion = 1;
constexpr std::size_t kPartialRecordMax = 16 * 1024;

// Holds the spool key in clear, so whoever fills or decodes one wipes it. `chunk_size` is the size
// in effect, even when the offer's header named none.
struct PartialReceiptRecord {
  std::uint32_t v = kPartialRecordVersion;
  std::string transfer_id;
  std::string peer;
  std::string name;
  std::string mime;
  std::string from_name;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> header_chunk_size;  // as the offer's header gave it
  std::uint32_t chunk_size = 0;
  std::uint64_t stored = 0;
  std::array<std::uint8_t, 32> spool_key{};
  NoncePrefix spool_prefix{};
};

json::RecordSpec kst_record(const PartialReceiptRecord*) {
  using namespace kst::json;
  using R = PartialReceiptRecord;
  return record(
      "PartialReceiptRecord", field("v", &R::v), field("transfer_id", &R::transfer_id), field("peer", &R::peer),
      field("name", &R::name), field("mime", &R::mime), field("from_name", &R::from_name), field("size", &R::size),
      field("header_chunk_size", &R::header_chunk_size), field("chunk_size", &R::chunk_size),
      field("stored", &R::stored), field("spool_key", &R::spool_key), field("spool_prefix", &R::spool_prefix));
}

// The uuid text of a "<prefix><uuid><suffix>" name, or empty.
std::string_view middle_of(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The `<=` refuses an empty middle: "kst-part-.rec" has 13 characters, exactly prefix plus
  // suffix, and yields nothing. The result points into `name`, which must outlive it.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return {};
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// A stop between the two removals leaves a spool without a record. If only the spool went, the
// next load fails to read its size and drops the record.
void remove_pair(const fs::path& record, const fs::path& spool) {
  std::error_code ignored;
  fs::remove(record, ignored);
  fs::remove(spool, ignored);
}

// The receipt a record's plaintext describes, or none when it is damaged or its spool file no
// longer holds the chunks it names.
std::optional<ParkedLanOffer> parked_of(const fs::path& spool, std::string_view plain,
                                        std::chrono::steady_clock::time_point parked_at) {
  auto r = json::record_decode<PartialReceiptRecord>(plain);
  if (!r.ok()) return std::nullopt;
  // Set up right after the decode, so each return below, refusals included, wipes the decoded key.
  struct Wipe {
    PartialReceiptRecord& r;
    ~Wipe() { secure_wipe(r.spool_key.data(), r.spool_key.size()); }
  } wipe{*r};
  // The chunk size is bounded before offer_chunk_count uses it. At least one chunk must still be
  // to come: of 10 chunks, a `stored` of 1 to 9 passes, 0 and 10 are refused.
  if (r->v != kPartialRecordVersion || r->chunk_size < kFileOfferChunkMin || r->chunk_size > kFileOfferChunkMax ||
      r->size > kSpoolOfferMax || r->stored == 0 || r->stored >= offer_chunk_count(r->size, r->chunk_size))
    return std::nullopt;
  std::error_code ec;
  const std::uint64_t on_disk = fs::file_size(spool, ec);
  // Three stored chunks of 65536 bytes need 3 * (65536 + kChunkTagSize) bytes. A longer spool
  // passes, as chunks may have landed after the record was last written.
  if (ec || on_disk < r->stored * (std::uint64_t{r->chunk_size} + kChunkTagSize)) return std::nullopt;
  // `in` with `out` opens the existing file without emptying it; `out` alone would truncate the
  // stored chunks. The write position starts at byte 0.
  auto out = std::make_unique<std::ofstream>(spool, std::ios::binary | std::ios::in | std::ios::out);
  if (!*out) return std::nullopt;
  ParkedLanOffer p;
  p.header.v = kFileOfferChunked;
  p.header.transfer_id = r->transfer_id;
  p.header.name = r->name;
  p.header.mime = r->mime;
  p.header.from_name = r->from_name;
  p.header.size = r->size;
  p.header.chunk_size = r->header_chunk_size;
  p.peer = r->peer;
  p.chunk_size = r->chunk_size;
  crypto::Key32 key;
  std::copy(r->spool_key.begin(), r->spool_key.end(), key.bytes);
  p.file = std::make_unique<SpoolFile>(spool, key);
  p.out = std::move(out);
  p.spool_prefix = r->spool_prefix;
  p.stored = r->stored;
  p.parked_at = parked_at;
  p.from_record = true;
  return p;
}

}  // namespace

crypto::Key32 partial_receipts_key(crypto::KeyView vault_key) {
  return crypto::hkdf_sha256_key({}, vault_key, as_bytes(kPartialKeyLabel));
}

std::optional<fs::path> partial_record_path(const fs::path& spool_file) {
  const std::string name = spool_file.filename().string();
  if (!spool_file_name_parse(name)) return std::nullopt;
  return spool_file.parent_path() /
         (std::string(kPartialPrefix) + std::string(middle_of(name, kSpoolPrefix, kSpoolSuffix)) +
          std::string(kPartialSuffix));
}

// `stored` is not checked here, but parked_of accepts only values from 1 to one below the chunk
// count.
Status partial_receipt_keep(crypto::KeyView key, const FileOfferHeader& h, std::string_view peer,
                            std::uint32_t chunk_size, const SpoolFile& file, const NoncePrefix& spool_prefix,
                            std::uint64_t stored) {
  const auto path = partial_record_path(file.path());
  if (!path) return Error("a partial receipt's spool file has no spool name");
  PartialReceiptRecord r;
  r.transfer_id = h.transfer_id;
  r.peer = std::string(peer);
  r.name = h.name;
  r.mime = h.mime;
  r.from_name = h.from_name;
  r.size = h.size;
  r.header_chunk_size = h.chunk_size;
  r.chunk_size = chunk_size;
  r.stored = stored;
  std::copy(file.key().begin(), file.key().end(), r.spool_key.begin());
  r.spool_prefix = spool_prefix;
  std::string json = json::record_encode(r);
  // The key is now in clear in the record and in the JSON text. The text is wiped after sealing,
  // with the status held back so that a failed write is covered too.
  secure_wipe(r.spool_key.data(), r.spool_key.size());
  const Status written =
      sealed_record_write(path->parent_path(), key, path->filename().string(), as_bytes(std::string_view(json)));
  secure_wipe(json);
  return written;
}

PartialReceipts partial_receipts_load(const fs::path& folder, crypto::KeyView key, fs::file_time_type now,
                                      std::chrono::steady_clock::time_point steady_now) {
  PartialReceipts out;
  std::vector<std::string> names;
  std::error_code ec;
  // Names are gathered before anything is removed, so the directory does not change under the
  // iterator. An iteration error ends the scan, and the names found so far are still handled.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string_view id = middle_of(name, kPartialPrefix, kPartialSuffix);
    if (!id.empty() && spool_file_name_parse(std::string(kSpoolPrefix) + std::string(id) + std::string(kSpoolSuffix)))
      names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::string spool_name = std::string(kSpoolPrefix) +
                                   std::string(middle_of(name, kPartialPrefix, kPartialSuffix)) +
                                   std::string(kSpoolSuffix);
    const fs::path spool = folder / spool_name;
    std::error_code age_error;
    const fs::file_time_type written = fs::last_write_time(folder / name, age_error);
    // An unreadable write time counts as the greatest age, hence stale. A time in the future gives
    // a negative age and counts as fresh.
    const auto age = age_error ? fs::file_time_type::duration::max() : now - written;
    const bool fresh = !age_error && age < kParkedOfferLife;
    std::optional<Bytes> plain = fresh ? sealed_record_read(folder, key, name, kPartialRecordMax) : std::nullopt;
    if (fresh && !plain) {
      ++out.unopened;
      out.spared.insert(spool_name);
      continue;
    }
    std::optional<ParkedLanOffer> parked;
    if (plain) {
      // Carries the age over to the steady clock: a record written 20 minutes ago is dated 20
      // minutes before steady_now, leaving 40 of the hour. A negative age is raised to zero, so
      // parked_at never lies ahead of steady_now.
      parked = parked_of(
          spool, std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
          steady_now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::max(age, age.zero())));
      secure_wipe(*plain);
    }
    if (!parked) {
      remove_pair(folder / name, spool);
      ++out.removed;
      continue;
    }
    out.spared.insert(spool_name);
    out.parked.push_back(std::move(*parked));
  }
  return out;
}

}  // namespace kst::filesend
