/*
 * Tests pass `ctx` to the vault commands, which then run the settings and key code over temporary
 * folders, while the dialog and the services are replaced by the two recorders here. A test
 * scripts an answer or a failure before the call and reads `shown`, `calls` and the other recorded
 * values after it. The members of the device refer to one another, so their declaration order is
 * also their construction order and must follow those references. Two devices share a sync folder
 * when `use_folder` gives both the same root.
 */
#pragma once
// One device for the vault commands' tests: its own temporary folders, settings store, credential
// store (memory unless a test hands in a real one), keys and clock, a scripted confirmation dialog
// and services that record what was stopped and started.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/manual_clock.hpp"
#include "core/vault/key_wrap.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/keyguard/hardware_key.hpp"
#include "desktop/keyguard/keyguard.hpp"
#include "desktop/settings/settings_recorders.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/vault_context.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::vault::test_support {

class ScriptedDialog final : public ConfirmDialog {
 public:
  Result<bool> confirm(std::string_view title, std::string_view text, std::string_view /*accept*/) override {
    // Recorded before the outcome is chosen, so a dialog that fails still counts as shown. Title
    // "Leave" and text "Sure?" give "Leave|Sure?"; the accept label is dropped.
    shown.push_back(std::string(title) + "|" + std::string(text));
    if (fail) return Error("no dialog");
    return answer;
  }
  bool answer = true;
  bool fail = false;
  std::vector<std::string> shown;
};

// Tests can compare `calls` as a whole list, so order and repeats matter; clear it first when
// set-up used the same device. Entries are the strings pushed here, which can be shorter than the
// method name, such as "stop_transfers".
class RecordingServices final : public VaultServices {
 public:
  Result<bool> start_sync_engine() override {
    // Pushed before the failure check, so a start that fails is still in the list.
    calls.push_back("start_sync_engine");
    if (start_fails) return Error(*start_fails);
    return true;
  }
  void stop_background_services() override { calls.push_back("stop_background_services"); }
  void stop_sync_engine() override { calls.push_back("stop_sync_engine"); }
  bool stop_transfers_and_clear_state() override {
    calls.push_back("stop_transfers");
    return transfers_stop;
  }
  void stop_jobs_scheduler() override { calls.push_back("stop_jobs"); }
  Status start_jobs_scheduler() override {
    calls.push_back("start_jobs");
    return {};
  }
  void close_usage_store() override { calls.push_back("close_usage"); }
  void reopen_usage_store(std::string_view device_id) override {
    calls.push_back("reopen_usage");
    usage_device_id = std::string(device_id);
  }
  Status peer_book_clear() override {
    calls.push_back("peer_book_clear");
    return {};
  }
  Status membership_journal_delete() override {
    calls.push_back("membership_delete");
    return {};
  }
  void pending_deletes_clear() override { calls.push_back("pending_deletes_clear"); }
  void pending_deletes_clear_peers(const std::vector<std::string>& ids) override {
    // The ids join the name in one entry: {"p1", "p2"} gives "pending_deletes_clear_peers p1 p2",
    // and an empty list gives the bare name.
    std::string call = "pending_deletes_clear_peers";
    for (const auto& id : ids) call += " " + id;
    calls.push_back(call);
  }
  bool mesh_remove_device(std::string_view device_pub) override {
    // Kept outside `calls`, so a whole-list comparison does not see it; a second removal
    // overwrites the first.
    removed_from_mesh = std::string(device_pub);
    return true;
  }
  bool transfers_stop = true;
  std::optional<std::string> start_fails;  // the engine's start fails with this text
  std::vector<std::string> calls;
  std::string removed_from_mesh;
  std::string usage_device_id;
};

struct VaultDevice {
  // A real store is borrowed, not owned, and must outlive this device.
  explicit VaultDevice(platform::CredentialStore* real_store = nullptr)
      : credentials(real_store ? *real_store : memory_store) {
    // The body runs after `hardware` and `keyguard` are built, but the shared pointer leads to the
    // same platform object, so opening the provider fails from here on.
    hw_platform->set_faults({.open_provider = platform::AlwaysFails{}});
  }

  // Settings pointing at a shared sync folder.
  void use_folder(const std::filesystem::path& root) {
    // A failed ASSERT returns from this function alone, and the calling test goes on; it also
    // requires the void return type.
    ASSERT_TRUE(store
                    ->change([&](settings::AppConfig& c) {
                      c.sync_mode = "folder";
                      c.sync_root = root;
                    })
                    .ok());
  }
  std::string pub_text() {
    return kst::vault::device_pub_text(kst::vault::device_public_key(device_keys.load_vault_device_key().value()));
  }

  // Declared first, so it is destroyed last, after the members that work in its folders.
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders = platform::make_memory_known_folders({.home = tmp / "home",
                                                                                         .config = tmp / "cfg",
                                                                                         .data = tmp / "data",
                                                                                         .downloads = tmp / "dl",
                                                                                         .state = tmp / "state"});
  std::unique_ptr<settings::SettingsStore> store = settings::SettingsStore::open(*folders).value();
  // Must stay above `credentials`, which may bind to it in the constructor.
  platform::MemoryCredentialStore memory_store;
  platform::CredentialStore& credentials;
  std::shared_ptr<platform::MemoryHardwareKeyPlatform> hw_platform =
      std::make_shared<platform::MemoryHardwareKeyPlatform>();
  keyguard::HardwareKey hardware{hw_platform, tmp / "state"};
  keyguard::Keyguard keyguard{credentials, hardware};
  settings::StoreIdentityRecord identity{*store};
  ManualClock clock{1'700'000'000'000};
  std::vector<std::string> identity_alarms;
  // The alarm callback captures `this`, as does the backend factory in `ctx`, so a device must
  // stay at the address where it was built.
  keyguard::DeviceKeys device_keys{
      keyguard,
      keyguard::DeviceKeyHooks{&identity,
                               [this](std::string_view c, std::string_view m) {
                                 identity_alarms.push_back(std::string(c) + ": " + std::string(m));
                               },
                               {},
                               {}},
      clock};
  ScriptedDialog dialog;
  RecordingServices services;
  sync::BackendContext backend_ctx{credentials, {}};
  VaultContext ctx{*store,
                   keyguard,
                   device_keys,
                   [this](const settings::AppConfig& c, bool prepared) {
                     // The configuration comes from the caller, not from `store`, so a command can
                     // ask for a backend from settings it has not saved.
                     return prepared ? sync::sync_backend_from_config_prepared(c, backend_ctx)
                                     : sync::sync_backend_from_config(c, backend_ctx);
                   },
                   sync::clip_store_dir(*folders),
                   *folders,
                   clock,
                   dialog,
                   services};
};

}  // namespace kst::desktop::vault::test_support
