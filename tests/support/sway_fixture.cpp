#include "tests/support/sway_fixture.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSwayUser = "kst-sway";

// The user sway runs as when the test is root, created when missing. Tests starting at once may
// race to create it (useradd then fails on the locked password file): each tries again until the
// user exists.
std::optional<passwd> sway_user(std::string* why) {
  std::string err;
  const bool exists = wait_until(
      [&] {
        if (getpwnam(kSwayUser)) return true;
        err = run_program({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                           "/usr/sbin/nologin", kSwayUser},
                          environment_with({}), 30s)
                  .err;
        return getpwnam(kSwayUser) != nullptr;
      },
      30s);
  if (!exists) {
    *why = "cannot create the user " + std::string(kSwayUser) + " for sway: " + err;
    return std::nullopt;
  }
  return *getpwnam(kSwayUser);
}

// Whether a client can connect to the socket at `p`: its file exists from sway's bind, a moment
// before sway listens on it, and a connection in between is refused.
bool accepts_clients(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The Wayland socket sway made in `dir` ("wayland-N", not its lock file) once it takes clients.
std::optional<fs::path> find_socket(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && e.is_socket(ec) && accepts_clients(e.path()))
      return e.path();
  }
  return std::nullopt;
}

}  // namespace

bool SwayFixture::installed() { return find_program("sway").has_value(); }

std::unique_ptr<SwayFixture> SwayFixture::start(std::string* why) {
  const auto sway = find_program("sway");
  if (!sway) {
    *why = "sway is not installed";
    return nullptr;
  }
  std::unique_ptr<SwayFixture> f(new SwayFixture);
  // Short, since a Unix socket path is limited to 108 bytes.
  std::string tmpl = (fs::temp_directory_path() / "kst-sway-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    *why = "cannot make the runtime folder";
    return nullptr;
  }
  f->dir_ = tmpl;
  write_file(f->dir_ / "config", "xwayland disable\n");
  ::chmod((f->dir_ / "config").c_str(), 0644);

  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    auto user = sway_user(why);
    if (!user) return nullptr;
    // The runtime folder is the compositor's own: owned by its user, mode 700.
    if (::chown(f->dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      *why = "cannot hand the runtime folder to " + std::string(kSwayUser);
      return nullptr;
    }
    argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
            "--clear-groups", "--"};
  }
  ::chmod(f->dir_.c_str(), 0700);
  argv.insert(argv.end(), {sway->string(), "-c", (f->dir_ / "config").string()});
  const char* path = std::getenv("PATH");
  f->server_ = ChildProcess::start({argv,
                                    {"XDG_RUNTIME_DIR=" + f->dir_.string(), "HOME=" + f->dir_.string(),
                                     "PATH=" + std::string(path ? path : "/usr/bin:/bin"), "WLR_BACKENDS=headless",
                                     "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                                    {},
                                    f->dir_ / "sway.log",
                                    std::nullopt});
  if (!f->server_) {
    *why = "cannot start sway";
    return nullptr;
  }
  // The socket appears within a few tenths of a second.
  std::optional<fs::path> socket;
  const bool up = wait_until(
      [&] {
        socket = find_socket(f->dir_);
        return socket || !f->server_->running() || f->server_->wait_for(0ms).has_value();
      },
      15s);
  if (!up || !socket) {
    *why = "sway did not open its Wayland socket: " + read_file(f->dir_ / "sway.log");
    return nullptr;
  }
  f->socket_ = socket->string();
  return f;
}

SwayFixture::~SwayFixture() {
  server_.reset();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::vector<std::string> SwayFixture::env() const {
  return environment_with({{"WAYLAND_DISPLAY", socket_}, {"DISPLAY", std::nullopt}});
}

}  // namespace kst::test
