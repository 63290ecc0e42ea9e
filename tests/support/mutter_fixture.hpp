#pragma once
// A private headless mutter (GNOME's compositor, which offers no data-control) with its Xwayland,
// for one test: its own session bus, runtime folder, network namespace and /tmp.
//
// Xwayland takes the first free display number and listens both on the abstract socket
// "@/tmp/.X11-unix/XN" and on the socket file of that name. Abstract sockets belong to a network
// namespace and the socket file to a mount namespace, so mutter runs in a network namespace and a
// mount namespace of its own, with a tmpfs over /tmp (the lock files "/tmp/.XN-lock" live there
// too): its display number can be the same as another test's Xvfb or mutter without either
// seeing the other. A pid namespace ends Xwayland with mutter. The Wayland socket and the X
// cookie stay in the fixture's folder, which is the same path inside and outside.
//
// Wayland clients under mutter get the selection only with keyboard focus, so the fixture holds a
// remote-desktop session with a virtual keyboard on one bus connection while it lives.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

class MutterFixture {
 public:
  // Why this machine cannot run it (mutter, dbus-daemon or unshare missing, or not root, which the
  // namespaces need); empty when start() can succeed.
  static std::string cannot_run();
  // nullptr, with the reason (and mutter's log) in `why`, when the compositor did not come up.
  static std::unique_ptr<MutterFixture> start(std::string* why);
  ~MutterFixture();
  MutterFixture(const MutterFixture&) = delete;
  MutterFixture& operator=(const MutterFixture&) = delete;

  // Xwayland's display, ":N", reachable only from inside the compositor's network namespace.
  const std::string& x_display() const { return x_display_; }
  // The absolute path of the Wayland socket: a WAYLAND_DISPLAY value, reachable from anywhere.
  const std::string& wayland_socket() const { return wayland_socket_; }
  // Xwayland's cookie, the XAUTHORITY an X client needs.
  const std::string& x_authority() const { return x_authority_; }
  // The current environment with WAYLAND_DISPLAY set to this compositor and no X display.
  std::vector<std::string> wayland_env() const;

  // Runs `fn` on the calling thread inside the compositor's network namespace with XAUTHORITY
  // naming Xwayland's cookie, then returns the thread to where it was. An X connection opened
  // there (also by a thread `fn` starts) stays on this Xwayland. False when the namespace could
  // not be entered or left.
  bool with_x_display(const std::function<void()>& fn) const;

 private:
  MutterFixture() = default;
  bool start_bus(std::string* why);
  bool start_mutter(std::string* why);
  bool add_keyboard(std::string* why);

  TempDir dir_;
  std::vector<std::string> env_;
  std::string bus_address_;
  std::string x_display_;
  std::string x_authority_;
  std::string wayland_socket_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> mutter_;
  std::shared_ptr<void> keyboard_;  // the bus connection that holds the remote-desktop session
};

}  // namespace kst::test
