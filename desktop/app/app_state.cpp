#include "desktop/app/app_state.hpp"

#include "desktop/app/panic.hpp"

namespace kst::desktop::app {
namespace {

std::mutex g_state_registry_mutex;
std::shared_ptr<AppState>& state_registry() {
  static std::shared_ptr<AppState> registered;
  return registered;
}

}  // namespace

std::shared_ptr<AppState> app_state_new(std::shared_ptr<settings::SettingsStore> settings,
                                        std::shared_ptr<WebAccess> web, std::shared_ptr<usage::UsageStore> usage) {
  auto s = std::make_shared<AppState>();
  if (settings) s->lan.sync_mode_ts->store(settings->snapshot()->sync_mode_ts);
  s->settings = std::move(settings);
  s->runtime = std::make_shared<RuntimeRecord>();
  s->web.manager = web ? std::move(web) : std::make_shared<StoppedWebAccess>();
  s->runtime->web = s->web.manager;
  s->usage = std::move(usage);
  *s->pairing.lan_setup.lock() = pairing::lan_setup_services_unavailable();
  return s;
}

void manage(std::shared_ptr<AppState> state) {
  std::lock_guard l(g_state_registry_mutex);
  state_registry() = std::move(state);
}

std::shared_ptr<AppState> registered_state() {
  std::lock_guard l(g_state_registry_mutex);
  return state_registry();
}

AppState& state() {
  auto s = registered_state();
  if (!s) KST_PANIC("state() called before manage() for AppState");
  return *s;
}

}  // namespace kst::desktop::app
