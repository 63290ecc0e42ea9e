#include "tests/support/mutter_fixture.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <system_error>

#include "tests/support/command.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kMutterReady = 20s;
constexpr const char* kWaylandName = "wayland-kst";

// Runs in the new namespaces before mutter: a tmpfs over /tmp, the fixture's folder ($1, possibly
// under /tmp) put back at its own path through a descriptor opened before the tmpfs hid it (mount
// must not resolve /proc/self/fd/3 to its path name, which would now name the empty tmpfs folder),
// the X socket folder Xwayland expects, and a compiled-keymap folder of Xwayland's own.
const std::string kNamespaceScript = std::string(
                                         "d=$1; shift; "
                                         "exec 3<\"$d\" && "
                                         "mount -t tmpfs -o mode=1777 kst-mutter-tmp /tmp && ") +
                                     kPrivateKeymapFolder +
                                     " && "
                                     "mkdir -p \"$d\" && "
                                     "mount --no-canonicalize --bind /proc/self/fd/3 \"$d\" && "
                                     "exec 3<&- && "
                                     "mkdir -m 1777 /tmp/.X11-unix && "
                                     "exec \"$@\"";

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

std::string gerror_text(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// One call on the remote-desktop service; the reply (nullptr on failure, reason in `why`).
GVariant* remote_desktop_call(GDBusConnection* bus, const char* path, const char* iface, const char* method,
                              GVariant* args, const GVariantType* reply, std::string* why) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", path, iface, method, args, reply,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &err);
  if (!r) *why = std::string(method) + ": " + gerror_text(err);
  return r;
}

// Whether a listening abstract socket named `name` is open in the network namespace of `pid`.
bool abstract_socket_listens(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/unix");
  std::string line;
  while (std::getline(in, line))
    if (line.ends_with(" @" + name) && line.find(" 00010000 ") != std::string::npos) return true;
  return false;
}

std::optional<fs::path> find_x_cookie(const fs::path& run) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(run, ec))
    if (e.path().filename().string().starts_with(".mutter-Xwaylandauth.")) return e.path();
  return std::nullopt;
}

}  // namespace

std::string MutterFixture::cannot_run() {
  for (const char* tool : {"mutter", "dbus-daemon", "unshare"})
    if (!find_program(tool)) return std::string(tool) + " is not installed (scripts/setup-deps installs it)";
  if (::geteuid() != 0) return "the compositor's network and mount namespaces need root";
  return {};
}

std::unique_ptr<MutterFixture> MutterFixture::start(std::string* why) {
  if (*why = cannot_run(); !why->empty()) return nullptr;
  std::unique_ptr<MutterFixture> f(new MutterFixture);
  if (!f->start_bus(why) || !f->start_mutter(why) || !f->add_keyboard(why)) return nullptr;
  return f;
}

