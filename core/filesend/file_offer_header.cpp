/*
 * Turns the JSON header of a file offer into text and back, and checks a decoded header before
 * use. Decoding and checking are separate steps: a header that decodes may still carry a bad
 * format, chunk size or base64 text, and file_offer_check is what turns it into FileOfferParams
 * with fixed-size binary fields. The first failed check ends the work, so the caller gets either
 * complete parameters or one error.
 */
#include "core/filesend/file_offer_header.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::filesend {
namespace {

// Decodes canonical base64 into exactly N bytes; a wrong length is `wrong_length` as a malformed key.
template <std::size_t N>
Status decode_exact(std::string_view text, std::array<std::uint8_t, N>& out, std::string_view wrong_length) {
  auto bytes = base64_decode(text);
  if (!bytes.ok()) return core_error(CoreError::base64(bytes.error().message()));
  // Must come before the copy, which writes as many bytes as were decoded: 13 bytes would run past
  // a 12-byte array.
  if (bytes->size() != N) return core_error(CoreError::malformed_key(std::string(wrong_length)));
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

// Fills `p` as it goes, so a failure leaves it half filled; file_offer_check then returns the
// error and drops it.
Status chunked_params(const FileOfferHeader& h, FileOfferParams& p) {
  if (!h.chunk_size) return core_error(CoreError::malformed_clip("chunked file offer has no chunk size"));
  // Both ends are allowed: 1024 and 2097152 pass, 1023 does not.
  if (*h.chunk_size < kFileOfferChunkMin || *h.chunk_size > kFileOfferChunkMax)
    return core_error(CoreError::malformed_clip("chunked file offer declares an out-of-range chunk size"));
  p.chunk_size = *h.chunk_size;
  if (!h.nonce_prefix) return core_error(CoreError::malformed_clip("chunked file offer has no nonce prefix"));
  KST_TRY_STATUS(decode_exact(*h.nonce_prefix, p.nonce_prefix, "file offer nonce prefix is the wrong length"));
  if (!h.key_wrap) return core_error(CoreError::malformed_clip("chunked file offer has no key wrap"));
  return decode_exact(*h.key_wrap, p.key_wrap, "file offer key wrap is the wrong length");
}

}  // namespace

Result<FileOfferParams> file_offer_check(const FileOfferHeader& header) {
  // Format 3, the withdrawal, is refused here too, so it has to be recognised before this call.
  if (header.v != kFileOfferWhole && header.v != kFileOfferChunked)
    return core_error(CoreError::unsupported_version(header.v));
  FileOfferParams p;
  p.v = header.v;
  if (header.v == kFileOfferChunked) KST_TRY_STATUS(chunked_params(header, p));
  KST_TRY_STATUS(decode_exact(header.nonce, p.nonce, "file offer nonce is not NONCE_LEN bytes"));
  return p;
}

Result<FileOfferHeader> file_offer_header_deserialize(std::string_view text) {
  return json::record_decode<FileOfferHeader>(text);
}

std::string file_offer_header_serialize(const FileOfferHeader& header) { return json::record_encode(header); }

}  // namespace kst::filesend

namespace kst::filesend {

// The pointer only selects the overload and is not read.
json::RecordSpec kst_record(const FileOfferHeader*) {
  using namespace kst::json;
  using H = FileOfferHeader;
  constexpr unsigned kChunked = kDefaulted | kSkipIfNone;  // absent, null or cut off: none; never written as null
  return record("FileOfferHeader", field("v", &H::v, kDefaulted), field("name", &H::name), field("mime", &H::mime),
                field("size", &H::size), field("nonce", &H::nonce), field("transfer_id", &H::transfer_id),
                field("from_name", &H::from_name), field("key_wrap", &H::key_wrap, kChunked),
                field("nonce_prefix", &H::nonce_prefix, kChunked), field("chunk_size", &H::chunk_size, kChunked),
                field("resume_of", &H::resume_of, kChunked));
}

}  // namespace kst::filesend
