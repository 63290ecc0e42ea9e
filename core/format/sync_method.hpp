#pragma once
// Where this device's clipboard syncs: the one vocabulary of the sync methods. Each word is stored
// in config.json's `sync_mode`, travels in the mode events between devices and in the telemetry
// events, and never changes. A word none of the rows names (a newer version's, a typo) is refused
// wherever it is read, never taken for one of the rows.

#include <cstdint>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::format {

enum class SyncMethod : std::uint8_t { kFolder, kWebdav, kLanOnly };
json::EnumSpec kst_enum(const SyncMethod*);

std::string_view sync_method_word(SyncMethod method);
// The method `word` names, byte for byte; any other word fails with "unknown sync method '<word>'".
Result<SyncMethod> sync_method_from_word(std::string_view word);
// The method the settings put in force: `sync_mode` when set; else a WebDAV server when its
// address is set (settings from before the mode was stored), else a folder. An unknown word fails
// as above.
Result<SyncMethod> sync_method_in_force(std::string_view sync_mode, std::string_view webdav_url);
// Whether the method keeps the clips in a folder reached through this computer's file system (a
// shared folder, or a local-network device's own) rather than on a server.
bool sync_method_keeps_local_folder(SyncMethod method);
// The word the usage rows and the sync loop name the method's clipboard traffic by: "folder",
// "webdav", or "lan" for a local-network device, whose clips travel on the LAN alone.
std::string_view sync_method_transport_word(SyncMethod method);
// "Shared cloud or NAS folder", "WebDAV server" or "Local network".
std::string_view sync_method_label(SyncMethod method);
// Whether the settings name the location the method syncs with: a folder (`folder_named`) for a
// shared folder and for a local-network device's own, a server's address (`server_named`) for
// WebDAV. Whatever the other names is left from an earlier method and does not count.
bool sync_method_location_configured(SyncMethod method, bool folder_named, bool server_named);

}  // namespace kst::format
