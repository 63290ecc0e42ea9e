#pragma once
// Files for one of the user's own devices that is not reachable on the local network, left in the
// shared sync folder: "outbox/<recipient device id>/<ts>-<hhhh>.kstfile", each a compact JSON
// header line, a line feed, and the XChaCha20-Poly1305 seal (shared key, the header's nonce, the
// header line as associated data) of: name length (4 bytes little-endian), name, file bytes.
//
// The recipient scans its outbox, shows what opens, and takes an offer away once the user saved or
// declined it, leaving a ".del" marker for the folder's synchronisation to carry. Markers whose
// offer is gone are pruned by later scans once a day has passed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::filesend {

inline constexpr std::uint64_t kFolderOfferFileMax = 52'428'800;
// The largest offer file a scan considers; the writer refuses anything that would not fit it, and
// the opener accepts every sealed payload the writer can make.
inline constexpr std::uint64_t kFolderOfferStoredMax = 52'432'912;
inline constexpr std::size_t kFolderOffersPerScan = 32;
inline constexpr std::uint64_t kFolderOfferScanBytes = 209'715'200;
inline constexpr std::chrono::hours kFolderOfferMarkerLife{24};

struct FolderOfferHeader {
  std::uint32_t v = 1;
  std::string from;
  std::uint64_t ts = 0;
  std::string mime;
  std::uint64_t size = 0;
  std::string nonce;  // base64 of 24 bytes
  std::string transfer_id;
  std::string from_name;
  friend bool operator==(const FolderOfferHeader&, const FolderOfferHeader&) = default;
};

json::RecordSpec kst_record(const FolderOfferHeader*);

struct OpenedFolderOffer {
  FolderOfferHeader header;
  std::string name;
  Bytes bytes;
};

// MalformedClip "invalid outbox device id" for an id that is not one plain folder name.
Result<std::filesystem::path> outbox_dir_for_device(const std::filesystem::path& sync_folder, std::string_view device);

Bytes folder_offer_payload_build(std::string_view name, ByteView bytes);
struct FolderOfferPayload {
  std::string name;
  Bytes bytes;
};
Result<FolderOfferPayload> folder_offer_payload_parse(ByteView payload);

// Answers the new offer's transfer id; the offer is stamped with `clock`'s wall time. TooLarge
// above 52,428,800 bytes, or when the offer file would pass the scan's limit (a very long name);
// nothing is created then.
Result<std::string> write_folder_offer(const std::filesystem::path& sync_folder, std::string_view recipient,
                                       const std::string& from, const std::string& mime, const std::string& from_name,
                                       crypto::KeyView key, std::string_view name, ByteView bytes, const Clock& clock);
Result<OpenedFolderOffer> folder_offer_open(crypto::KeyView key, ByteView content);
// Up to 32 offers and 200 MiB; a bad file is skipped, never an error.
Result<std::vector<OpenedFolderOffer>> folder_offers_scan(const std::filesystem::path& sync_folder,
                                                          std::string_view own_device, crypto::KeyView key);
// After a vault rekey: every offer waiting in any device's outbox that opens under `old_key` is
// sealed again under `new_key` (a new nonce, the header otherwise kept) and replaced whole; one
// already taken (its ".del" marker is there) or that opens under neither key is left alone. The
// first failure is returned once every other offer has had its turn; a failed offer keeps its old
// seal.
Status folder_offers_reseal(const std::filesystem::path& sync_folder, crypto::KeyView old_key, crypto::KeyView new_key);
// Marks and removes the offer of `transfer_id`; nothing when there is none.
Status folder_offer_take(const std::filesystem::path& sync_folder, std::string_view own_device,
                         std::string_view transfer_id);

}  // namespace kst::filesend
