#pragma once
// Real program instances for LAN tests and benchmarks, each in a network namespace of its own
// (`NetnsHosts`) with its own X server (run in that namespace), Secret Service and multicast DNS
// responder, members of one vault with no sync location between them ("lan_only"): each trusts
// the others and names their addresses. Clips are put on and read from the X clipboards with
// xclip, run inside the device's namespace; a device may have a headless sway's clipboard instead
// (its program takes the Wayland one), read and written with wl-copy and wl-paste. Every wait has a deadline; every
// process is stopped by the pid it was started with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/vault_records.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/netns_avahi.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/sway_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {

struct LanNsDevice {
  int host = 0;        // of the namespaces, from 1
  bool fresh = false;  // a new computer, not yet a member
  std::string id;
  std::string name;
  TempDir tmp;
  std::filesystem::path own_folder = tmp / "Kestralon";  // the vault's copy and this device's clips
  std::unique_ptr<XvfbFixture> x;
  // Set: the clipboard is this compositor's (WAYLAND_DISPLAY), while the windows stay on `x`.
  std::unique_ptr<SwayFixture> sway;
  std::unique_ptr<SecretServiceFixture> keyring;
  std::optional<NetnsAvahi> avahi;
  std::optional<vault::PublicKey> pub;
  std::optional<ChildProcess> program;
  std::optional<ChildProcess> clip_owner;  // xclip (or wl-copy) serving what "the user" copied here
  const NetnsHosts* hosts = nullptr;
  std::filesystem::path program_path;
  // Set: started by a WebKitWebDriver in its namespace through this script, so `invoke` can call
  // the program's page.
  std::filesystem::path driver_script;

  std::filesystem::path data_dir() const { return tmp / "data" / "kestralon"; }
  std::filesystem::path config_dir() const { return tmp / "config" / "kestralon"; }
  std::filesystem::path log_path() const { return data_dir() / "logs" / "kestralon.log"; }
  std::filesystem::path driver_dir() const { return tmp / "driver"; }
  std::vector<std::string> env() const;
  std::string log_text() const;
  bool log_has(const std::string& s) const { return log_text().find(s) != std::string::npos; }

  bool start();
  // SIGTERM and a clean exit (of the driver, which quits the program, when driven).
  bool stop();
  // The running program's process (the driver's child when driven), found by its executable and
  // its data folder; none when it does not run.
  std::optional<int> program_pid() const;
  // SIGKILL of the program, as a crash or a power cut would end it, then the end of its driver.
  bool kill_program();
  // The driven program's window as a PNG file.
  bool screenshot(const std::filesystem::path& png);
  // xdotool on this device's display, run inside its namespace.
  RunResult xdotool(std::vector<std::string> args) const;
  // `call` (a JavaScript expression giving a promise) run in the driven program's page: the
  // promise's value as JSON, or "error: ...".
  std::string invoke(const std::string& call);
  // "The user copies": xclip takes this display's clipboard with `data` as `target` (wl-copy the
  // compositor's, with UTF8_STRING as text/plain;charset=utf-8).
  bool copy(const std::string& target, const std::string& data);
  // What a paste gets as `target` ("" when nothing is offered; TARGETS lists the types).
  std::string paste(const std::string& target) const;
  // Rows of history.db with this clip name (sqlite3 beside the running program).
  std::optional<int> history_rows(const std::string& clip_name) const;
  // Deletions this device's history.db still owes the member `peer`.
  std::optional<int> owed_deletes(const std::string& peer) const;
  // The clips this device wrote to its own folder.
  std::vector<std::string> own_clips() const;
  // How many times the log says a text was captured here.
  std::size_t captured_texts() const;
};

struct LanNsMeshOptions {
  std::filesystem::path program;
  int devices = 3;
  int driven = -1;          // the index of the device started through `driver_script`, or none
  int wayland = -1;         // the index of the device whose clipboard is a headless sway's, or none
  bool all_driven = false;  // every device started through `driver_script`
  // The index of a device set up as a new computer (no vault, no settings: it opens on its set-up
  // pane, and no other device knows it), or none. It is started through `driver_script` too.
  int fresh = -1;
  // The members already list the fresh device, by its id and with no device key, as builds before
  // device keys wrote their trusted lists; the fresh device keeps that id.
  bool fresh_listed_without_key = false;
  std::filesystem::path driver_script;
  std::uint16_t port = 41952;
  // Hosts on the same switch that run no device (numbered after the devices'): a stranger's.
  int extra_hosts = 0;
  // False: the members find each other by multicast DNS alone, with no manual peer addresses.
  bool manual_peers = true;
  // Set: every member syncs through this one folder ("folder" mode, the vault written there once)
  // besides the LAN, so that removing a member rekeys the vault. Empty: "lan_only".
  std::filesystem::path shared_folder;
  // Run for each device's host before anything starts in it (more interfaces, say); false fails
  // the start.
  std::function<bool(const NetnsHosts& hosts, int host)> prepare_host;
};

class LanNsMesh {
 public:
  // Why this machine cannot run it (a tool is missing, no namespaces), or nothing.
  static std::optional<std::string> unavailable();
  // The devices prepared and started one after the other, each having reached all the others;
  // nullptr, with the reason in `why`, when a step fails.
  static std::unique_ptr<LanNsMesh> start(const LanNsMeshOptions& options, std::string* why);
  ~LanNsMesh();
  LanNsMesh(const LanNsMesh&) = delete;
  LanNsMesh& operator=(const LanNsMesh&) = delete;

  const NetnsHosts& hosts() const { return hosts_; }
  // The key of the vault the devices were made members of.
  const vault::VaultKey& vault_key() const { return vault_key_; }
  LanNsDevice& device(int i) { return *devices_[static_cast<std::size_t>(i)]; }
  int size() const { return static_cast<int>(devices_.size()); }
  // Every device's log, each under its name.
  std::string logs() const;
  // Each device's program (running or not), its namespace's listeners and its threads' stacks.
  std::string state() const;
  // Stops every program; true when each ended cleanly.
  bool stop_all();

 private:
  explicit LanNsMesh(NetnsHosts hosts) : hosts_(std::move(hosts)) {}
  bool publish_vault(const LanNsMeshOptions& options, std::string* why);
  bool reached_all(const LanNsDevice& d, bool manual_peers) const;
  NetnsHosts hosts_;
  std::vector<std::unique_ptr<LanNsDevice>> devices_;
  vault::VaultKey vault_key_{};
};

}  // namespace kst::test
