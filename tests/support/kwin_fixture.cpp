/*
 * Brings up a private Plasma session as child processes: the bus, then the compositor, then the
 * portal's back-end and the portal. Installed programs are checked first, and a failure on the way
 * drops the half-built fixture and returns null. All the processes work in one temporary folder
 * and share a base environment, which gains the bus address once the bus is up.
 */
#include "tests/support/kwin_fixture.hpp"

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <system_error>

#include "tests/support/command.hpp"
#include "tests/support/session_bus.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kReady = 60s;  // KWin's start under a loaded machine's software GL
constexpr const char* kKwinWaylandName = "wayland-kst";

// The portal's Plasma back-end lives in the multiarch libexec folder.
std::optional<fs::path> portal_backend() {
  // The error code keeps an unreadable /usr/lib from throwing when it is opened; the loop then has
  // nothing to visit. Every entry is tried because the multiarch folder's name depends on the
  // architecture.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
    const fs::path p = e.path() / "libexec" / "xdg-desktop-portal-kde";
    if (fs::exists(p, ec)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::string KwinFixture::cannot_run() {
  for (const char* tool : {"kwin_wayland", "dbus-daemon", "gdbus"})
    if (!find_program(tool)) return std::string(tool) + " is not installed (scripts/setup-deps installs it)";
  if (!fs::exists("/usr/libexec/xdg-desktop-portal")) return "xdg-desktop-portal is not installed";
  if (!portal_backend()) return "xdg-desktop-portal-kde is not installed";
  if (!find_program("kglobalaccel5")) return "kglobalaccel (libkf5globalaccel-bin) is not installed";
  return {};
}

std::unique_ptr<KwinFixture> KwinFixture::start(std::string* why) {
  if (*why = cannot_run(); !why->empty()) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<KwinFixture> f(new KwinFixture);
  if (!f->start_all(why)) return nullptr;
  return f;
}

// dir_ is destroyed after this body, so the folder with the sockets and logs outlasts the
// processes that use it.
KwinFixture::~KwinFixture() {
  // The portal and its back-end before the compositor, the bus last (kglobalaccel, which it
  // started, ends with it).
  portal_.reset();
  backend_.reset();
  kwin_.reset();
  bus_.reset();
}

bool KwinFixture::start_all(std::string* why) {
  const auto& t = dir_.path();
  for (const char* d : {"home", "run", "config", "data", "cache"}) fs::create_directories(t / d);
  ::chmod((t / "run").c_str(), 0700);
  // A screen locker that locks a headless session would take the keyboard from every client.
  write_file(t / "config" / "kscreenlockerrc", "[Daemon]\nAutolock=false\nLockOnResume=false\n");
  // Qt programs the bus starts (kglobalaccel) draw nothing: no platform of their own is needed.
  env_ = environment_with({{"HOME", (t / "home").string()},
                           {"XDG_RUNTIME_DIR", (t / "run").string()},
                           {"XDG_CONFIG_HOME", (t / "config").string()},
                           {"XDG_DATA_HOME", (t / "data").string()},
                           {"XDG_CACHE_HOME", (t / "cache").string()},
                           {"XDG_CURRENT_DESKTOP", "KDE"},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"NO_AT_BRIDGE", "1"},
                           {"DISPLAY", std::nullopt},
                           {"XAUTHORITY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  auto bus = start_session_bus(t, env_, why);
  if (!bus) return false;
  bus_ = std::move(bus->daemon);
  bus_address_ = std::move(bus->address);
  // Whatever starts from env_ after this point, gdbus --session included, finds the private bus
  // through this entry.
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);

  // The packaged binary carries a file capability that an exec in a restricted sandbox refuses;
  // a copy has none and runs the same.
  std::error_code ec;
  const fs::path kwin = t / "kwin_wayland";
  // The copy takes over content and permissions but not extended attributes, which is where Linux
  // keeps file capabilities.
  fs::copy_file(*find_program("kwin_wayland"), kwin, ec);
  if (ec) {
    *why = "kwin_wayland cannot be copied: " + ec.message();
    return false;
  }
  // The offscreen setting is meant for the Qt helpers. KWin brings a platform of its own, so its
  // copy of the environment drops the entry while env_ keeps it.
  auto kwin_env = env_;
  std::erase_if(kwin_env, [](const std::string& v) { return v.starts_with("QT_QPA_PLATFORM="); });
  kwin_ = ChildProcess::start(
      {{kwin.string(), "--virtual", "--socket", kKwinWaylandName, "--width", "1280", "--height", "800"},
       kwin_env,
       t / "kwin.out",
       t / "kwin.log",
       std::nullopt});
  // KWin creates its socket in XDG_RUNTIME_DIR under the name given with --socket, here
  // run/wayland-kst, so the file's appearance tells that the compositor is up. A process that
  // could not be started fails at once, without the wait.
  wayland_socket_ = (t / "run" / kKwinWaylandName).string();
  if (!kwin_ || !wait_until([&] { return fs::exists(wayland_socket_); }, kReady)) {
    *why = "kwin_wayland did not come up: " + read_file(t / "kwin.log");
    return false;
  }
  // The bare socket name is enough here, as Wayland clients resolve it against XDG_RUNTIME_DIR. It
  // goes into a copy, so env_ stays without a display.
  auto portal_env = env_;
  portal_env.push_back(std::string("WAYLAND_DISPLAY=") + kKwinWaylandName);
  backend_ = ChildProcess::start({{portal_backend()->string()}, portal_env, t / "backend.out", t / "backend.log", {}});
  portal_ = ChildProcess::start(
      {{"/usr/libexec/xdg-desktop-portal", "-r"}, portal_env, t / "portal.out", t / "portal.log", std::nullopt});
  // Ready once the portal offers the shortcuts of its back-end.
  const auto offers = [&] {
    const auto r = run_program({"gdbus", "introspect", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                "--object-path", "/org/freedesktop/portal/desktop"},
                               env_, 10s);
    // A failed call, as when the portal is not on the bus yet, counts as not ready rather than as
    // an error. The interface name must also appear in the output, because the portal can answer
    // before it offers shortcuts.
    return r.exit_code == 0 && r.out.find("org.freedesktop.portal.GlobalShortcuts") != std::string::npos;
  };
  if (!backend_ || !portal_ || !wait_until(offers, kReady)) {
    *why = "the desktop portal did not offer global shortcuts: " + read_file(t / "portal.log") +
           read_file(t / "backend.log");
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> KwinFixture::shortcut_components() const {
  const auto r = run_program({"gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path",
                              "/kglobalaccel", "--method", "org.kde.KGlobalAccel.allComponents"},
                             env_, 20s);
  // Keeps a failed call apart from an answer that names no components, which gives an empty
  // vector.
  if (r.exit_code != 0) return std::nullopt;
  std::vector<std::string> out;
  // gdbus prints object paths in single quotes. From '/component/kwin' the group captures "kwin";
  // a path with a further slash after that part does not match.
  const std::regex path("'/component/([^']+)'");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), path); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

}  // namespace kst::test
