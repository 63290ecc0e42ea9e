#pragma once
// How the device-identity code and the vault self-heal record their values in the settings: through
// the store and its in-memory record, under the settings lock, so that no later save of the record
// writes over them and no two writers of config.json race.

#include <functional>
#include <string_view>

#include "core/base/clock.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::settings {

class StoreIdentityRecord final : public keyguard::IdentityCreatedAtRecord {
 public:
  explicit StoreIdentityRecord(SettingsStore& store) : store_(store) {}
  Result<std::int64_t> load_created_at() override;
  Status save_created_at(std::int64_t created_at_ms) override;

 private:
  SettingsStore& store_;
};

// Records a self-heal notice (what was repaired, the user sentence) stamped with `clock`'s time;
// a failure is logged ("self-heal: could not record the notice: ..."), not returned.
std::function<void(std::string_view, std::string_view)> selfheal_notice_recorder(SettingsStore& store,
                                                                                 const Clock& clock);

}  // namespace kst::desktop::settings
