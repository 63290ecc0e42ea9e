#include "desktop/app/shutdown.hpp"

#include "core/base/log.hpp"
#include "desktop/app/panic.hpp"

namespace kst::desktop::app {
namespace {

// The slot keeps its handle: what it stops is the running runtime, and a later stop path (another
// reset) must still reach the next one.
void stop_shared_files(AppState& state) {
  std::shared_ptr<SharedFilesRuntime> shared = *state.web.shared_files.lock();
  if (shared) shared->stop();
}

// Web access lets go of its keep-awake hold as it stops.
void stop_shared_files_web_and_hold(AppState& state) {
  stop_shared_files(state);
  if (state.web.manager) state.web.manager->stop();
}

}  // namespace

void app_shutdown(AppHandle& handle, AppState* state) {
  app_quitting().store(true);
  if (state) stop_shared_files_web_and_hold(*state);
  AppHandle* h = &handle;
  if (!handle.post([h] { h->remove_tray_icon(kTrayIconId); })) log_line("shutdown: the event loop was already closed");
}

void quit_app(AppHandle& handle, AppState* state) {
  app_shutdown(handle, state);
  handle.exit(0);
}

void tray_quit(AppHandle& handle, AppState* state) {
  // The loop ends; the engine's service stops its LAN mesh as the program's services stop.
  if (state) settings::engine_command_send(state->engine.commands, settings::ShutdownRequest{});
  app_shutdown(handle, state);
  handle.exit(0);
}

void stop_background_services(AppState& state) {
  stop_shared_files(state);
  {
    std::shared_ptr<settings::SyncRequestSink> commands;
    {
      auto l = state.engine.commands.lock();
      commands = std::exchange(*l, nullptr);
    }
    if (commands) (void)commands->post(settings::ShutdownRequest{});
  }
}

bool app_run_event(AppHandle& handle, AppState* state, const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::kExitRequested:
      if (!event.exit_code) return true;
      app_quitting().store(true);
      if (state) stop_shared_files_web_and_hold(*state);
      handle.remove_tray_icon(kTrayIconId);
      handle.record_main_window_state();
      return false;
    case RunEventKind::kExit:
      app_quitting().store(true);
      if (state) stop_shared_files_web_and_hold(*state);
      return false;
    case RunEventKind::kOther:
      return false;
  }
  return false;
}

}  // namespace kst::desktop::app
