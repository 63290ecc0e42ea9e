#include "desktop/app/app_state.hpp"

namespace kst::desktop::app {

std::shared_ptr<AppState> app_state_new(std::shared_ptr<settings::SettingsStore> settings,
                                        std::shared_ptr<WebAccess> web, std::shared_ptr<usage::UsageStore> usage) {
  auto s = std::make_shared<AppState>();
  s->settings = std::move(settings);
  s->runtime = std::make_shared<RuntimeRecord>();
  s->web.manager = web ? std::move(web) : std::make_shared<StoppedWebAccess>();
  s->runtime->web = s->web.manager;
  s->usage = std::move(usage);
  return s;
}

}  // namespace kst::desktop::app
