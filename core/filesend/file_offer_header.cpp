#include "core/filesend/file_offer_header.hpp"

#include "core/json/record.hpp"

namespace kst::filesend {

Result<FileOfferHeader> file_offer_header_deserialize(std::string_view text) {
  return record_decode<FileOfferHeader>(text);
}

std::string file_offer_header_serialize(const FileOfferHeader& header) { return record_encode(header); }

}  // namespace kst::filesend
