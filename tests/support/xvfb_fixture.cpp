#include "tests/support/xvfb_fixture.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/command.hpp"

namespace kst::test {

using namespace std::chrono_literals;

std::unique_ptr<XvfbFixture> XvfbFixture::start(std::string* why) {
  if (!find_program("Xvfb")) {
    *why = "Xvfb is not installed";
    return nullptr;
  }
  std::unique_ptr<XvfbFixture> f(new XvfbFixture());
  // Start from a number derived from the pid so parallel tests rarely meet; a number taken
  // meanwhile makes Xvfb exit at once, and the next one is tried.
  const int base = 200 + static_cast<int>(::getpid() % 300) * 3;
  for (int n = base; n < base + 30; ++n) {
    // fmt rather than string concatenation: g++ 12 at -O3 warns falsely on the latter.
    const std::string name = fmt::format(":{}", n);
    const std::string socket = fmt::format("/tmp/.X11-unix/X{}", n);
    if (std::filesystem::exists(socket) || std::filesystem::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
    auto server = ChildProcess::start({{"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                       environment_with({}),
                                       {},
                                       {},
                                       std::nullopt});
    if (!server) {
      *why = "Xvfb cannot be started";
      return nullptr;
    }
    bool exited = false;
    const bool up = wait_until(
        [&] {
          if (server->wait_for(0ms)) {
            exited = true;
            return true;
          }
          return std::filesystem::exists(socket);
        },
        10s);
    if (up && !exited) {
      f->server_ = std::move(server);
      f->display_ = name;
      return f;
    }
    if (!exited) {
      *why = "Xvfb did not open its socket within 10 s";
      return nullptr;
    }
  }
  *why = "no free display number for Xvfb";
  return nullptr;
}

XvfbFixture::~XvfbFixture() {
  if (server_) server_->stop();
}

std::vector<std::string> XvfbFixture::env() const {
  return environment_with({{"DISPLAY", display_},
                           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                           {"NO_AT_BRIDGE", "1"},
                           {"WAYLAND_DISPLAY", std::nullopt}});
}

}  // namespace kst::test
