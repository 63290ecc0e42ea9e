#pragma once
// The small records and enumeration words that the settings file holds besides plain values:
// trusted devices and input-sharing grants, the linked account, the pending self-heal notice, and
// the file-send and sensitive-clip modes. Every record skips keys it does not name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace kst::desktop::settings {

// How clips that their source marks sensitive are handled.
enum class SensitiveMode : std::uint8_t { kOff, kLocalOnly, kSync };
inline json::EnumSpec kst_enum(const SensitiveMode*) {
  return json::enumeration("SensitiveMode", "off", "local_only", "sync");
}

// How often updates are looked for. The settings keep the word as free text (an older file may
// hold "startup", which the store turns into the default).
enum class UpdateFrequency : std::uint8_t { kFiveMinutes, kHourly, kDaily, kWeekly, kMonthly, kManual };
inline json::EnumSpec kst_enum(const UpdateFrequency*) {
  return json::enumeration("UpdateFrequency", "5min", "hourly", "daily", "weekly", "monthly", "manual");
}

// Who may send files to this device.
enum class ReceivingMode : std::uint8_t { kPromptWithTrustedAutoAccept, kAlwaysAsk, kAutoAcceptAnyVerified };
inline json::EnumSpec kst_enum(const ReceivingMode*) {
  return json::enumeration("ReceivingMode", "prompt_with_trusted_auto_accept", "always_ask",
                           "auto_accept_any_verified");
}

// The file-send route policy.
enum class PrivacyMode : std::uint8_t { kPreferDirect, kDirectTrusted, kAskFirst, kRelayDefault };
inline json::EnumSpec kst_enum(const PrivacyMode*) {
  return json::enumeration("PrivacyMode", "prefer_direct", "direct_trusted", "ask_first", "relay_default");
}

// A per-contact override of the route policy.
enum class DirectOverride : std::uint8_t { kInherit, kForceRelay, kAllowDirect };
inline json::EnumSpec kst_enum(const DirectOverride*) {
  return json::enumeration("DirectOverride", "inherit", "force_relay", "allow_direct");
}

// A device this installation trusts; `device_pub` is pinned when the device first proves its key on
// the LAN. Named "TrustedDevice" in reader texts, though it is not the vault's trusted device.
struct ConfigTrustedDevice {
  std::string id;
  std::string name;
  std::optional<std::string> device_pub;
  friend bool operator==(const ConfigTrustedDevice&, const ConfigTrustedDevice&) = default;
};
inline json::RecordSpec kst_record(const ConfigTrustedDevice*) {
  using namespace kst::json;
  using R = ConfigTrustedDevice;
  return record("TrustedDevice", field("id", &R::id), field("name", &R::name),
                field("device_pub", &R::device_pub, kDefaulted));
}

// This computer's own decision whether a device may control it.
struct ControlGrant {
  std::string device_pub;
  std::string name;
  bool enabled = false;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const ControlGrant&, const ControlGrant&) = default;
};
inline json::RecordSpec kst_record(const ControlGrant*) {
  using namespace kst::json;
  using R = ControlGrant;
  return record("ControlGrant", field("device_pub", &R::device_pub), field("name", &R::name),
                field("enabled", &R::enabled), field("updated_at_ms", &R::updated_at_ms, kDefaulted));
}

// What another device announced about its own grant; unlike ControlGrant the time is required.
struct PeerControlGrant {
  std::string device_pub;
  bool enabled = false;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const PeerControlGrant&, const PeerControlGrant&) = default;
};
inline json::RecordSpec kst_record(const PeerControlGrant*) {
  using namespace kst::json;
  using R = PeerControlGrant;
  return record("PeerControlGrant", field("device_pub", &R::device_pub), field("enabled", &R::enabled),
                field("updated_at_ms", &R::updated_at_ms));
}

// The linked server account.
struct AccountLink {
  std::string email;
  std::string device_id;  // given by the server when this device was linked
  // Empty for a link stored without one: the account server setting names the base then.
  std::string api_base;
  friend bool operator==(const AccountLink&, const AccountLink&) = default;
};
inline json::RecordSpec kst_record(const AccountLink*) {
  using namespace kst::json;
  using R = AccountLink;
  return record("AccountLink", field("email", &R::email), field("device_id", &R::device_id),
                field("api_base", &R::api_base, kDefaulted));
}

// A repair the program made on its own and has not shown the user yet.
struct SelfHealRecord {
  std::uint64_t at_ms = 0;
  std::string what;      // "identity", "device_list_backup", "vault_entry", ...
  std::string sentence;  // the complete sentence shown to the user
  friend bool operator==(const SelfHealRecord&, const SelfHealRecord&) = default;
};
inline json::RecordSpec kst_record(const SelfHealRecord*) {
  using namespace kst::json;
  using R = SelfHealRecord;
  return record("SelfHealRecord", field("at_ms", &R::at_ms), field("what", &R::what), field("sentence", &R::sentence));
}

}  // namespace kst::desktop::settings
