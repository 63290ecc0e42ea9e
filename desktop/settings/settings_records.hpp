#pragma once
// The small records and enumeration words that the settings file holds besides plain values:
// trusted devices and input-sharing grants, the linked account, the pending self-heal notice, and
// the file-send and sensitive-clip modes. Every record skips keys it does not name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"

namespace kst::desktop::settings {

// How clips that their source marks sensitive are handled.
enum class SensitiveMode : std::uint8_t { kOff, kLocalOnly, kSync };
json::EnumSpec kst_enum(const SensitiveMode*);

// How often updates are looked for. The settings keep the word as free text (an older file may
// hold "startup", which the store turns into the default).
enum class UpdateFrequency : std::uint8_t { kFiveMinutes, kHourly, kDaily, kWeekly, kMonthly, kManual };
json::EnumSpec kst_enum(const UpdateFrequency*);

// Who may send files to this device.
enum class ReceivingMode : std::uint8_t { kPromptWithTrustedAutoAccept, kAlwaysAsk, kAutoAcceptAnyVerified };
json::EnumSpec kst_enum(const ReceivingMode*);

// The file-send route policy.
enum class PrivacyMode : std::uint8_t { kPreferDirect, kDirectTrusted, kAskFirst, kRelayDefault };
json::EnumSpec kst_enum(const PrivacyMode*);

// A per-contact override of the route policy.
enum class DirectOverride : std::uint8_t { kInherit, kForceRelay, kAllowDirect };
json::EnumSpec kst_enum(const DirectOverride*);

// A device this installation trusts; `device_pub` is pinned when the device first proves its key on
// the LAN. Named "TrustedDevice" in reader texts, though it is not the vault's trusted device.
struct ConfigTrustedDevice {
  std::string id;
  std::string name;
  std::optional<std::string> device_pub;
  friend bool operator==(const ConfigTrustedDevice&, const ConfigTrustedDevice&) = default;
};
json::RecordSpec kst_record(const ConfigTrustedDevice*);

// This computer's own decision whether a device may control it.
struct ControlGrant {
  std::string device_pub;
  std::string name;
  bool enabled = false;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const ControlGrant&, const ControlGrant&) = default;
};
json::RecordSpec kst_record(const ControlGrant*);

// What another device announced about its own grant; unlike ControlGrant the time is required.
struct PeerControlGrant {
  std::string device_pub;
  bool enabled = false;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const PeerControlGrant&, const PeerControlGrant&) = default;
};
json::RecordSpec kst_record(const PeerControlGrant*);

// The linked server account.
struct AccountLink {
  std::string email;
  std::string device_id;  // given by the server when this device was linked
  // Empty for a link stored without one: the account server setting names the base then.
  std::string api_base;
  friend bool operator==(const AccountLink&, const AccountLink&) = default;
};
json::RecordSpec kst_record(const AccountLink*);

// A repair the program made on its own and has not shown the user yet.
struct SelfHealRecord {
  std::uint64_t at_ms = 0;
  std::string what;      // "identity", "device_list_backup", "vault_entry", ...
  std::string sentence;  // the complete sentence shown to the user
  friend bool operator==(const SelfHealRecord&, const SelfHealRecord&) = default;
};
json::RecordSpec kst_record(const SelfHealRecord*);

}  // namespace kst::desktop::settings
