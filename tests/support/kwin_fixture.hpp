#pragma once
// A private headless KWin (Plasma's compositor) with the desktop portal and its Plasma back-end
// on a session bus of its own, for one test: `kwin_wayland --virtual`, then the back-end and the
// portal, which offers GlobalShortcuts; kglobalaccel, where Plasma keeps the bound shortcuts, is
// started by the bus when first asked. Nothing of it reaches an X server: no Xwayland.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

class KwinFixture {
 public:
  // Why this machine cannot run it (a package missing); empty when start() can succeed.
  static std::string cannot_run();
  // nullptr, with the reason (and the logs) in `why`, when the session did not come up.
  static std::unique_ptr<KwinFixture> start(std::string* why);
  ~KwinFixture();
  KwinFixture(const KwinFixture&) = delete;
  KwinFixture& operator=(const KwinFixture&) = delete;

  // The absolute path of the Wayland socket: a WAYLAND_DISPLAY value.
  const std::string& wayland_socket() const { return wayland_socket_; }
  const std::string& bus_address() const { return bus_address_; }
  // The components kglobalaccel has shortcuts for (its object paths' last parts); nullopt when
  // it did not answer.
  std::optional<std::vector<std::string>> shortcut_components() const;

 private:
  KwinFixture() = default;
  bool start_all(std::string* why);

  TempDir dir_;
  std::vector<std::string> env_;
  std::string bus_address_;
  std::string wayland_socket_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> kwin_;
  std::optional<ChildProcess> backend_;
  std::optional<ChildProcess> portal_;
};

}  // namespace kst::test
