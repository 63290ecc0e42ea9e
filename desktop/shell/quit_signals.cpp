#include "desktop/shell/quit_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/log.hpp"

namespace kst::desktop::shell {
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

// The signal thread's body: each byte of the quit pipe is one signal, until the watch's wake.
void quit_signal_watch(int quit_fd, int wake_fd, const std::function<void()>& on_signal) {
  // The program's other threads block the quit signals; this one takes them, so the handler
  // runs here (or on a library's thread that never blocked them), never interrupting a worker.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
  for (;;) {
    pollfd fds[2] = {{quit_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // the handler ran on this thread
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    char byte = 0;
    const ssize_t n = ::read(quit_fd, &byte, 1);
    if (n == 1) {
      on_signal();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

}  // namespace

bool install_quit_signal_handler() {
  if (g_quit_write.load() >= 0) return true;
  int fds[2];
  // Both ends are non-blocking: the handler never waits on a full pipe, and of two watches woken
  // by one byte the one that finds it gone goes back to waiting.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_quit_read.store(fds[0]);
  g_quit_write.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = &quit_signal_note;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

int quit_signal_waiting_fd() { return g_quit_read.load(); }

bool quit_signal_waiting() {
  const int fd = g_quit_read.load();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

QuitSignalsTakenHere::QuitSignalsTakenHere() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &quit, &before_);
}

QuitSignalsTakenHere::~QuitSignalsTakenHere() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

QuitSignalWatch::QuitSignalWatch(int wake_fd, std::unique_ptr<platform::ThreadHandle> thread)
    : wake_fd_(wake_fd), thread_(std::move(thread)) {}

QuitSignalWatch::~QuitSignalWatch() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_->join();
  ::close(wake_fd_);
}

std::unique_ptr<QuitSignalWatch> start_quit_signal_thread(platform::ThreadLauncher& threads,
                                                          std::function<void()> on_signal) {
  const int quit_fd = g_quit_read.load();
  if (quit_fd < 0) return nullptr;
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    log_line(std::string("error: quit signals not watched: eventfd: ") + std::strerror(errno));
    return nullptr;
  }
  auto thread = threads.start(
      platform::ThreadSpec{std::string(kThreadQuitSignals), 0},
      [quit_fd, wake_fd, on_signal = std::move(on_signal)] { quit_signal_watch(quit_fd, wake_fd, on_signal); });
  if (!thread) {
    ::close(wake_fd);
    log_line("error: quit signals not watched: " + thread.error().to_string());
    return nullptr;
  }
  return std::make_unique<QuitSignalWatch>(wake_fd, std::move(thread).value());
}

}  // namespace kst::desktop::shell
