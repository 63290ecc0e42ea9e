#include "tests/support/netns_avahi.hpp"

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace kst::test {

using namespace std::chrono_literals;

std::optional<NetnsAvahi> NetnsAvahi::start(const NetnsHosts& hosts, int host, const std::filesystem::path& dir,
                                            Family family) {
  if (!std::filesystem::exists("/usr/sbin/avahi-daemon") || !std::filesystem::exists("/usr/bin/dbus-daemon"))
    return std::nullopt;
  const auto base = dir / ("avahi" + std::to_string(host));
  std::filesystem::create_directories(base);
  NetnsAvahi a;
  a.socket_ = base / "bus.sock";
  {
    std::ofstream bus(base / "bus.conf");
    bus << "<busconfig><type>system</type><listen>unix:path=" << a.socket_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream conf(base / "avahi.conf");
    conf << "[server]\nhost-name=peer" << host
         << (family == Family::kIpv4 ? "\nuse-ipv4=yes\nuse-ipv6=no" : "\nuse-ipv4=no\nuse-ipv6=yes")
         << "\nallow-interfaces=eth0\n"
            "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  }
  ChildOptions bus;
  bus.argv = {"/usr/bin/dbus-daemon", "--config-file=" + (base / "bus.conf").string(), "--nofork"};
  bus.stderr_path = base / "bus.err";
  auto b = ChildProcess::start(bus);
  if (!b || !wait_until([&] { return std::filesystem::exists(a.socket_); }, 10s)) return std::nullopt;
  a.bus_ = std::move(*b);

  a.base_ = base;
  a.daemon_argv_ =
      hosts.inside(host, {"/bin/sh", "-c",
                          "mount -n -t tmpfs tmpfs /run && exec /usr/sbin/avahi-daemon -f " +
                              (base / "avahi.conf").string() + " --no-drop-root --no-chroot --no-rlimits"});
  if (!a.start_daemon()) return std::nullopt;
  return a;
}

// Each start writes files of its own, so the wait sees this start's line and no earlier one.
bool NetnsAvahi::start_daemon() {
  const std::string n = daemon_starts_++ == 0 ? "" : std::to_string(daemon_starts_);
  ChildOptions daemon;
  daemon.argv = daemon_argv_;
  daemon.env = env();
  daemon.stdout_path = base_ / ("avahi" + n + ".out");
  daemon.stderr_path = base_ / ("avahi" + n + ".err");
  auto d = ChildProcess::start(daemon);
  if (!d) return false;
  daemon_ = std::move(*d);
  return wait_until([&] { return read_file(daemon.stderr_path).find("Server startup complete") != std::string::npos; },
                    10s);
}

void NetnsAvahi::stop_daemon() {
  if (daemon_.running()) daemon_.stop();
}

bool NetnsAvahi::restart_daemon() {
  stop_daemon();
  return start_daemon();
}

std::vector<std::string> NetnsAvahi::env() const {
  return environment_with({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket_.string()}});
}

NetnsAvahi::~NetnsAvahi() {
  if (daemon_.running()) daemon_.stop();
  if (bus_.running()) bus_.stop();
}

}  // namespace kst::test