bool MutterFixture::start_bus(std::string* why) {
  const auto& t = dir_.path();
  for (const char* d : {"home", "run", "config", "data", "cache"}) fs::create_directories(t / d);
  ::chmod((t / "run").c_str(), 0700);
  env_ = environment_with({{"HOME", (t / "home").string()},
                           {"XDG_RUNTIME_DIR", (t / "run").string()},
                           {"XDG_CONFIG_HOME", (t / "config").string()},
                           {"XDG_DATA_HOME", (t / "data").string()},
                           {"XDG_CACHE_HOME", (t / "cache").string()},
                           {"GSETTINGS_BACKEND", "memory"},
                           {"NO_AT_BRIDGE", "1"},
                           {"DISPLAY", std::nullopt},
                           {"XAUTHORITY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  auto bus = start_session_bus(t, env_, why);
  if (!bus) return false;
  bus_ = std::move(bus->daemon);
  bus_address_ = std::move(bus->address);
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return true;
}

bool MutterFixture::start_mutter(std::string* why) {
  const auto& t = dir_.path();
  const fs::path log = t / "mutter.log";
  // A pid namespace ends Xwayland with mutter; --kill-child ends mutter if unshare is killed.
  mutter_ = ChildProcess::start({{"unshare",
                                  "--net",
                                  "--mount",
                                  "--propagation",
                                  "private",
                                  "--pid",
                                  "--fork",
                                  "--kill-child",
                                  "--mount-proc",
                                  "--",
                                  "/bin/sh",
                                  "-c",
                                  kNamespaceScript,
                                  "sh",
                                  t.string(),
                                  "mutter",
                                  "--headless",
                                  "--wayland",
                                  "--wayland-display",
                                  kWaylandName,
                                  "--virtual-monitor",
                                  "1280x800"},
                                 env_,
                                 t / "mutter.out",
                                 log,
                                 std::nullopt});
  if (!mutter_) {
    *why = "cannot start mutter";
    return false;
  }
  // Mutter names its public display in its log once it has bound the sockets; the cookie and the
  // Wayland socket are in the runtime folder by then.
  const std::regex announced(R"(Using public X11 display :(\d+))");
  const fs::path run = t / "run";
  std::optional<fs::path> cookie;
  bool exited = false;
  const bool up = wait_until(
      [&] {
        if (mutter_->wait_for(0ms)) {
          exited = true;
          return true;
        }
        std::smatch m;
        const std::string text = read_file(log);
        if (!std::regex_search(text, m, announced)) return false;
        x_display_ = ":" + m[1].str();
        cookie = find_x_cookie(run);
        std::error_code ec;
        return cookie && fs::is_socket(run / kWaylandName, ec) &&
               abstract_socket_listens(mutter_->pid(), "/tmp/.X11-unix/X" + m[1].str());
      },
      kMutterReady);
  if (exited || !up) {
    *why = std::string(exited ? "mutter exited at start: " : "mutter did not come up within 20 s: ") + read_file(log);
    return false;
  }
  x_authority_ = cookie->string();
  wayland_socket_ = (run / kWaylandName).string();
  return true;
}

// A remote-desktop session whose virtual keyboard gives the seat a keyboard; it lives as long as
// the bus connection that created it.
bool MutterFixture::add_keyboard(std::string* why) {
  GError* err = nullptr;
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!raw) {
    *why = "cannot reach mutter's session bus: " + gerror_text(err);
    return false;
  }
  g_dbus_connection_set_exit_on_close(raw, FALSE);
  keyboard_ = std::shared_ptr<void>(raw, GObjectUnref{});
  GVariant* created = nullptr;
  // Mutter takes its bus names a little after its sockets.
  wait_until(
      [&] {
        created = remote_desktop_call(raw, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                      "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), why);
        return created != nullptr;
      },
      kMutterReady);
  if (!created) return false;
  const char* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(created);
  const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
  // Start, then a press and release of Shift: the virtual keyboard exists from its first key.
  const auto call = [&](const char* method, GVariant* args) {
    GVariant* r = remote_desktop_call(raw, session.c_str(), iface, method, args, nullptr, why);
    if (r) g_variant_unref(r);
    return r != nullptr;
  };
  if (!call("Start", nullptr) || !call("NotifyKeyboardKeysym", g_variant_new("(ub)", 0xffe1u, TRUE)) ||
      !call("NotifyKeyboardKeysym", g_variant_new("(ub)", 0xffe1u, FALSE)))
    return false;
  // The seat announces the keyboard to clients asynchronously.
  if (!wait_until(
          [&] {
            return run_program({"wl-paste", "--list-types"}, wayland_env(), 10s).err.find("no keyboard") ==
                   std::string::npos;
          },
          kMutterReady)) {
    *why = "mutter's seat got no keyboard from the remote-desktop session: " + read_file(dir_ / "mutter.log");
    return false;
  }
  return true;
}

MutterFixture::~MutterFixture() {
  if (keyboard_) {
    g_dbus_connection_close_sync(static_cast<GDBusConnection*>(keyboard_.get()), nullptr, nullptr);
    keyboard_.reset();
  }
  if (mutter_ && mutter_->running()) {
    // unshare holds SIGTERM back from its child while it waits for it: ask mutter itself to quit
    // (its exit ends the pid namespace and Xwayland in it), and kill only if it does not.
    std::ifstream children("/proc/" + std::to_string(mutter_->pid()) + "/task/" + std::to_string(mutter_->pid()) +
                           "/children");
    pid_t child = 0;
    if (children >> child && child > 0) ::kill(child, SIGTERM);
    mutter_->stop();
  }
  if (bus_) bus_->stop();
}

std::vector<std::string> MutterFixture::wayland_env() const {
  auto env = env_;
  env.push_back("WAYLAND_DISPLAY=" + wayland_socket_);
  return env;
}

bool MutterFixture::with_x_display(const std::function<void()>& fn) const {
  const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = ::open(("/proc/" + std::to_string(mutter_->pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = here >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
  if (ok) {
    {
      ScopedEnv cookie("XAUTHORITY", x_authority_);
      fn();
    }
    ok = ::setns(here, CLONE_NEWNET) == 0;
  }
  if (here >= 0) ::close(here);
  if (there >= 0) ::close(there);
  return ok;
}

}  // namespace kst::test
