#pragma once
// Joins a running service list to the settings store: before each save every running service may
// refuse the change (the first refusal is what the writer gets, and nothing is saved), and after
// each save every running service hears of it. The hooks go when the list stops.

#include "desktop/service/service_list.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::settings {

void settings_attach_services(SettingsStore& store, service::ServiceList& services);

}  // namespace kst::desktop::settings
