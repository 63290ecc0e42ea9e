#include "desktop/app/shutdown.hpp"

#include "core/base/log.hpp"
#include "desktop/app/panic.hpp"

namespace kst::desktop::app {
namespace {

// Steps 2.1 to 2.3 of the common stop.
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

void service_handle_shutdown(std::shared_ptr<LanMeshService> service) {
  if (!service) return;
  service->mesh_shutdown();
  service->mdns_shutdown();
  service->close_events();
}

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
  if (state) {
    settings::engine_command_send(state->engine.commands, settings::ShutdownRequest{});
    // The Part stops the mesh while holding the slot's lock; taking it out first keeps the order
    // and lets the mesh's workers reach the state while they are joined.
    std::shared_ptr<LanMeshService> lan;
    {
      auto l = state->lan.service.lock();
      lan = std::exchange(*l, nullptr);
    }
    service_handle_shutdown(std::move(lan));
  }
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
  {
    std::shared_ptr<LanMeshService> lan;
    {
      auto l = state.lan.service.lock();
      lan = std::exchange(*l, nullptr);
    }
    service_handle_shutdown(std::move(lan));
  }
  {
    std::optional<std::thread> sync;
    {
      auto l = state.engine.thread.lock();
      sync = std::exchange(*l, std::nullopt);
    }
    // The "sync" thread runs under the guard, which swallows its panic.
    if (sync && sync->joinable() && sync->get_id() != std::this_thread::get_id()) sync->join();
  }
  if (state.runtime) state.runtime->engine_ready.store(false);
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
