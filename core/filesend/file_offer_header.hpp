#pragma once
// The header of a LAN file offer: one JSON record in the first frame of a "fileoffer" operation. A
// whole-file offer (format 1) is followed by the encrypted file in one frame; a chunked offer
// (format 2) carries a wrapped content key and the chunk parameters, and may continue an earlier
// transfer. The decoder only reads the record; file_offer_check then checks the format, the
// chunk-size range and the base64 lengths before anything of the offer is used.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::filesend {

struct FileOfferHeader {
  std::uint32_t v = 1;  // 1: whole file, 2: chunked
  std::string name;
  std::string mime;
  std::uint64_t size = 0;  // plaintext bytes
  std::string nonce;       // base64 of 24 bytes: of the body (v 1) or of key_wrap (v 2)
  std::string transfer_id;
  std::string from_name;
  // Chunked offers only.
  std::optional<std::string> key_wrap;      // base64 of 48 bytes: the sealed 32-byte content key
  std::optional<std::string> nonce_prefix;  // base64 of 12 bytes
  std::optional<std::uint32_t> chunk_size;  // plaintext bytes per chunk
  std::optional<std::string> resume_of;     // the transfer this offer continues

  friend bool operator==(const FileOfferHeader&, const FileOfferHeader&) = default;
};

json::RecordSpec kst_record(const FileOfferHeader*);

inline constexpr std::uint32_t kFileOfferWhole = 1;
inline constexpr std::uint32_t kFileOfferChunked = 2;
// A sender withdrawing a chunked offer it cancelled: only `transfer_id` is read, and the receiver
// drops whatever it holds of that transfer from that sender. A receiver that predates it refuses
// the form as an unsupported version, which the sender takes as "nothing held".
inline constexpr std::uint32_t kFileOfferWithdraw = 3;
inline constexpr std::uint32_t kFileOfferChunkMin = 1024;
inline constexpr std::uint32_t kFileOfferChunkMax = 2 * 1024 * 1024;

// The decoded binary parts of a header that passed file_offer_check.
struct FileOfferParams {
  std::uint32_t v = kFileOfferWhole;
  std::array<std::uint8_t, 24> nonce{};
  // Chunked offers only (all zero for a whole-file offer).
  std::uint32_t chunk_size = 0;
  std::array<std::uint8_t, 12> nonce_prefix{};
  std::array<std::uint8_t, 48> key_wrap{};  // 32 bytes of sealed content key and a 16-byte tag
};

// What the receiver requires of a header, as core errors: format 1 needs only a 24-byte nonce (the
// chunked keys are not read); format 2 needs, in this order, a chunk size of 1 KiB to 2 MiB, a
// 12-byte nonce prefix, a 48-byte key wrap and a 24-byte nonce; any other format is an unsupported
// version. Base64 must be canonical.
Result<FileOfferParams> file_offer_check(const FileOfferHeader& header);

// The body of the offer's first frame (at most 64 KiB; the frame reader bounds it).
Result<FileOfferHeader> file_offer_header_deserialize(std::string_view text);
// Compact JSON; the chunked keys are left out when they hold nothing.
std::string file_offer_header_serialize(const FileOfferHeader& header);

}  // namespace kst::filesend
