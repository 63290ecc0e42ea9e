#pragma once
// A multicast DNS responder of its own in a network-namespace host: a private system-type bus on a
// socket in the test's folder and an avahi-daemon on it, inside the host with a private /run. A
// program that uses the responder runs with `env()` added (libavahi-client finds the bus there).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/netns_hosts.hpp"

namespace kst::test {

class NetnsAvahi {
 public:
  // Nothing when the bus or the daemon does not come up within 10 s (or avahi is not installed).
  // It answers over IPv4, or over IPv6 alone for hosts that have only link-local addresses.
  enum class Family { kIpv4, kIpv6 };
  static std::optional<NetnsAvahi> start(const NetnsHosts& hosts, int host, const std::filesystem::path& dir,
                                         Family family = Family::kIpv4);

  // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=…": the environment entry of a client of this responder.
  std::string bus_env() const { return "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket_.string(); }
  // The current environment with the bus entry added.
  std::vector<std::string> env() const;
  // Stops the daemon (its clients see it go) and starts it again on the same bus; false when it
  // does not come back within 10 s.
  bool restart_daemon();
  // The daemon alone stopped (the bus stays), and started again; false when it does not come up
  // within 10 s.
  void stop_daemon();
  bool start_daemon();

 private:
  NetnsAvahi() = default;
  std::filesystem::path socket_;
  std::filesystem::path base_;
  std::vector<std::string> daemon_argv_;
  int daemon_starts_ = 0;
  ChildProcess bus_;
  ChildProcess daemon_;

 public:
  NetnsAvahi(NetnsAvahi&&) noexcept = default;
  NetnsAvahi& operator=(NetnsAvahi&&) noexcept = default;
  ~NetnsAvahi();
};

}  // namespace kst::test
