#pragma once
// The ways out of the program and the stop of the background services. Closing the last window
// never ends the program; quitting stops, in order, what the application state holds. Every stop
// ignores what fails so that each later step still runs, and each step takes and releases its own
// lock: a service is taken out of its slot before it is stopped, so no slot lock is held while a
// worker that may need it is joined.

#include "desktop/app/app_state.hpp"

namespace kst::desktop::app {

using shell::kTrayIconId;
using shell::RunEvent;
using shell::RunEventKind;

// The common stop step: sets app_quitting; stops shared files, web access and the keep-awake hold
// (when a state is registered); posts the removal of the tray icon to the event loop.
void app_shutdown(AppHandle& handle, AppState* state);

// The page's quit: app_shutdown, then exit with code 0.
void quit_app(AppHandle& handle, AppState* state);

// The tray's Quit: the engine's shutdown request, app_shutdown, exit 0.
void tray_quit(AppHandle& handle, AppState* state);

// Stops shared files and the sync engine's loop in place, for a reset, the removal of a trusted
// device or a change of the sync location; the process keeps running.
void stop_background_services(AppState& state);

// The event loop's run-event handler; true when the exit must be prevented (the last window was
// closed: the program stays in the tray).
bool app_run_event(AppHandle& handle, AppState* state, const RunEvent& event);

}  // namespace kst::desktop::app
