/*
 * Builds the history service over the shared application state, then lends that service's runtime
 * to both the clipboard loop's environment and the program's commands.
 */
#include "desktop/app/history_wiring.hpp"

#include <cstdint>

#include "desktop/app/log_file.hpp"
#include "desktop/history/materialized_sweep.hpp"

namespace kst::desktop::app {

HistoryWiring::HistoryWiring(HistoryWiringEnv env) : env_(std::move(env)) {
  AppState& state = *env_.state;
  const auto data = env_.folders->data_dir();
  std::optional<std::filesystem::path> db;
  // Without a data folder the service is still made, with an empty database path.
  if (data) db = *data / "history.db";
  service_ = std::make_shared<history::HistoryService>(
      history::HistoryServiceParts{state.settings.get(), &state.runtime->live, db, env_.clock});
}

HistoryWiring::~HistoryWiring() = default;

sync::SyncLoopEnv HistoryWiring::loop_env(platform::ThreadLauncher& threads) {
  AppState& state = *env_.state;
  sync::SyncLoopEnv env{*env_.clipboard, *env_.clock, threads};
  // A raw pointer into the state's runtime: the state must outlive the loop.
  env.live = &state.runtime->live;
  env.history_db = service_->runtime().history_db;
  env.materialized_dir = history::materialized_dir(*env_.folders);
  env.verbose = &verbose_logging();
  env.own_copy = &state.runtime->own_copy_text;
  env.usage = state.usage;
  return env;
}

void HistoryWiring::fill_commands(AppCommandParts& parts) {
  parts.history_service = service_;
  // Shares ownership with the service while pointing at its runtime, so holding the runtime keeps
  // the whole service alive.
  parts.history = std::shared_ptr<history::HistoryRuntime>(service_, &service_->runtime());
}

}  // namespace kst::desktop::app
