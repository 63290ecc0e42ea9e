/*
 * Wires real desktop objects to in-memory or temporary-folder parts and records what they do in
 * plain vectors and counters. A test normally edits the settings with configure, puts a vault in
 * place with put_v3_vault, then calls make_host and starts the engine on the result. The host, the
 * healer and the test work on the same settings store, device keys and clock. Member order
 * matters, because later members are built from references to earlier ones.
 */
#pragma once
// A sync-engine host over a temporary folder: memory settings folders, a credential store (memory
// unless a test hands in a real one), this device's keys, the vault self-heal, a loop that drains
// its requests on real threads, and an optional fake LAN. Helpers put a vault into a sync folder as another device or
// set-up would.

#include <memory>
#include <string>
#include <vector>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/keyguard/hardware_key.hpp"
#include "desktop/keyguard/keyguard.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/vault_self_heal.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/draining_sync_loop.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync::test_support {

// Reports a creation time of 0 and accepts a save without keeping it, so a load after a save still
// gives 0.
class NoIdentityRecord final : public keyguard::IdentityCreatedAtRecord {
 public:
  Result<std::int64_t> load_created_at() override { return std::int64_t{0}; }
  Status save_created_at(std::int64_t) override { return ok_status(); }
};

// Records what the engine publishes and answers from fields a test may set. For a clip the name is
// kept and the bytes are dropped; seeded markers are ignored.
class FakeLanRuntime final : public LanRuntime {
 public:
  std::uint16_t port() const override { return 41999; }
  std::vector<commands::PeerView> peer_status_list() override { return peers; }
  void publish_mode(const ModeEvent& e) override { published.push_back(e); }
  bool discovery_available() const override { return discovery; }
  void publish_clip(std::string name, Bytes) override { published_clips.push_back(std::move(name)); }
  void publish_marker(const kst::mesh::MarkerEvent& e) override { published_markers.push_back(e); }
  void seed_markers(std::vector<kst::mesh::MarkerEvent>) override {}
  void publish_markers(std::vector<kst::mesh::MarkerEvent>) override {}
  void request_sync() override {}
  // The callback is dropped uncalled, so a test must not wait for its answer.
  void fetch_clip_copy(std::string, std::function<void(std::optional<Bytes>)>) override {}  // no peer has a copy
  void shutdown() override { ++shutdowns; }
  bool discovery = true;
  std::vector<commands::PeerView> peers;
  std::vector<std::string> published_clips;
  std::vector<kst::mesh::MarkerEvent> published_markers;
  std::vector<ModeEvent> published;
  int shutdowns = 0;
};

class FakeLanStarter final : public LanMeshStarter {
 public:
  Result<std::shared_ptr<LanRuntime>> start(const settings::AppConfig&, LanStartRequest request) override {
    // Counted and copied before the failure check, so a refused start still shows in starts and
    // manual_peers.
    ++starts;
    manual_peers = request.manual_peers;
    if (fail) return Error("address already in use");
    return std::shared_ptr<LanRuntime>(runtime);
  }
  // A successful start hands out this one runtime, so a test can fill peers before the engine
  // starts, and shutdowns adds up over several starts.
  std::shared_ptr<FakeLanRuntime> runtime = std::make_shared<FakeLanRuntime>();
  int starts = 0;
  bool fail = false;
  std::vector<std::string> manual_peers;
};

struct EngineFixture {
  explicit EngineFixture(platform::CredentialStore* real_store = nullptr)
      : credentials(real_store ? *real_store : memory_store) {
    // The members are already built here, so what their construction logged went to the earlier
    // sink, which is kept for the destructor to put back.
    previous_log = set_log_sink(log);
    // Opening the hardware key provider fails from here on, so the keyguard has to work without
    // one.
    hw_platform->set_faults({.open_provider = platform::AlwaysFails{}});
  }
  ~EngineFixture() {
    // The host goes before the sink is put back, so what it logs while being destroyed still
    // reaches the memory sink.
    host.reset();
    set_log_sink(previous_log);
  }

