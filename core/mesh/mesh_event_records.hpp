#pragma once
// The two events this device's own changes produce and the mesh keeps and relays: a marker (pin,
// unpin or delete of one clip) and a sync-mode change, with the checks every received one passes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::mesh {

struct MarkerEvent {
  std::string name;
  std::string kind;  // "pin", "unpin" or "del"
  std::uint64_t ts = 0;
  friend bool operator==(const MarkerEvent&, const MarkerEvent&) = default;
};

struct ModeEvent {
  std::string mode;  // a format::SyncMethod word, as the peer sent it
  std::uint64_t ts = 0;
  std::optional<std::string> webdav;  // base64 of the sealed WebDAV settings; left out when none
  friend bool operator==(const ModeEvent&, const ModeEvent&) = default;
};

json::RecordSpec kst_record(const MarkerEvent*);
json::RecordSpec kst_record(const ModeEvent*);

inline constexpr std::uint64_t kClockSkewMs = 86'400'000;
inline constexpr std::size_t kModeWebdavMax = 8192;

// ts is not 0 and lies before now plus one day (the bound saturating at the u64 maximum).
bool timestamp_plausible(std::uint64_t ts, std::uint64_t now_ms);
// A kind of "pin", "unpin" or "del", a plausible ts, a clip file name.
bool marker_event_is_valid(const MarkerEvent& e, std::uint64_t now_ms);
// A known sync method's word, a plausible ts, and a webdav text (base64, at most 8,192 characters)
// present exactly with the WebDAV method's.
bool mode_event_is_valid(const ModeEvent& e, std::uint64_t now_ms);

}  // namespace kst::mesh
