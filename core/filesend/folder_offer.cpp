/*
 * Stores sealed files in one folder per recipient device under the sync folder, and reads, reseals
 * and removes them there. Writing encodes the header line, builds the payload and seals it with
 * that line as associated data; opening undoes these steps in reverse, so both sides must agree
 * byte for byte. Scan, reseal and take share one listing, one candidate filter and one bounded
 * read. Taking an offer puts a marker beside it and removes it; reseal heeds the marker, and scan
 * later prunes it. Nothing is held in memory between calls: the folder is the state.
 */
#include "core/filesend/folder_offer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::filesend {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOfferSuffix = ".kstfile";
// Appended to the offer's whole name, so "7-ab12.kstfile.del" no longer ends in kOfferSuffix and
// offer_candidate passes over it.
constexpr std::string_view kMarkerSuffix = ".del";

Error folder_malformed(std::string text) { return core_error(CoreError::malformed_clip(std::move(text))); }

Error folder_io_error(const std::error_code& ec, const fs::path& path) {
  return core_error(CoreError::from_io(io_failure(IoKind::kOther, path.string() + ": " + ec.message())));
}

// An offer file a scan or a take may look at: a plain file of the right name, not too large.
bool offer_candidate(const fs::directory_entry& e) {
  const std::string name = e.path().filename().string();
  if (!utf8::valid(name) || format::file_name_is_transient(name) || !std::string_view(name).ends_with(kOfferSuffix))
    return false;
  std::error_code ec;
  // The link test is needed because is_regular_file follows links and would accept one that points
  // at a plain file.
  if (e.is_symlink(ec) || !e.is_regular_file(ec)) return false;
  const auto size = e.file_size(ec);
  return !ec && size <= kFolderOfferStoredMax;
}

// A folder that does not exist is an empty outbox, not a failure. When the listing breaks off, the
// entries read so far are still returned beside `failure`; scan and take then give up, while
// reseal works through what it got.
std::vector<fs::directory_entry> outbox_entries(const fs::path& outbox, Status& failure) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(outbox, ec), end;
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) failure = folder_io_error(ec, outbox);
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish without
  // reaching its own check; the error is picked up here.
  if (ec) failure = folder_io_error(ec, outbox);
  return out;
}

// Markers whose offer is gone and that the folder has had a day to carry.
void prune_markers(const std::vector<fs::directory_entry>& entries) {
  const auto cutoff = fs::file_time_type::clock::now() - kFolderOfferMarkerLife;
  for (const auto& e : entries) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(std::string(kOfferSuffix) + std::string(kMarkerSuffix))) continue;
    std::error_code ec;
    // Cutting the 4 characters of ".del" gives the offer's name: "7-ab12.kstfile.del" belongs to
    // "7-ab12.kstfile".
    const fs::path offer = e.path().parent_path() / name.substr(0, name.size() - kMarkerSuffix.size());
    // When it can't be told whether the offer exists, the marker stays.
    if (fs::exists(offer, ec) || ec) continue;
    const auto written = fs::last_write_time(e.path(), ec);
    if (!ec && written < cutoff) fs::remove(e.path(), ec);
  }
}

Result<Bytes> read_offer_file(const fs::path& path) {
  KST_TRY(std::optional<Bytes> content, format::file_read_bounded(path, kFolderOfferStoredMax));
  // No content means the file is not there, for instance because it was removed after the folder
  // was listed.
  if (!content) return core_error(CoreError::from_io(io_failure(IoKind::kNotFound, path.string())));
  return std::move(*content);
}

// Sets `line_end` to the index of the line feed: the header is the bytes before it and the seal
// starts at line_end + 1. It needs no key, and nothing it returns has been verified yet.
Result<FolderOfferHeader> header_of(ByteView content, std::size_t& line_end) {
  const auto nl = std::find(content.begin(), content.end(), std::uint8_t{0x0A});
  if (nl == content.end()) return folder_malformed("folder offer missing header line");
  line_end = static_cast<std::size_t>(nl - content.begin());
  return to_core(json::record_decode<FolderOfferHeader>(as_text(content.first(line_end))));
}

}  // namespace

