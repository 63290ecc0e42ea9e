#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/display_probe.hpp"

namespace kst::platform {

namespace {

struct ProbeFdCloser {
  int fd;
  ~ProbeFdCloser() { ::close(fd); }
};

int probe_left_ms(std::chrono::steady_clock::time_point deadline) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return d.count() < 0 ? 0 : static_cast<int>(d.count());
}

// The local socket paths of display `label` (":N", ":N.S", "unix:N"): the abstract one first, as
// Xlib tries them; empty for a display on another host.
std::vector<std::string> x11_local_socket_paths(const std::string& label) {
  const auto colon = label.rfind(':');
  if (colon == std::string::npos) return {};
  const std::string host = label.substr(0, colon);
  if (!host.empty() && host != "unix") return {};
  std::string number;
  for (std::size_t i = colon + 1; i < label.size() && label[i] >= '0' && label[i] <= '9'; ++i) number += label[i];
  if (number.empty()) return {};
  const std::string path = "/tmp/.X11-unix/X" + number;
  return {std::string(1, '\0') + path, path};
}

enum class X11Probe { kAnswered, kNoServer, kSilent, kStopped };

// Asks the server at `path`; `fd` is left open when it answered.
X11Probe x11_probe_socket(const std::string& path, int& fd, int stop_fd) {
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return X11Probe::kNoServer;
  const auto fail = [&](X11Probe p) {
    ::close(fd);
    fd = -1;
    return p;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail(X11Probe::kNoServer);
  std::memcpy(addr.sun_path, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '\0' ? 0 : 1));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
    return fail(errno == EAGAIN ? X11Probe::kSilent : X11Probe::kNoServer);  // EAGAIN: a full backlog nobody takes
  // A connection set-up with no authorisation: the server answers it with success, failure or a
  // request to authenticate, and any of them shows that it answers. Its numbers are in the byte
  // order it names, which is this machine's own.
  const std::uint16_t major = 11;
  std::uint8_t setup[12] = {};
  setup[0] = std::endian::native == std::endian::little ? 'l' : 'B';
  std::memcpy(setup + 2, &major, sizeof major);
  if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
    return fail(X11Probe::kNoServer);
  const auto deadline = std::chrono::steady_clock::now() + kDisplayAnswerLimit;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(p, stop_fd >= 0 ? 2 : 1, probe_left_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(X11Probe::kSilent);
    if (p[0].revents == 0) return fail(X11Probe::kStopped);
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) == 1 ? X11Probe::kAnswered : fail(X11Probe::kNoServer);
  }
}

void on_roundtrip_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
constexpr wl_callback_listener kRoundtripListener = {&on_roundtrip_done};

WaylandRoundtrip roundtrip_until(wl_display* dpy, bool& done, std::chrono::steady_clock::time_point deadline,
                                 int stop_fd) {
  while (!done) {
    if (wl_display_dispatch_pending(dpy) < 0) return WaylandRoundtrip::kFailed;
    if (done) break;
    if (wl_display_prepare_read(dpy) != 0) continue;
    if (wl_display_flush(dpy) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(dpy);
      return WaylandRoundtrip::kFailed;
    }
    const int left = probe_left_ms(deadline);
    if (left == 0) {
      wl_display_cancel_read(dpy);
      return WaylandRoundtrip::kTimedOut;
    }
    pollfd fds[2] = {{wl_display_get_fd(dpy), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, left);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      if (wl_display_read_events(dpy) < 0) return WaylandRoundtrip::kFailed;
      continue;
    }
    wl_display_cancel_read(dpy);
    if (n > 0 && fds[0].revents == 0) return WaylandRoundtrip::kStopped;
    if (n > 0) return WaylandRoundtrip::kFailed;  // hung up, or an error on the socket
    if (n < 0 && errno != EINTR) return WaylandRoundtrip::kFailed;
  }
  return WaylandRoundtrip::kDone;
}

// What a thread of this process is blocked in: the kernel's line "<nr> <arg1> … <arg6> <sp> <pc>",
// or "running" when it is not in a system call.
std::string thread_syscall_line(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line;
}

bool is_poll_call(long nr) {
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
  return nr == SYS_ppoll;
}

}  // namespace

bool end_display_wait(int tid) {
  // Both poll and ppoll take the pollfd array and its length first; the array lies on the blocked
  // thread's stack, which holds still while the call blocks. The same line read again after the
  // array shows that the thread was inside that call the whole time.
  const std::string line = thread_syscall_line(tid);
  std::istringstream words(line);
  long nr = -1;
  std::string fds_word, count_word;
  if (!(words >> nr >> fds_word >> count_word) || !is_poll_call(nr)) return false;
  const auto fds_at = std::stoull(fds_word, nullptr, 16);
  const auto count = std::stoull(count_word, nullptr, 16);
  if (fds_at == 0 || count == 0 || count > 4) return false;
  pollfd fds[4] = {};
  std::memcpy(fds, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(fds_at)), count * sizeof(pollfd));
  if (thread_syscall_line(tid) != line) return false;
  bool ended = false;
  for (std::size_t i = 0; i < count; ++i) {
    struct stat st {};
    if (fds[i].fd < 0 || ::fstat(fds[i].fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    ended = ::shutdown(fds[i].fd, SHUT_RDWR) == 0 || ended;
  }
  return ended;
}

std::string display_answer_limit_text() { return std::to_string(kDisplayAnswerLimit.count()) + " s"; }

bool display_wait_stopped(int stop_fd) {
  if (stop_fd < 0) return false;
  pollfd p{stop_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string x11_display_silence(const std::string& display, const std::function<void()>& connect, int stop_fd) {
  for (const auto& path : x11_local_socket_paths(display)) {
    int fd = -1;
    switch (x11_probe_socket(path, fd, stop_fd)) {
      case X11Probe::kAnswered: {
        const ProbeFdCloser closer{fd};
        if (connect) connect();
        return {};
      }
      case X11Probe::kSilent:
        return "no X display: the X server on display " + display + " did not answer within " +
               display_answer_limit_text();
      case X11Probe::kStopped:
        return "no X display: " + std::string(kDisplayWaitStopped);
      case X11Probe::kNoServer:
        break;
    }
  }
  if (connect) connect();  // no local server either way: Xlib says what is wrong
  return {};
}

WaylandRoundtrip wayland_roundtrip_within(wl_display* dpy, int stop_fd) {
  bool done = false;
  wl_callback* sync = wl_display_sync(dpy);
  if (!sync) return WaylandRoundtrip::kFailed;
  wl_callback_add_listener(sync, &kRoundtripListener, &done);
  const WaylandRoundtrip r =
      roundtrip_until(dpy, done, std::chrono::steady_clock::now() + kDisplayAnswerLimit, stop_fd);
  wl_callback_destroy(sync);
  return r;
}

std::string wayland_display_silence(const std::string& display, int stop_fd) {
  wl_display* dpy = wl_display_connect(display.c_str());
  if (!dpy) return "no Wayland display: cannot connect to " + display;
  const WaylandRoundtrip r = wayland_roundtrip_within(dpy, stop_fd);
  wl_display_disconnect(dpy);
  switch (r) {
    case WaylandRoundtrip::kDone:
      return {};
    case WaylandRoundtrip::kFailed:
      return "no Wayland display: the connection to " + display + " failed at once";
    case WaylandRoundtrip::kStopped:
      return "no Wayland display: " + std::string(kDisplayWaitStopped);
    case WaylandRoundtrip::kTimedOut:
      break;
  }
  return "no Wayland display: the compositor on " + display + " did not answer within " + display_answer_limit_text();
}

}  // namespace kst::platform
