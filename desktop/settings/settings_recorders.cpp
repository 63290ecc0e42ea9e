/*
 * Turns the identity time and the self-heal notice into ordinary store changes, which the store's
 * verifiers can refuse.
 */
#include "desktop/settings/settings_recorders.hpp"

#include "core/base/log.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::settings {

Result<std::int64_t> StoreIdentityRecord::load_created_at() {
  return static_cast<std::int64_t>(store_.snapshot()->device_identity_created_at);
}

Status StoreIdentityRecord::save_created_at(std::int64_t created_at_ms) {
  // Zero and negative times are stored as 0, which the save treats as unknown: a time already in
  // the file then survives.
  return store_.record_identity_created_at(created_at_ms > 0 ? static_cast<std::uint64_t>(created_at_ms) : 0);
}

std::function<void(std::string_view, std::string_view)> selfheal_notice_recorder(SettingsStore& store,
                                                                                 const Clock& clock) {
  // Both are captured by reference, so the store and the clock must outlive the returned function.
  return [&store, &clock](std::string_view what, std::string_view sentence) {
    SelfHealRecord notice{static_cast<std::uint64_t>(clock.wall_ms()), std::string(what), std::string(sentence)};
    Status st = store.record_selfheal_notice(std::move(notice));
    if (!st) log_line("self-heal: could not record the notice: " + st.error().message());
  };
}

}  // namespace kst::desktop::settings