Result<fs::path> outbox_dir_for_device(const fs::path& sync_folder, std::string_view device) {
  // The id becomes a single path component, so separators, drive colons and dots that climb are
  // refused. ".." is refused anywhere in the id, which also rules out "a..b".
  const bool bad = device.empty() || device.find('/') != std::string_view::npos ||
                   device.find('\\') != std::string_view::npos || device.find("..") != std::string_view::npos ||
                   device.find(':') != std::string_view::npos || device == ".";
  if (bad) return folder_malformed("invalid outbox device id");
  return sync_folder / "outbox" / std::string(device);
}

Bytes folder_offer_payload_build(std::string_view name, ByteView bytes) {
  Bytes out;
  out.reserve(4 + name.size() + bytes.size());
  const auto n = static_cast<std::uint32_t>(name.size());
  // Lowest byte first: a name of 300 bytes (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Result<FolderOfferPayload> folder_offer_payload_parse(ByteView payload) {
  if (payload.size() < 4) return folder_malformed("folder offer payload truncated");
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | payload[static_cast<std::size_t>(i)];
  // The subtraction can't wrap, since shorter payloads were refused above. With 10 bytes of
  // payload a name length up to 6 passes; 6 leaves an empty file, which is valid.
  if (n > payload.size() - 4) return folder_malformed("folder offer name length out of range");
  const std::string_view name = as_text(payload.subspan(4, n));
  if (!utf8::valid(name)) return folder_malformed("folder offer name is not valid utf-8");
  const ByteView rest = payload.subspan(4 + n);
  return FolderOfferPayload{std::string(name), Bytes(rest.begin(), rest.end())};
}

Result<std::string> write_folder_offer(const fs::path& sync_folder, std::string_view recipient, const std::string& from,
                                       const std::string& mime, const std::string& from_name, crypto::KeyView key,
                                       std::string_view name, ByteView bytes, const Clock& clock) {
  if (bytes.size() > kFolderOfferFileMax) return core_error(CoreError::too_large(bytes.size(), kFolderOfferFileMax));
  KST_TRY(const fs::path outbox, outbox_dir_for_device(sync_folder, recipient));
  std::error_code ec;
  fs::create_directories(outbox, ec);
  if (ec) return folder_io_error(ec, outbox);
  auto nonce = crypto::random_nonce24();
  if (!nonce.ok()) return to_core_error(std::move(nonce).error());
  auto id = crypto::uuid_v4();
  if (!id.ok()) return to_core_error(std::move(id).error());
  // A clock set before the epoch gives a negative time, which is stamped as 0 because `ts` is
  // unsigned.
  const std::int64_t now_ms = clock.wall_ms();
  FolderOfferHeader h{1,
                      from,
                      static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0)),
                      mime,
                      bytes.size(),
                      base64_encode(*nonce),
                      crypto::uuid_text(*id),
                      from_name};
  // This exact text is both stored and authenticated, so it is encoded once and must not change
  // between sealing and writing.
  const std::string line = json::record_encode(h);
  const Bytes payload = folder_offer_payload_build(name, bytes);
  // Line, line feed, payload and tag. For a file of the full 52,428,800 bytes the limit leaves
  // 4112 bytes; less 1 for the line feed, 4 for the name length and 16 for the tag, header line
  // and name may share 4091.
  const std::uint64_t stored = line.size() + 1 + payload.size() + crypto::kAeadTagSize;
  // A recipient's scan passes over larger files, so such an offer would never be seen.
  if (stored > kFolderOfferStoredMax) return core_error(CoreError::too_large(stored, kFolderOfferStoredMax));
  Bytes content(line.begin(), line.end());
  content.push_back(0x0A);
  const Bytes sealed = crypto::crypto_aead_seal(key, *nonce, as_bytes(line), payload);
  content.insert(content.end(), sealed.begin(), sealed.end());
  // Two random bytes tell apart offers stamped with the same millisecond.
  std::array<std::uint8_t, 2> tag{};
  if (auto r = crypto::random_fill(tag); !r.ok()) return to_core_error(std::move(r).error());
  const fs::path file = outbox / fmt::format("{}-{}{}", h.ts, hex_encode(tag), kOfferSuffix);
  KST_TRY_STATUS(format::atomic_write_create_new(file, content));
  return h.transfer_id;
}

