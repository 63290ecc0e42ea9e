#pragma once
// What the devices page and the diagnostics screen show of the other devices of the mesh: one
// presence row per device with its sync health, the summary over them, the replication rows of
// `sync_status`, and the per-device rows of the diagnostics record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::mesh {

enum class Presence { kOnline, kSeen, kGone, kNever };
json::EnumSpec kst_enum(const Presence*);

enum class Delivery { kUpToDate, kWaiting, kFirstSync, kOldVersion };
json::EnumSpec kst_enum(const Delivery*);

enum class Reach { kTwoWay, kInboundOnly, kOutboundOnly, kUnreachable, kUnknown };
json::EnumSpec kst_enum(const Reach*);

enum class IdentityConfirmed { kYes, kNo, kNever };
json::EnumSpec kst_enum(const IdentityConfirmed*);

// One row of `device_health`.
struct PeerPresence {
  std::string device_id;
  std::string name;
  bool online = false;
  Presence presence = Presence::kNever;
  std::optional<std::uint64_t> last_seen_secs;  // null when online or never contacted
  Delivery delivery = Delivery::kFirstSync;
  std::uint64_t waiting = 0;
  bool vector_known = false;
  Reach reach = Reach::kUnknown;
  friend bool operator==(const PeerPresence&, const PeerPresence&) = default;
};
json::RecordSpec kst_record(const PeerPresence*);

// The result of `device_health`.
struct PeerSyncSummary {
  std::vector<PeerPresence> rows;  // every device that is not gone
  std::vector<PeerPresence> gone;
  std::uint64_t up_to_date = 0;
  std::uint64_t counted = 0;
  std::optional<PeerPresence> worst;
  friend bool operator==(const PeerSyncSummary&, const PeerSyncSummary&) = default;
};
json::RecordSpec kst_record(const PeerSyncSummary*);

// One element of `sync_status`.
struct ReplicationRow {
  std::string device_id;
  std::string name;
  std::optional<std::uint64_t> last_seen_secs;
  std::uint64_t produced_watermark = 0;
  std::uint64_t replicated_watermark = 0;
  std::uint64_t catching_up = 0;  // a count of missing sequences, 0 when none
  friend bool operator==(const ReplicationRow&, const ReplicationRow&) = default;
};
json::RecordSpec kst_record(const ReplicationRow*);

// Deletions this device still has to deliver to one peer (diagnostics `pendingDeletes`).
struct DeviceCount {
  std::string device_id;
  std::uint64_t count = 0;
  friend bool operator==(const DeviceCount&, const DeviceCount&) = default;
};
json::RecordSpec kst_record(const DeviceCount*);

// One known device in diagnostics `peers`.
struct PeerStatusRow {
  std::string device_id;
  std::string name;
  bool online = false;
  bool trusted = false;
  IdentityConfirmed identity_confirmed = IdentityConfirmed::kNever;
  std::vector<std::string> addresses;
  std::optional<std::uint64_t> waiting;
  Reach reach = Reach::kUnknown;
  std::optional<std::uint64_t> last_seen_secs;
  bool vector_known = false;
  friend bool operator==(const PeerStatusRow&, const PeerStatusRow&) = default;
};
json::RecordSpec kst_record(const PeerStatusRow*);

// A device whose latest contact is at most this old is "seen"; older ones are "gone".
inline constexpr std::uint64_t kPresenceSeenMaxAgeMs = 7'776'000'000;  // 90 days

// The presence word and `lastSeenSecs` of a device from its connection state and latest contact
// (wall-clock ms; a contact "in the future" counts as age 0).
Presence peer_presence(bool online, std::optional<std::uint64_t> last_contact_ms, std::uint64_t now_ms);
std::optional<std::uint64_t> peer_last_seen_secs(bool online, std::optional<std::uint64_t> last_contact_ms,
                                                 std::uint64_t now_ms);

// Splits the rows into present and gone devices, counts them and picks the worst one.
PeerSyncSummary peer_sync_summary(std::vector<PeerPresence> all);

}  // namespace kst::desktop::mesh
