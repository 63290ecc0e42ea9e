/*
 * Fills the rows the vault pages read and fixes the JSON key of each of their fields. The builders
 * derive what the pages show, such as a fingerprint, a short vault hint or a trimmed name, from
 * raw vault text, and put up with malformed input instead of failing. The record functions are
 * overloads told apart by an unnamed pointer that carries no data.
 */
#include "desktop/vault/vault_payloads.hpp"

#include <optional>
#include <utility>

#include "core/base/encoding.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/filesend/identity.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::vault {

json::RecordSpec kst_record(const TrustedDeviceRow*) {
  using namespace kst::json;
  using T = TrustedDeviceRow;
  return record("TrustedDeviceRow", field("devicePub", &T::device_pub), field("name", &T::name),
                field("fingerprint", &T::fingerprint), field("isThisDevice", &T::is_this_device),
                field("meshId", &T::mesh_id));
}

TrustedDeviceRow trusted_device_row(std::string device_pub, std::string name, std::string_view own_device_pub,
                                    std::string mesh_id) {
  TrustedDeviceRow row;
  // Must come before device_pub is moved into the row, as must the comparison below. A key that
  // cannot be read leaves the fingerprint empty and still yields a row.
  if (auto fingerprint = kst::filesend::device_fingerprint_from_b64(device_pub); fingerprint.ok())
    row.fingerprint = std::move(fingerprint).value();
  row.is_this_device = device_pub == own_device_pub;
  row.device_pub = std::move(device_pub);
  row.name = std::move(name);
  row.mesh_id = std::move(mesh_id);
  return row;
}

std::string join_display_hint(std::string_view vault_id) {
  std::string hint = text_truncate_chars(vault_id, 8);
  // Bytes of multi-byte UTF-8 characters lie outside a to z and pass unchanged. An id starting
  // "ab12cd34ef" gives "AB12CD34".
  for (char& c : hint)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return hint;
}

namespace {
// Unicode White_Space.
bool is_white_space(char32_t c) {
  // The 0x2000 range ends at 0x200A, so the zero-width space 0x200B is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  // These starting values mean that no visible character has been found; text that is empty or all
  // blanks keeps begin >= end and comes back empty.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    const std::optional<char32_t> c = utf8::next(s, pos);
    if (!c) return s;  // not valid UTF-8: leave it as it is
    if (!is_white_space(*c)) {
      if (begin == s.size()) begin = at;
      // `pos` is already past the character, so `end` is exclusive and blanks inside the name
      // survive. For two spaces, "Bob" and one space, begin is 2 and end is 5, which gives "Bob".
      end = pos;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}
}  // namespace

JoinBundleInfo join_bundle_info(std::string vault_id, std::string_view announced_name) {
  JoinBundleInfo info;
  // Taken before the id is moved into the record on the next line.
  info.display_hint = join_display_hint(vault_id);
  info.vault_id = std::move(vault_id);
  // The trimmed view points into the caller's text, so the record keeps its own copy.
  info.device_name = std::string(trim_white_space(announced_name));
  return info;
}

json::RecordSpec kst_record(const CloudFolder*) {
  using namespace kst::json;
  return record("CloudFolder", field("name", &CloudFolder::name), field("path", &CloudFolder::path));
}

json::RecordSpec kst_record(const PassphraseReveal*) {
  using namespace kst::json;
  return record("PassphraseReveal", field("passphrase", &PassphraseReveal::passphrase),
                field("guidance", &PassphraseReveal::guidance));
}

json::RecordSpec kst_record(const DeviceRemovalResult*) {
  using namespace kst::json;
  using D = DeviceRemovalResult;
  // The pages find values by these exact keys, camelCase here but snake_case in LeaveResult, so
  // renaming a member must leave its key alone.
  return record("DeviceRemovalResult", field("removed", &D::removed), field("rekeyed", &D::rekeyed),
                field("remainingDevices", &D::remaining_devices), field("recoveryCleared", &D::recovery_cleared),
                field("clipsResealed", &D::clips_resealed), field("clipsNotResealed", &D::clips_not_resealed),
                field("meshRemoved", &D::mesh_removed), field("filesNotResealed", &D::files_not_resealed));
}

json::RecordSpec kst_record(const LeaveResult*) {
  using namespace kst::json;
  using L = LeaveResult;
  return record("LeaveResult", field("sync_root", &L::sync_root), field("left_vault", &L::left_vault),
                field("was_connected_to_mesh", &L::was_connected_to_mesh),
                field("managed_local_clips_deleted", &L::managed_local_clips_deleted),
                field("local_wipe_complete", &L::local_wipe_complete));
}

}  // namespace kst::desktop::vault
