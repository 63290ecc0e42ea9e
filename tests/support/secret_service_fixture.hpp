#pragma once
// A private Secret Service for one test: its own folder, session bus (dbus-daemon) and keyring
// daemon (gnome-keyring-daemon), never the user's, and no display, so nothing can prompt.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

// GLib keeps one session-bus connection a process (libsecret's), and a store that let go of it
// leaves callbacks on the default main context that still hold it, so it stays, for the bus it was
// made for (closed, once that bus stopped), until that context runs them. A program runs them in
// its main loop; a test process runs none, so the next keyring on another bus would get the old
// connection. This runs them, letting the connection go: call it once a store is gone.
void session_bus_connection_let_go();
// That shared connection, once it is the one to `bus` (an earlier store's goes only when its
// worker thread posted the last of those callbacks, which may come a moment after the store is
// gone), held while it is kept, so that libsecret gets it; nullptr when `bus` does not answer in
// 10 s.
std::shared_ptr<void> hold_session_bus(const std::string& bus);

class SecretServiceFixture {
 public:
  // Starts the bus and the keyring daemon. An empty password leaves the daemon without a login
  // keyring (no default collection). nullptr, with the reason in `why`, when the tools cannot
  // start on this machine.
  static std::unique_ptr<SecretServiceFixture> start(const std::string& password, std::string* why);
  ~SecretServiceFixture();
  // Stops the keyring daemon and starts a new one on the same bus and files.
  bool restart_keyring(const std::string& password, std::string* why);

  const std::string& bus_address() const { return bus_address_; }
  // Environment for tools that must talk to this keyring (secret-tool).
  const std::vector<std::string>& env() const { return env_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Points this process at the private keyring while the fixture lives: the session bus variable
  // names its bus, and DISPLAY is unset so that a locked keyring can never open a prompt. libsecret
  // reads the variable when it first connects: call this before anything opens a store.
  void use_in_this_process();
  // This process's credential store on the private keyring (calls use_in_this_process()); it
  // closes before the daemons stop.
  platform::CredentialStore& store();

 private:
  SecretServiceFixture() = default;
  bool start_bus(std::string* why);
  bool start_keyring(const std::string& password, std::string* why);

  TempDir dir_;
  std::string bus_address_;
  std::vector<std::string> env_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> keyring_;
  std::optional<ScopedEnv> process_bus_;
  std::optional<ScopedEnv> process_display_;
  std::shared_ptr<void> process_bus_hold_;  // the shared session-bus connection, to this bus
  std::unique_ptr<platform::CredentialStore> store_;
};

}  // namespace kst::test
