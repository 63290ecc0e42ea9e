/*
 * Gives the JSON codec the words of each settings enumeration and the keys of each small record.
 * The unnamed pointer arguments are not read; their type alone selects the overload. A changed
 * word or key no longer matches files written with the previous one.
 */
#include "desktop/settings/settings_records.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::settings {

// Only words are passed, so their position is what ties them to the enumerators: "local_only" is
// second, like kLocalOnly. A new word belongs at its enumerator's place.
json::EnumSpec kst_enum(const SensitiveMode*) {
  return json::enumeration("SensitiveMode", "off", "local_only", "sync");
}

json::EnumSpec kst_enum(const UpdateFrequency*) {
  return json::enumeration("UpdateFrequency", "5min", "hourly", "daily", "weekly", "monthly", "manual");
}

json::EnumSpec kst_enum(const ReceivingMode*) {
  return json::enumeration("ReceivingMode", "prompt_with_trusted_auto_accept", "always_ask",
                           "auto_accept_any_verified");
}

// Same order rule: "ask_first" is the third word and kAskFirst the third enumerator, value 2.
json::EnumSpec kst_enum(const PrivacyMode*) {
  return json::enumeration("PrivacyMode", "prefer_direct", "direct_trusted", "ask_first", "relay_default");
}

json::EnumSpec kst_enum(const DirectOverride*) {
  return json::enumeration("DirectOverride", "inherit", "force_relay", "allow_direct");
}

json::RecordSpec kst_record(const ConfigTrustedDevice*) {
  using namespace kst::json;
  using R = ConfigTrustedDevice;
  return record("TrustedDevice", field("id", &R::id), field("name", &R::name),
                field("device_pub", &R::device_pub, kDefaulted));
}

json::RecordSpec kst_record(const ControlGrant*) {
  using namespace kst::json;
  using R = ControlGrant;
  // The defaulted time lets a grant stored without one still be read; it then keeps 0.
  return record("ControlGrant", field("device_pub", &R::device_pub), field("name", &R::name),
                field("enabled", &R::enabled), field("updated_at_ms", &R::updated_at_ms, kDefaulted));
}

json::RecordSpec kst_record(const PeerControlGrant*) {
  using namespace kst::json;
  using R = PeerControlGrant;
  return record("PeerControlGrant", field("device_pub", &R::device_pub), field("enabled", &R::enabled),
                field("updated_at_ms", &R::updated_at_ms));
}

json::RecordSpec kst_record(const AccountLink*) {
  using namespace kst::json;
  using R = AccountLink;
  return record("AccountLink", field("email", &R::email), field("device_id", &R::device_id),
                field("api_base", &R::api_base, kDefaulted));
}

json::RecordSpec kst_record(const SelfHealRecord*) {
  using namespace kst::json;
  using R = SelfHealRecord;
  // No field is defaulted here, so a notice needs its time, kind and sentence together.
  return record("SelfHealRecord", field("at_ms", &R::at_ms), field("what", &R::what), field("sentence", &R::sentence));
}

}  // namespace kst::desktop::settings
