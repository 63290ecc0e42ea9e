#pragma once
// SIGTERM and SIGINT turned into the tray's Quit. The handler is installed first thing in the
// process: a library may have started threads of its own before `main`, which never block these
// signals, and without a handler a signal delivered to one of them would end the process at once.
// The handler only writes a byte to a pipe; one detached thread reads it and calls `on_signal`.
// A signal that comes before that thread starts waits in the pipe.

#include <functional>

#include "platform/threads.hpp"

namespace kst::desktop::app {

// False when the pipe or the handlers could not be set up (the signals then keep their default).
bool install_quit_signal_handler();

// Calls `on_signal` for each quit signal, on the signal thread; `on_signal` posts the real work.
// Starts nothing when the handler was not installed.
void start_quit_signal_thread(platform::ThreadLauncher& threads, std::function<void()> on_signal);

}  // namespace kst::desktop::app
