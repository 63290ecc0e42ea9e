/*
 * Turns the list of share links into JSON text and back, with one record description for the file
 * and one for each link in it. The version is read but not judged here; the store compares it.
 */
#include "core/shared_files/share_links.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::shared_files {

Result<ShareLinksFile> share_links_file_deserialize(std::string_view body) {
  return json::record_decode<ShareLinksFile>(body);
}

std::string share_links_file_serialize(const ShareLinksFile& file) { return json::record_encode(file); }

}  // namespace kst::shared_files

namespace kst::shared_files {

json::RecordSpec kst_record(const ShareLinkRecord*) {
  using namespace kst::json;
  using R = ShareLinkRecord;
  // These strings are the stored form: renaming one cuts off lists already saved under the old
  // key, while the C++ members can be renamed freely.
  return record("ShareLinkRecord", field("linkId", &R::link_id), field("filename", &R::filename),
                field("createdMs", &R::created_ms), field("expiresAt", &R::expires_at), field("url", &R::url));
}

json::RecordSpec kst_record(const ShareLinksFile*) {
  using namespace kst::json;
  return record("ShareLinksFile", field("v", &ShareLinksFile::v), field("links", &ShareLinksFile::links));
}

}  // namespace kst::shared_files
