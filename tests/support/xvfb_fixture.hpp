#pragma once
// A private X server (Xvfb) for one test, on a display number nobody else holds, and the
// environment its X clients get (no session bus, no accessibility bridge).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace kst::test {

class XvfbFixture {
 public:
  // nullptr, with the reason in `why`, when Xvfb cannot start on this machine.
  static std::unique_ptr<XvfbFixture> start(std::string* why);
  ~XvfbFixture();

  // ":NN".
  const std::string& display() const { return display_; }
  // The current environment with DISPLAY set to this server.
  std::vector<std::string> env() const;

 private:
  XvfbFixture() = default;
  std::string display_;
  std::optional<ChildProcess> server_;
};

// Presses `keys` on the display of `env` (xdotool key) until `done` holds: up to three presses, each
// given 8 s. On a heavily loaded machine a press sent through XTEST has now and then never reached
// a key grab. A press that only came late may toggle a window shut again, which the next press mends.
bool press_keys_until(const std::vector<std::string>& env, const std::string& keys, const std::function<bool()>& done);

}  // namespace kst::test
