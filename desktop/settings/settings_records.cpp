#include "desktop/settings/settings_records.hpp"

#include "core/json/record.hpp"

namespace kst::desktop::settings {

Result<SelfHealRecord> self_heal_record_from_value(const json::Value& value) {
  return json::record_decode_value<SelfHealRecord>(value);
}

}  // namespace kst::desktop::settings
