#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/single_instance.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSingletonLockName = "net.vantora.kestralon-singleton.lock";
constexpr const char* kSingletonSocketName = "siw.sock";

// A folder only this user may enter: created 0700, or an existing one checked to be ours and closed.
Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Error("create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error("stat " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Error(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return Error(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return Error(dir.string() + " is open to other users");
  return ok_status();
}

bool fill_socket_address(const fs::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

int connect_socket(const fs::path& p) {
  sockaddr_un addr;
  if (!fill_socket_address(p, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class LinuxSingleInstance final : public SingleInstance {
 public:
  LinuxSingleInstance(fs::path lock_dir, fs::path socket_dir)
      : lock_dir_(std::move(lock_dir)), socket_dir_(std::move(socket_dir)) {}
  ~LinuxSingleInstance() override {
    stop_listening();
    // The lock descriptor stays open on purpose: the guard lasts until the process ends.
  }

  SingletonProbe acquire() override {
    if (lock_fd_ >= 0) return SingletonProbe::kAcquired;
    std::error_code ec;
    fs::create_directories(lock_dir_, ec);
    const fs::path p = lock_dir_ / kSingletonLockName;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return SingletonProbe::kUnavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      return e == EWOULDBLOCK ? SingletonProbe::kHeldElsewhere : SingletonProbe::kUnavailable;
    }
    lock_fd_ = fd;
    return SingletonProbe::kAcquired;
  }

  bool receiver_present() override {
    int fd = connect_socket(socket_path());
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  bool send(std::string_view message, std::chrono::milliseconds timeout) override {
    int fd = connect_socket(socket_path());
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t sent = 0;
    bool ok = true;
    while (ok && sent < message.size()) {
      const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        ok = wait_fd(fd, POLLOUT, deadline);
      } else {
        ok = false;
      }
    }
    if (ok) {
      ::shutdown(fd, SHUT_WR);
      // The receiver closes its end once it has taken the message. A reset instead is a socket
      // closed with the message unread: a copy that was exiting, its listener still open.
      char c;
      for (;;) {
        if (!wait_fd(fd, POLLIN, deadline)) {
          ok = false;
          break;
        }
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ok = false;
          break;
        }
      }
    }
    ::close(fd);
    return ok;
  }

  Status listen(std::function<void(std::string)> on_message, std::size_t max_bytes) override {
    if (listen_fd_ >= 0) return Error("already listening");
    if (auto st = ensure_private_dir(socket_dir_); !st) return st;
    const fs::path p = socket_path();
    sockaddr_un addr;
    if (!fill_socket_address(p, addr)) return Error("socket path too long: " + p.string());
    // Only the guard's holder listens, so a socket file left here belongs to a copy that is gone.
    ::unlink(p.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error(std::string("socket: ") + std::strerror(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      const int e = errno;
      ::close(fd);
      return Error("listen on " + p.string() + ": " + std::strerror(e));
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      ::close(fd);
      return Error(std::string("pipe: ") + std::strerror(errno));
    }
    listen_fd_ = fd;
    thread_ = std::thread([this, cb = std::move(on_message), max_bytes] { accept_loop(cb, max_bytes); });
    return ok_status();
  }

  void stop_listening() override {
    if (listen_fd_ < 0) return;
    const char c = 'q';
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listen_fd_ = -1;
    ::unlink(socket_path().c_str());
  }

 private:
  fs::path socket_path() const { return socket_dir_ / kSingletonSocketName; }

  static bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, events, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
  }

  void accept_loop(const std::function<void(std::string)>& cb, std::size_t max_bytes) {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      const bool same_user = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      if (same_user) {
        std::string msg;
        // A bare connection (a second copy probing for the receiver) carries nothing.
        if (read_message(c, msg, max_bytes) && !msg.empty()) cb(std::move(msg));
      }
      ::close(c);
    }
  }

  // Reads until the sender closes its side, at most `max_bytes`, for at most five seconds.
  static bool read_message(int fd, std::string& out, std::size_t max_bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    for (;;) {
      if (!wait_fd(fd, POLLIN, deadline)) return false;
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) return false;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  fs::path lock_dir_, socket_dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_linux_single_instance(fs::path lock_dir, fs::path socket_dir) {
  return std::make_unique<LinuxSingleInstance>(std::move(lock_dir), std::move(socket_dir));
}

std::optional<SingleInstancePaths> single_instance_paths(const std::optional<std::string>& xdg_runtime_dir,
                                                         const std::optional<fs::path>& data_dir) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && fs::path(*xdg_runtime_dir).is_absolute()) {
    const fs::path run(*xdg_runtime_dir);
    return SingleInstancePaths{run, run / "net.vantora.kestralon"};
  }
  if (!data_dir) return std::nullopt;
  return SingleInstancePaths{*data_dir, *data_dir / "run"};
}

}  // namespace kst::platform