// The version and size claimed by the header are checked before any decryption, but they count as
// proven only once the seal opens, because the header line is its associated data.
Result<OpenedFolderOffer> folder_offer_open(crypto::KeyView key, ByteView content) {
  std::size_t line_end = 0;
  KST_TRY(FolderOfferHeader h, header_of(content, line_end));
  if (h.v != 1) return core_error(CoreError::unsupported_version(h.v));
  if (h.size > kFolderOfferFileMax) return core_error(CoreError::too_large(h.size, kFolderOfferFileMax));
  const ByteView sealed = content.subspan(line_end + 1);
  if (sealed.size() > kFolderOfferStoredMax)
    return core_error(CoreError::too_large(sealed.size(), kFolderOfferStoredMax));
  auto nonce = base64_decode(h.nonce);
  if (!nonce.ok()) return core_error(CoreError::base64(nonce.error().message()));
  // The view below takes kAeadNonceSize bytes from the decoded buffer, so a shorter nonce must be
  // turned away first.
  if (nonce->size() != crypto::kAeadNonceSize)
    return core_error(CoreError::malformed_key("folder offer nonce is not NONCE_LEN bytes"));
  // Authenticates the header bytes as they were read, not a fresh encoding, so a header whose keys
  // stand in another order still opens if it was sealed that way.
  auto payload = crypto::crypto_aead_open(key, crypto::NonceView(nonce->data(), crypto::kAeadNonceSize),
                                          content.first(line_end), sealed);
  if (!payload.ok()) return to_core_error(std::move(payload).error());
  KST_TRY(FolderOfferPayload parts, folder_offer_payload_parse(*payload));
  return OpenedFolderOffer{std::move(h), std::move(parts.name), std::move(parts.bytes)};
}

Result<std::vector<OpenedFolderOffer>> folder_offers_scan(const fs::path& sync_folder, std::string_view own_device,
                                                          crypto::KeyView key) {
  KST_TRY(const fs::path outbox, outbox_dir_for_device(sync_folder, own_device));
  Status failure;
  const std::vector<fs::directory_entry> entries = outbox_entries(outbox, failure);
  KST_TRY_STATUS(failure);
  // Runs on the listing already taken. Removing markers does not disturb the loop below, which
  // skips them by name.
  prune_markers(entries);
  std::vector<OpenedFolderOffer> out;
  std::uint64_t held = 0;
  for (const auto& e : entries) {
    if (out.size() >= kFolderOffersPerScan) break;
    if (!offer_candidate(e)) continue;
    std::error_code ec;
    const std::uint64_t size = e.file_size(ec);
    // Checked against the file's size before it is read, and it ends the scan instead of trying a
    // smaller offer. After three files of 52,428,800 bytes exactly that much is left, so a fourth,
    // stored with its header and tag, stops here.
    if (held + size > kFolderOfferScanBytes) break;
    auto content = read_offer_file(e.path());
    if (!content.ok()) continue;
    auto opened = folder_offer_open(key, *content);
    if (!opened.ok()) continue;
    // Only opened offers count towards the two limits, and they count with their plaintext size.
    held += opened->bytes.size();
    out.push_back(std::move(*opened));
  }
  return out;
}

