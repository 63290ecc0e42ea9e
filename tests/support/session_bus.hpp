#pragma once
// A private D-Bus session bus (dbus-daemon) on a socket file in a test's folder, never the user's.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace kst::test {

struct SessionBus {
  ChildProcess daemon;
  std::string address;  // a DBUS_SESSION_BUS_ADDRESS value
};

// Starts the bus on `dir`/bus with the environment `env`, its log in `dir`/bus.log; nullopt, with
// the reason in `why`, when it did not come up.
std::optional<SessionBus> start_session_bus(const std::filesystem::path& dir, const std::vector<std::string>& env,
                                            std::string* why);

}  // namespace kst::test
