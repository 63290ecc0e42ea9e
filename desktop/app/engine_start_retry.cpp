/*
 * Loops over a failed engine start with two kinds of wait: a growing pause after an ordinary
 * error, and a block on the location bell after a settings refusal. The launch's error picks the
 * first wait and each later failure picks the next. The watch at the end turns settings saves into
 * rings of that bell.
 */
#include "desktop/app/engine_start_retry.hpp"

#include <algorithm>
#include <string>

#include "core/base/log.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/storage_readiness.hpp"

namespace kst::desktop::app {

void engine_start_retry_thread(const EngineStartRetryEnv& env, const Error& launch) {
  const auto quitting = [&env] { return env.quitting && env.quitting->load(); };
  std::chrono::milliseconds pause = env.first;
  std::uint64_t seen = env.location_seen;
  bool settings_refused = launch.is<sync::SettingsRefusal>();
  while (true) {
    if (settings_refused) {
      if (!env.location_changes) return;
      const auto rung = env.location_changes->wait_past(seen);
      if (!rung) return;  // the stop
      pause = env.first;
    }
    // After a change too: a location switch starts the engine itself, which this then finds.
    env.sleeper->sleep_for(pause);
    // Both checks follow the sleep, since a quit or another start may have happened during it.
    if (quitting()) return;
    if (env.running && env.running()) return;
    // Counted before the start, so a save that lands while it runs is already past `seen` and ends
    // the next wait at once.
    if (env.location_changes) seen = env.location_changes->load();  // before the start reads the settings
    auto started = env.start();
    if (started) {
      log_line(*started == EngineStartOutcome::kStarted ? "engine started on retry"
                                                        : "engine start retry: not configured yet; no more retries");
      return;
    }
    settings_refused = started.error().is<sync::SettingsRefusal>();
    if (settings_refused) {
      log_line("error: engine start retry: " + started.error().to_string() + "; waiting for the settings to change");
      continue;
    }
    // With the defaults the pauses run 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped.
    pause = std::min(pause * 2, env.most);
    log_line("error: engine start retry: " + started.error().to_string() + "; next try in " +
             std::to_string(pause.count() / 1000) + " s");
  }
}

settings::SettingsStore::Subscription engine_start_location_watch(settings::SettingsStore& settings,
                                                                  std::weak_ptr<ChangeBell> bell) {
  return settings.subscribe(
      [bell = std::move(bell)](const settings::AppConfig& before, const settings::AppConfig& after) {
        if (before.sync_mode == after.sync_mode && before.sync_root == after.sync_root &&
            before.webdav_url == after.webdav_url && before.webdav_user == after.webdav_user)
          return;
        // The subscription holds the bell weakly; once its owner is gone, a save rings nothing.
        if (auto b = bell.lock()) b->ring();
      });
}

}  // namespace kst::desktop::app
