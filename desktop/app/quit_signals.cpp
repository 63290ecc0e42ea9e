#include "desktop/app/quit_signals.hpp"

#include <signal.h>

#include "desktop/app/named_threads.hpp"

namespace kst::desktop::app {

void start_quit_signal_thread(platform::ThreadLauncher& threads, std::function<void()> on_signal) {
  auto thread = spawn_named_thread(threads, "kst-signals", [on_signal = std::move(on_signal)] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) return;
      on_signal();
    }
  });
  if (thread) (*thread)->detach();
}

}  // namespace kst::desktop::app
