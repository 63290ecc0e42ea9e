#pragma once
// A private X server (Xvfb) for one test, on a display number nobody else holds, and the
// environment its X clients get (no session bus, no accessibility bridge).
//
// The server listens on its abstract socket only, never in /tmp/.X11-unix: that folder is shared
// by every network namespace while abstract sockets are not, so a server started in a test's
// namespace picks its number among that namespace's servers and would replace the socket file of
// another test's server with the same number, and a client in a namespace reaching a server
// outside it through that file could land on the other test's display. Its clients therefore run
// in the network namespace the server runs in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace kst::test {

// An X server compiles its keymap into /var/lib/xkb under a name made of its display number alone
// and removes the file once read. Two servers with one number in different network namespaces
// (or an Xwayland beside them) race for that file, and the loser exits with "Failed to compile
// keymap". Run in a mount namespace of the server's own, this gives it a folder nobody shares.
inline constexpr const char* kPrivateKeymapFolder =
    "{ [ ! -d /var/lib/xkb ] || mount -n -t tmpfs -o mode=0755 kst-xkb /var/lib/xkb; }";

class XvfbFixture {
 public:
  // nullptr, with the reason in `why`, when Xvfb cannot start on this machine. `launcher` comes
  // before the server's command line: a network namespace's `ip netns exec`, for a server whose
  // clients run there (by default the caller's own namespace).
  static std::unique_ptr<XvfbFixture> start(std::string* why, std::vector<std::string> launcher = {});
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
