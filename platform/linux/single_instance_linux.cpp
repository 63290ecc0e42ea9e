#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "core/base/accept_backoff.hpp"
#include "core/base/unique_fd.hpp"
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

// Never waits: a receiver whose queue is full (EAGAIN) is one to try again a moment later.
UniqueFd connect_socket(const fs::path& p) {
  sockaddr_un addr;
  if (!fill_socket_address(p, addr)) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// The answers the receiver writes before it closes a connection it did not take.
constexpr char kAnswerNotTaken = 'N';
constexpr char kAnswerRefused = 'R';

void write_answer(int fd, std::string_view answer) {
  [[maybe_unused]] const ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Waits for `events` on `fd` until `deadline`; the events seen, 0 when the time is up or poll fails.
short wait_fd(int fd, short events, SteadyTime deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc > 0) return p.revents;
    if (rc < 0 && errno != EINTR) return 0;
  }
}

// A connection being read by the receiver.
struct Arriving {
  UniqueFd fd;
  SteadyTime deadline;
  std::string bytes;
};

enum class ReadState : std::uint8_t { kMore, kComplete, kTooLarge, kBroken };

ReadState read_arriving(Arriving& a, std::size_t max_bytes) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(a.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return ReadState::kComplete;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::kMore : ReadState::kBroken;
    }
    if (a.bytes.size() + static_cast<std::size_t>(n) > max_bytes) return ReadState::kTooLarge;
    a.bytes.append(buf, static_cast<std::size_t>(n));
  }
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

  bool receiver_present() override { return connect_socket(socket_path()).valid(); }

  HandoverResult send(std::string_view message, std::chrono::milliseconds timeout) override {
    const UniqueFd fd = connect_socket(socket_path());
    if (!fd.valid()) return {};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Written while the answer is watched for: a refusal comes before the whole message is read.
    std::size_t sent = 0;
    bool answered = false;
    while (!answered) {
      if (sent == message.size()) {
        ::shutdown(fd.get(), SHUT_WR);
        break;
      }
      const short seen = wait_fd(fd.get(), POLLIN | POLLOUT, deadline);
      if (seen == 0) return {};  // never delivered whole: the receiver drops what it has
      if (seen & (POLLIN | POLLHUP | POLLERR)) {
        answered = true;
        break;
      }
      const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        answered = true;  // closed on us: its answer, if any, is waiting to be read
    }
    const bool whole = sent == message.size();
    // The answer, up to the receiver's close. Data it wrote is read before the reset that a
    // close with our bytes unread leaves.
    std::string answer;
    for (;;) {
      char buf[512];
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        if (answer.size() < 4096) answer.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Reset: closed with the message unread, as a copy that was exiting does.
        if (answer.empty()) return {};
        break;
      }
      if (wait_fd(fd.get(), POLLIN, deadline) == 0) {
        if (!answer.empty()) break;
        return {whole ? HandoverReply::kNoAnswer : HandoverReply::kNotTaken, {}};
      }
    }
    if (answer.empty()) return {whole ? HandoverReply::kTaken : HandoverReply::kNotTaken, {}};
    if (answer[0] == kAnswerRefused) return {HandoverReply::kRefused, answer.substr(1)};
    return {};
  }

  Status listen(std::function<void(std::string)> on_message, std::size_t max_bytes) override {
    if (listen_fd_.valid()) return Error("already listening");
    if (auto st = ensure_private_dir(socket_dir_); !st) return st;
    const fs::path p = socket_path();
    sockaddr_un addr;
    if (!fill_socket_address(p, addr)) return Error("socket path too long: " + p.string());
    // Only the guard's holder listens, so a socket file left here belongs to a copy that is gone.
    ::unlink(p.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return Error(std::string("socket: ") + std::strerror(errno));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), static_cast<int>(kHandoverPendingMost)) != 0)
      return Error("listen on " + p.string() + ": " + std::strerror(errno));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
    wake_read_ = UniqueFd(wake[0]);
    wake_write_ = UniqueFd(wake[1]);
    listen_fd_ = std::move(fd);
    thread_ = std::thread([this, cb = std::move(on_message), max_bytes] { receive_loop(cb, max_bytes); });
    return ok_status();
  }

  void stop_listening() override {
    if (!listen_fd_.valid()) return;
    const char c = 'q';
    [[maybe_unused]] ssize_t w = ::write(wake_write_.get(), &c, 1);
    if (thread_.joinable()) thread_.join();
    listen_fd_.reset();
    wake_read_.reset();
    wake_write_.reset();
    ::unlink(socket_path().c_str());
  }

 private:
  fs::path socket_path() const { return socket_dir_ / kSingletonSocketName; }

  // One thread reads every connection at once, each under its own deadline, and hands each
  // message on as it completes.
  void receive_loop(const std::function<void(std::string)>& cb, std::size_t max_bytes) {
    AcceptBackoff backoff("single instance", "single_instance");
    std::vector<Arriving> arriving;  // in the order accepted
    std::optional<SteadyTime> accept_paused_until;
    const std::string refusal = kAnswerRefused + fmt::format("the message is over {} bytes", max_bytes);
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(arriving, [&](Arriving& a) {
        if (a.deadline > now) return false;
        write_answer(a.fd.get(), {&kAnswerNotTaken, 1});
        return true;
      });
      if (accept_paused_until && *accept_paused_until <= now) accept_paused_until.reset();
      std::optional<SteadyTime> next = accept_paused_until;
      for (const auto& a : arriving) next = next ? std::min(*next, a.deadline) : a.deadline;

      fds.assign({{wake_read_.get(), POLLIN, 0}, {accept_paused_until ? -1 : listen_fd_.get(), POLLIN, 0}});
      for (const auto& a : arriving) fds.push_back({a.fd.get(), POLLIN, 0});
      const int timeout = next ? static_cast<int>(std::max<long long>(
                                     1, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()))
                               : -1;
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) {
        for (const auto& a : arriving) write_answer(a.fd.get(), {&kAnswerNotTaken, 1});
        return;
      }
      // Each connection that has something: more of its message, its end, or its failure.
      std::vector<Arriving> kept;
      kept.reserve(arriving.size());
      for (std::size_t i = 0; i < arriving.size(); ++i) {
        Arriving& a = arriving[i];
        if (fds[i + 2].revents == 0) {
          kept.push_back(std::move(a));
          continue;
        }
        switch (read_arriving(a, max_bytes)) {
          case ReadState::kMore:
            kept.push_back(std::move(a));
            break;
          case ReadState::kComplete:
            // A bare connection (a second copy probing for the receiver) carries nothing. The
            // close that follows is the sender's answer.
            if (!a.bytes.empty()) cb(std::move(a.bytes));
            break;
          case ReadState::kTooLarge:
            write_answer(a.fd.get(), refusal);
            break;
          case ReadState::kBroken:
            break;
        }
      }
      arriving = std::move(kept);
      if (fds[1].revents) accept_waiting(arriving, backoff, accept_paused_until);
    }
  }

  // Takes every connection waiting now. A failure (out of descriptors) leaves the rest queued and
  // pauses accepting; the connections already open are read on meanwhile.
  void accept_waiting(std::vector<Arriving>& arriving, AcceptBackoff& backoff,
                      std::optional<SteadyTime>& accept_paused_until) {
    for (;;) {
      UniqueFd c(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!c.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        accept_paused_until = std::chrono::steady_clock::now() + backoff.failed(std::strerror(errno));
        return;
      }
      backoff.succeeded();
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
      if (arriving.size() >= kHandoverPendingMost) {
        // The oldest has had the longest to speak: it makes way.
        write_answer(arriving.front().fd.get(), {&kAnswerNotTaken, 1});
        arriving.erase(arriving.begin());
      }
      arriving.push_back({std::move(c), std::chrono::steady_clock::now() + kHandoverReceiveDeadline, {}});
    }
  }

  fs::path lock_dir_, socket_dir_;
  int lock_fd_ = -1;
  UniqueFd listen_fd_;
  UniqueFd wake_read_, wake_write_;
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
