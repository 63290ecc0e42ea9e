/*
 * Registers one verifier and one subscriber that reach the list through a plain pointer.
 */
#include "desktop/settings/settings_service_hooks.hpp"

#include <array>

namespace kst::desktop::settings {

void settings_attach_services(SettingsStore& store, service::ServiceList& services) {
  const service::ServiceList* list = &services;
  // One shared object carries both subscriptions; destroying it ends them under the settings lock,
  // so the store must still exist then.
  auto hooks = std::make_shared<std::array<SettingsStore::Subscription, 2>>();
  (*hooks)[0] = store.verify(
      [list](const AppConfig& before, const AppConfig& after) { return list->settings_verify(before, after); });
  (*hooks)[1] = store.subscribe(
      [list](const AppConfig& before, const AppConfig& after) { list->settings_changed(before, after); });
  services.hold_while_running(std::move(hooks));
}

}  // namespace kst::desktop::settings