  // A second call replaces the host, and the new one is built before the old one is destroyed. The
  // returned reference lasts until then or until the fixture ends.
  SyncEngineHost& make_host(std::optional<std::string> dev_passphrase = std::nullopt) {
    EngineDeps deps{*store, live, requests, BackendContext{credentials, {}}, device_keys, *folders, clock,
                    loop,   heal, &lan};
    // Notices are kept as "title|body". The lambda captures this, so the fixture must outlive the
    // host.
    deps.notifier = [this](std::string_view title, std::string_view body) {
      notes.push_back(std::string(title) + "|" + std::string(body));
    };
    host = std::make_unique<SyncEngineHost>(std::move(deps), std::move(dev_passphrase));
    return *host;
  }

  // A failed ASSERT_TRUE returns from configure alone: the failure is recorded and the calling
  // test runs on.
  void configure(const std::function<void(settings::AppConfig&)>& edit) { ASSERT_TRUE(store->change(edit).ok()); }
  // Only builds the path; nothing is created on disk here.
  std::filesystem::path shared_folder() const { return tmp / "shared" / "Kestralon"; }

  // A version 3 vault around a fresh key, with this device as its member; the key cached.
  kst::vault::VaultKey put_v3_vault(const std::filesystem::path& root, bool cache_key = true) {
    auto secret = device_keys.load_vault_device_key().value();
    auto created = kst::vault::vault_create_v3(kst::vault::device_public_key(secret), "this desk", clock).value();
    auto folder = kst::vault::sync_folder_open(root).value();
    // The write is create-only, so root must not hold a vault yet. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_TRUE(kst::vault::vault_write_create_only_local(folder, created.vault).ok());
    // With cache_key false the folder has a vault but its key is not stored on this device; the
    // caller still gets the key.
    if (cache_key) {
      EXPECT_TRUE(device_keys.store_vault_key(created.key).ok());
    }
    return created.key;
  }

  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders = platform::make_memory_known_folders(
      {.home = tmp / "home", .config = tmp / "cfg", .data = tmp / "data", .downloads = tmp / "dl"});
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_log;
  std::unique_ptr<settings::SettingsStore> store = settings::SettingsStore::open(*folders).value();
  settings::LiveSettings live;
  settings::EngineRequestSlot requests;
  platform::MemoryCredentialStore memory_store;
  // Bound to the caller's store or to memory_store, which must therefore be declared first. Faults
  // set on memory_store do not touch a real store.
  platform::CredentialStore& credentials;
  std::shared_ptr<platform::MemoryHardwareKeyPlatform> hw_platform =
      std::make_shared<platform::MemoryHardwareKeyPlatform>();
  keyguard::HardwareKey hardware{hw_platform, tmp / "state"};
  keyguard::Keyguard keyguard{credentials, hardware};
  NoIdentityRecord identity;
  // Milliseconds since the epoch. Tests count from this fixed number: 1'700'000'000'250 is 250 ms
  // ahead.
  ManualClock clock{1'700'000'000'000};
  keyguard::DeviceKeys device_keys{keyguard, keyguard::DeviceKeyHooks{&identity, {}, {}, {}}, clock};
  platform::MemoryThreadLauncher threads;
  test::DrainingSyncLoop loop{threads};
  vault::SelfHealState heal_state;
  Guarded<std::optional<kst::vault::VaultTrustNotice>> trust_notice;
  Guarded<std::optional<settings::SelfHealRecord>> repair_notice;
  std::atomic<bool> heal_retry{false};
  std::atomic<std::uint64_t> heal_retry_ms{0};
  BackendContext heal_backend{credentials, {}};
  vault::VaultSelfHealer heal{
      vault::VaultSelfHealEnv{heal_state,
                              {trust_notice, repair_notice, heal_retry, heal_retry_ms},
                              *store,
                              device_keys,
                              [this](const settings::AppConfig& config, bool prepared) {
                                // Builds from the settings the healer passes in, not from the
                                // store's current copy.
                                return prepared ? sync_backend_from_config_prepared(config, heal_backend)
                                                : sync_backend_from_config(config, heal_backend);
                              },
                              *folders,
                              clock}};
  FakeLanStarter lan;
  std::vector<std::string> notes;
  std::unique_ptr<SyncEngineHost> host;
};

}  // namespace kst::desktop::sync::test_support
