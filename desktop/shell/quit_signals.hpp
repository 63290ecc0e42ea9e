#pragma once
// SIGTERM and SIGINT turned into the tray's Quit. The handler is installed first thing in the
// process: a library may have started threads of its own before `main`, which never block these
// signals, and without a handler a signal delivered to one of them would end the process at once.
// The handler only writes a byte to a pipe; the shell's signal thread "kst-signals" reads it and
// calls `on_signal`. A signal that comes before that thread starts waits in the pipe. The thread
// belongs to its watch: dropping the watch wakes the thread through an eventfd of its own and joins
// it, so the shell that started it never leaves it running.

#include <signal.h>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/threads.hpp"

namespace kst::desktop::shell {

// False when the pipe or the handlers could not be set up (the signals then keep their default).
bool install_quit_signal_handler();

// A descriptor that is readable while a quit signal waits for the signal thread (-1 without the
// handler): a wait before the shell runs (the display's) polls it to end at once. Never read it.
int quit_signal_waiting_fd();
// Whether a quit signal came that the signal thread has not taken yet.
bool quit_signal_waiting();

// While it lives the calling thread takes the quit signals itself (the program's threads block
// them until the signal thread runs): a wait on this thread before then sees a quit in the pipe.
class QuitSignalsTakenHere {
 public:
  QuitSignalsTakenHere();
  ~QuitSignalsTakenHere();
  QuitSignalsTakenHere(const QuitSignalsTakenHere&) = delete;
  QuitSignalsTakenHere& operator=(const QuitSignalsTakenHere&) = delete;

 private:
  sigset_t before_;
};

// The running signal thread; its drop ends and joins it, at once whether or not a signal came.
class QuitSignalWatch {
 public:
  QuitSignalWatch(int wake_fd, std::unique_ptr<platform::ThreadHandle> thread);
  QuitSignalWatch(const QuitSignalWatch&) = delete;
  QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;
  ~QuitSignalWatch();

 private:
  int wake_fd_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

// The signal thread's name.
inline constexpr std::string_view kThreadQuitSignals = "kst-signals";

// Calls `on_signal` for each quit signal, on the signal thread started from `threads` (the
// program's launcher runs it under the thread guard); `on_signal` posts the real work. Nothing when the handler was not
// installed, or (with a log line) when the thread could not start.
std::unique_ptr<QuitSignalWatch> start_quit_signal_thread(platform::ThreadLauncher& threads,
                                                          std::function<void()> on_signal);

}  // namespace kst::desktop::shell
