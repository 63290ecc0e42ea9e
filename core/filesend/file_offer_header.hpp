#pragma once
// The header of a LAN file offer: one JSON record in the first frame of a "fileoffer" operation. A
// whole-file offer (format 1) is followed by the encrypted file in one frame; a chunked offer
// (format 2) carries a wrapped content key and the chunk parameters, and may continue an earlier
// transfer. The decoder only reads the record: the format, the base64 lengths and the chunk-size
// range are checked by the receiver when it opens the offer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"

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

inline json::RecordSpec kst_record(const FileOfferHeader*) {
  using namespace kst::json;
  using H = FileOfferHeader;
  constexpr unsigned kChunked = kDefaulted | kSkipIfNone;  // absent, null or cut off: none; never written as null
  return record("FileOfferHeader", field("v", &H::v, kDefaulted), field("name", &H::name), field("mime", &H::mime),
                field("size", &H::size), field("nonce", &H::nonce), field("transfer_id", &H::transfer_id),
                field("from_name", &H::from_name), field("key_wrap", &H::key_wrap, kChunked),
                field("nonce_prefix", &H::nonce_prefix, kChunked), field("chunk_size", &H::chunk_size, kChunked),
                field("resume_of", &H::resume_of, kChunked));
}

// The body of the offer's first frame (at most 64 KiB; the frame reader bounds it).
Result<FileOfferHeader> file_offer_header_deserialize(std::string_view text);
// Compact JSON; the chunked keys are left out when they hold nothing.
std::string file_offer_header_serialize(const FileOfferHeader& header);

}  // namespace kst::filesend
