#pragma once
// Values the engine start derives from the settings for the loop, the method names and labels, and
// the reading of a manually entered LAN peer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace kst::sync {

inline constexpr std::uint64_t kMediaBudgetFloor = 210'763'776;  // 201 MiB
inline constexpr std::uint16_t kDefaultLanPeerPort = 41952;

std::uint64_t media_budget_bytes_for_loop(std::uint64_t setting);
// Days and minutes to milliseconds, saturating at the largest u64.
std::uint64_t days_to_ms(std::uint64_t days);
std::uint64_t minutes_to_ms(std::uint64_t minutes);
// The one rule for the size cap: 0 in the settings means no limit.
std::uint64_t max_clip_bytes_effective(std::uint64_t setting);

// Where the clipboard syncs: the words of the settings' `sync_mode` (which is kept as free text,
// so a word from a newer version survives a round trip) and of the mode events between devices.
enum class SyncMode : std::uint8_t { kFolder, kWebdav, kLanOnly };
inline json::EnumSpec kst_enum(const SyncMode*) {
  return json::enumeration("SyncMode", "folder", "webdav", "lan_only");
}

// `sync_mode` when set; else "webdav" when a WebDAV address is set, else "folder".
std::string effective_sync_mode(std::string_view sync_mode, std::string_view webdav_url);
// True when the word `sync_mode` is exactly the word of `mode`.
bool sync_mode_is(std::string_view sync_mode, SyncMode mode);
// "Local network", "WebDAV server", or "Shared cloud or NAS folder" for anything else.
std::string_view sync_mode_label(std::string_view mode);

// A manual peer as "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address (two or more
// ':' outside brackets, which never carries a port). Nothing for an empty host or a port that is
// not 1 to 65535.
struct PeerEndpoint {
  std::string host;
  std::uint16_t port = kDefaultLanPeerPort;
  friend bool operator==(const PeerEndpoint&, const PeerEndpoint&) = default;
};
std::optional<PeerEndpoint> manual_peer_parse(std::string_view text);

}  // namespace kst::sync
