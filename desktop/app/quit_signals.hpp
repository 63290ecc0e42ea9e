#pragma once
// SIGTERM and SIGINT, which start-up blocks in every thread, taken by one detached thread and
// turned into the tray's Quit.

#include <functional>

#include "platform/threads.hpp"

namespace kst::desktop::app {

// Calls `on_signal` for each quit signal, on the signal thread; `on_signal` posts the real work.
void start_quit_signal_thread(platform::ThreadLauncher& threads, std::function<void()> on_signal);

}  // namespace kst::desktop::app
