#pragma once
// What the account pages read: the devices linked to the account, the account status, and a link
// code that arrived through a deep link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::account {

// One device linked to the user's account, as the account server lists it.
struct OwnDeviceDto {
  std::string device_id;
  std::string name;
  std::string platform;
  std::optional<std::uint64_t> last_seen_at;  // seconds since the epoch
  bool revoked = false;
  bool online = false;
  bool is_this_device = false;
  friend bool operator==(const OwnDeviceDto&, const OwnDeviceDto&) = default;
};
json::RecordSpec kst_record(const OwnDeviceDto*);

inline constexpr std::uint64_t kOwnDeviceOnlineSecs = 30;
inline constexpr std::uint64_t kOwnDeviceKeepSecs = 2'592'000;  // 30 days

// Seen at most 30 seconds ago (a time ahead of ours counts as now).
bool own_device_online(std::optional<std::uint64_t> last_seen_at, std::uint64_t now_secs);

// Fills `online` and `isThisDevice` and drops every other device not seen within 30 days; this
// computer's own entry always stays.
std::vector<OwnDeviceDto> own_devices_list(std::vector<OwnDeviceDto> devices, std::string_view this_device_id,
                                           std::uint64_t now_secs);

struct AccountStatus {
  bool linked = false;
  std::optional<std::string> email;
  std::optional<std::string> device_id;
  std::optional<std::string> fingerprint;  // of this device's file-send key
  bool pending = false;
  std::optional<std::string> pending_email;
  bool server_configured = false;  // an account server is named (by the settings or the build)
  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;
};
json::RecordSpec kst_record(const AccountStatus*);

// The payload of `take_pending_deep_link` and of the event "deep-link-code".
struct DeepLinkCode {
  std::string code;
  std::optional<std::string> base;  // the server API base the link named
  friend bool operator==(const DeepLinkCode&, const DeepLinkCode&) = default;
};
json::RecordSpec kst_record(const DeepLinkCode*);

}  // namespace kst::desktop::account
