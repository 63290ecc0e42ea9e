#pragma once
// A private headless sway (a wlroots compositor that offers data-control) for one test, on a
// Wayland socket in a runtime folder of its own, and the environment its clients get.
//
// sway refuses to run as root: a test running as root starts it as the unprivileged user
// "kst-sway", created on first use. The test's own clients (the clipboard, wl-copy and wl-paste)
// stay root and reach the socket by its absolute path.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace kst::test {

class SwayFixture {
 public:
  // True when sway is installed; only then can start() succeed.
  static bool installed();
  // nullptr, with the reason (and sway's log) in `why`, when the compositor did not come up.
  static std::unique_ptr<SwayFixture> start(std::string* why);
  ~SwayFixture();
  SwayFixture(const SwayFixture&) = delete;
  SwayFixture& operator=(const SwayFixture&) = delete;

  // The absolute path of the Wayland socket: a WAYLAND_DISPLAY value.
  const std::string& socket() const { return socket_; }
  // The current environment with WAYLAND_DISPLAY set to this compositor and no X display.
  std::vector<std::string> env() const;

 private:
  SwayFixture() = default;
  std::filesystem::path dir_;
  std::string socket_;
  std::optional<ChildProcess> server_;
};

}  // namespace kst::test
