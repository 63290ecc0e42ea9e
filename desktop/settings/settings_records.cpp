#include "desktop/settings/settings_records.hpp"

#include "core/json/record.hpp"

namespace kst::desktop::settings {

std::optional<SensitiveMode> sensitive_mode_parse(std::string_view word) {
  if (word == "off") return SensitiveMode::kOff;
  if (word == "local_only") return SensitiveMode::kLocalOnly;
  if (word == "sync") return SensitiveMode::kSync;
  return std::nullopt;
}

Result<SelfHealRecord> self_heal_record_from_value(const json::Value& value) {
  return json::record_decode_value<SelfHealRecord>(value);
}

}  // namespace kst::desktop::settings
