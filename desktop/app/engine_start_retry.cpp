#include "desktop/app/engine_start_retry.hpp"

#include <algorithm>
#include <string>

#include "core/base/log.hpp"

namespace kst::desktop::app {

void engine_start_retry_thread(const EngineStartRetryEnv& env) {
  const auto quitting = [&env] { return env.quitting && env.quitting->load(); };
  std::chrono::milliseconds pause = env.first;
  while (true) {
    env.sleeper->sleep_for(pause);
    if (quitting()) return;
    if (env.running && env.running()) return;
    auto started = env.start();
    if (started) {
      log_line(*started == EngineStartOutcome::kStarted ? "engine started on retry"
                                                        : "engine start retry: not configured yet; no more retries");
      return;
    }
    pause = std::min(pause * 2, env.most);
    log_line("error: engine start retry: " + started.error().to_string() + "; next try in " +
             std::to_string(pause.count() / 1000) + " s");
  }
}

}  // namespace kst::desktop::app
