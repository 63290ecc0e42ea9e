/*
 * Starts dbus-daemon with its standard output going to a file and reads the bus address back from
 * there. Each failure path sets `why` and returns nullopt, so a returned SessionBus has a daemon
 * that has already printed its address.
 */
#include "tests/support/session_bus.hpp"

#include <chrono>

#include "tests/support/temp_dir.hpp"

namespace kst::test {

using namespace std::chrono_literals;

std::optional<SessionBus> start_session_bus(const std::filesystem::path& dir, const std::vector<std::string>& env,
                                            std::string* why) {
  const auto address_file = dir / "bus.address";
  auto daemon = ChildProcess::start({{"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                                      "--address=unix:path=" + (dir / "bus").string(), "--print-address=1"},
                                     env,
                                     address_file,
                                     dir / "bus.log",
                                     std::nullopt});
  if (!daemon) {
    *why = "dbus-daemon cannot be started";
    return std::nullopt;
  }
  // The newline shows that the address is fully written; without waiting for it, an empty or
  // partial line could be read.
  if (!wait_until([&] { return read_file(address_file).find('\n') != std::string::npos; }, 10s)) {
    *why = "dbus-daemon did not print its address: " + read_file(dir / "bus.log");
    return std::nullopt;
  }
  std::string address = read_file(address_file);
  address.resize(address.find('\n'));
  return SessionBus{std::move(*daemon), std::move(address)};
}

}  // namespace kst::test
