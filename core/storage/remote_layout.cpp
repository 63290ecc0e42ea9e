/*
 * Matches names and device ids against the layout's fixed forms. The bool and optional functions
 * do the matching; the status functions wrap them, so a backend can return the refusal before it
 * builds a URL.
 */
#include "core/storage/remote_layout.hpp"

#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"

namespace kst::storage {

bool listing_name_accepted(std::string_view name) {
  if (format::is_clip_file_name(name)) return true;
  // Only one marker is stripped: "x.del.pin" leaves "x.del", which must itself pass as a clip file
  // name.
  for (std::string_view marker : {std::string_view(".del"), std::string_view(".pin")}) {
    if (name.size() >= marker.size() && name.ends_with(marker)) {
      return format::is_clip_file_name(name.substr(0, name.size() - marker.size()));
    }
  }
  return false;
}

bool device_id_valid(std::string_view id) {
  if (id.size() != 8) return false;
  for (char c : id) {
    // Uppercase is refused, so an id has a single spelling and a single watermark file name.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> watermark_name_device_id(std::string_view name) {
  // 8 id characters plus 3 for ".vv" make 11, so the id ends exactly where the suffix starts.
  if (name.size() != 11 || !name.ends_with(".vv")) return std::nullopt;
  std::string_view id = name.substr(0, 8);
  if (!device_id_valid(id)) return std::nullopt;
  return std::string(id);
}

Status device_id_check(std::string_view id) {
  if (!device_id_valid(id)) return core_error(CoreError::malformed_watermark("invalid device_id"));
  return ok_status();
}

Status overwrite_name_check(std::string_view name) {
  // Narrower than `entry_name_check`: a marker name is refused here.
  if (!format::is_clip_file_name(name)) {
    return core_error(CoreError::malformed_clip("overwrite_clip accepts clip filenames only"));
  }
  return ok_status();
}

Status entry_name_check(std::string_view name) {
  if (!listing_name_accepted(name)) {
    return core_error(CoreError::malformed_clip("the sync location accepts clip file and marker names only"));
  }
  return ok_status();
}

}  // namespace kst::storage
