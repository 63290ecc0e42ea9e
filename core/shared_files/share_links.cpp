#include "core/shared_files/share_links.hpp"

#include "core/json/record.hpp"

namespace kst::shared_files {

Result<ShareLinksFile> share_links_file_deserialize(std::string_view body) {
  return json::record_decode<ShareLinksFile>(body);
}

std::string share_links_file_serialize(const ShareLinksFile& file) { return json::record_encode(file); }

}  // namespace kst::shared_files
