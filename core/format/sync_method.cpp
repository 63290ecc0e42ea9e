/*
 * Maps each sync method to its stored word, its traffic word, its label and the kind of location
 * it needs. The stored words come from the one table in kst_enum, which serves both directions,
 * while the other answers are switches that a new method must be added to. The returns after those
 * switches are reached only by a value outside the enumerators.
 */
#include "core/format/sync_method.hpp"

#include <string>

#include "core/json/codec.hpp"
#include "core/json/enum_word.hpp"

namespace kst::format {

std::string_view sync_method_word(SyncMethod method) { return json::enum_word(method); }

Result<SyncMethod> sync_method_from_word(std::string_view word) {
  auto method = json::enum_from_word<SyncMethod>(word);
  if (!method) return Error("unknown sync method '" + std::string(word) + "'");
  return *method;
}

Result<SyncMethod> sync_method_in_force(std::string_view sync_mode, std::string_view webdav_url) {
  // A stored mode wins even when a WebDAV address is also set, and an unknown one fails here
  // instead of falling back to the address.
  if (!sync_mode.empty()) return sync_method_from_word(sync_mode);
  return webdav_url.empty() ? SyncMethod::kFolder : SyncMethod::kWebdav;
}

bool sync_method_keeps_local_folder(SyncMethod method) {
  switch (method) {
    case SyncMethod::kFolder:
    case SyncMethod::kLanOnly:
      return true;
    case SyncMethod::kWebdav:
      return false;
  }
  return false;
}

// Not interchangeable with sync_method_word: kLanOnly is "lan" here but "lan_only" there, and
// sync_method_from_word refuses "lan".
std::string_view sync_method_transport_word(SyncMethod method) {
  switch (method) {
    case SyncMethod::kFolder:
      return "folder";
    case SyncMethod::kWebdav:
      return "webdav";
    case SyncMethod::kLanOnly:
      return "lan";
  }
  return {};
}

std::string_view sync_method_label(SyncMethod method) {
  switch (method) {
    case SyncMethod::kFolder:
      return "Shared cloud or NAS folder";
    case SyncMethod::kWebdav:
      return "WebDAV server";
    case SyncMethod::kLanOnly:
      return "Local network";
  }
  return {};
}

bool sync_method_location_configured(SyncMethod method, bool folder_named, bool server_named) {
  switch (method) {
    case SyncMethod::kFolder:
    case SyncMethod::kLanOnly:
      return folder_named;
    case SyncMethod::kWebdav:
      return server_named;
  }
  return false;
}

}  // namespace kst::format

namespace kst::format {

// The words name no enumerator, so they must stay in the order SyncMethod declares them. The
// pointer only selects the overload and is not read.
json::EnumSpec kst_enum(const SyncMethod*) { return json::enumeration("SyncMethod", "folder", "webdav", "lan_only"); }

}  // namespace kst::format