namespace {

// Opens the offer and seals it again in memory, then replaces the file in one step, so an error on
// the way leaves the old file as it was.
Status folder_offer_reseal_one(const fs::path& file, crypto::KeyView old_key, crypto::KeyView new_key) {
  KST_TRY(const Bytes content, read_offer_file(file));
  auto opened = folder_offer_open(old_key, content);
  if (!opened.ok()) return {};  // already under the new key, or not an offer this vault can open
  auto nonce = crypto::random_nonce24();
  if (!nonce.ok()) return to_core_error(std::move(nonce).error());
  FolderOfferHeader h = opened->header;
  // The nonce is part of the header line, so the line must be encoded again before sealing. The
  // transfer id stays, and folder_offer_take still finds the offer by it.
  h.nonce = base64_encode(*nonce);
  const std::string line = json::record_encode(h);
  Bytes payload = folder_offer_payload_build(opened->name, opened->bytes);
  Bytes out(line.begin(), line.end());
  out.push_back(0x0A);
  const Bytes sealed = crypto::crypto_aead_seal(new_key, *nonce, as_bytes(line), payload);
  out.insert(out.end(), sealed.begin(), sealed.end());
  // Taken by its recipient while it was being sealed: writing it back would offer it again.
  fs::path marker = file;
  marker += std::string(kMarkerSuffix);
  std::error_code ec;
  // An offer that is marked or already gone counts as done, not as a failure.
  if (fs::exists(marker, ec) || !fs::exists(file, ec)) return {};
  return format::atomic_write_replace(file, out);
}

}  // namespace

Status folder_offers_reseal(const fs::path& sync_folder, crypto::KeyView old_key, crypto::KeyView new_key) {
  Status first_failure;
  // Keeps the first failure and drops later ones, so one bad offer does not stop the rest.
  const auto keep = [&first_failure](Status st) {
    if (!st && first_failure) first_failure = std::move(st);
  };
  Status listed;
  // Walks every device's folder, not just this device's own. A missing "outbox" lists as empty and
  // the call succeeds.
  for (const auto& device : outbox_entries(sync_folder / "outbox", listed)) {
    std::error_code ec;
    if (device.is_symlink(ec) || !device.is_directory(ec)) continue;
    Status inner;
    for (const auto& e : outbox_entries(device.path(), inner)) {
      if (!offer_candidate(e)) continue;
      fs::path marker = e.path();
      marker += std::string(kMarkerSuffix);
      if (fs::exists(marker, ec)) continue;
      keep(folder_offer_reseal_one(e.path(), old_key, new_key));
    }
    keep(std::move(inner));
  }
  keep(std::move(listed));
  return first_failure;
}

// Finds the offer by the plain header line, so no key is needed. It stops at the first match, and
// files that can't be read or decoded are passed over.
Status folder_offer_take(const fs::path& sync_folder, std::string_view own_device, std::string_view transfer_id) {
  KST_TRY(const fs::path outbox, outbox_dir_for_device(sync_folder, own_device));
  Status failure;
  const std::vector<fs::directory_entry> entries = outbox_entries(outbox, failure);
  KST_TRY_STATUS(failure);
  for (const auto& e : entries) {
    if (!offer_candidate(e)) continue;
    auto content = read_offer_file(e.path());
    if (!content.ok()) continue;
    std::size_t line_end = 0;
    auto h = header_of(*content, line_end);
    if (!h.ok() || h->transfer_id != transfer_id) continue;
    fs::path marker = e.path();
    marker += std::string(kMarkerSuffix);
    // The marker is written before the offer is removed. If writing it fails, the offer stays; if
    // the removal fails, the marker already keeps folder_offers_reseal from writing the offer
    // back.
    KST_TRY_STATUS(format::atomic_write_create_new(marker, {}));
    std::error_code ec;
    fs::remove(e.path(), ec);
    if (ec) return folder_io_error(ec, e.path());
    return {};
  }
  return {};
}

}  // namespace kst::filesend

namespace kst::filesend {

// Offers waiting in an outbox already carry these keys, so renaming one would cut them off from
// the reader.
json::RecordSpec kst_record(const FolderOfferHeader*) {
  using namespace kst::json;
  using H = FolderOfferHeader;
  return record("FolderOfferHeader", field("v", &H::v), field("from", &H::from), field("ts", &H::ts),
                field("mime", &H::mime), field("size", &H::size), field("nonce", &H::nonce),
                field("transfer_id", &H::transfer_id), field("from_name", &H::from_name));
}

}  // namespace kst::filesend
