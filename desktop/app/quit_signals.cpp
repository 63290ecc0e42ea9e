#include "desktop/app/quit_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "desktop/app/named_threads.hpp"

namespace kst::desktop::app {
namespace {

// The pipe between the handler and the signal thread. A signal handler can reach nothing but
// process-wide state, so these two descriptors are the one global of this file.
std::atomic<int> g_quit_read{-1};
std::atomic<int> g_quit_write{-1};

extern "C" void quit_signal_note(int) {
  const int saved = errno;
  const char byte = 1;
  const int fd = g_quit_write.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);  // a full pipe already holds a quit
  errno = saved;
}

}  // namespace

bool install_quit_signal_handler() {
  if (g_quit_write.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_quit_read.store(fds[0]);
  g_quit_write.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = &quit_signal_note;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

void start_quit_signal_thread(platform::ThreadLauncher& threads, std::function<void()> on_signal) {
  const int fd = g_quit_read.load();
  if (fd < 0) return;
  auto thread = spawn_named_thread(threads, "kst-signals", [fd, on_signal = std::move(on_signal)] {
    // The program's other threads block the quit signals; this one takes them, so the handler
    // runs here (or on a library's thread that never blocked them), never interrupting a worker.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n == 1) {
        on_signal();
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  });
  if (thread) (*thread)->detach();
}

}  // namespace kst::desktop::app
