/*
 * Builds the engine host from the bottom up: hardware key, keyguard, device keys, self-heal, LAN
 * starter, then the host that takes them all. Much of the wiring is closures that look up their
 * target in the shared AppState at call time, so a service registered later is still found. After
 * construction, fill_setup and fill_commands hand closures and shared handles to the other steps.
 * Many of these hold plain pointers or references into this object, which has to outlive their
 * use.
 */
#include "desktop/app/engine_wiring.hpp"

#include "core/sync/webdav_blob.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/mode_apply.hpp"
#include "desktop/app/program_platform.hpp"
#include "desktop/diagnostics/diagnostics_service.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/lan/lan_mesh_starter.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/sync/location_switch.hpp"
#include "desktop/updater/updater.hpp"

namespace kst::desktop::app {

std::shared_ptr<platform::HardwareKeyPlatform> engine_wiring_default_hardware(const platform::KnownFolders& folders) {
  platform::TpmOptions options;
  // Without a data folder the options keep their default key directory.
  if (auto data = folders.data_dir()) options.key_dir = *data / "keyguard";
  return std::shared_ptr<platform::HardwareKeyPlatform>(platform::make_tpm_hardware_key_platform(std::move(options)));
}

// The state, folders, clock, credentials and loop pointers are dereferenced unchecked, so the
// environment must supply them. Each object takes references to those built before it, and the
// member order in the class destroys them in reverse.
EngineWiring::EngineWiring(EngineWiringEnv env) : env_(std::move(env)) {
  AppState& state = *env_.state;
  const Clock& clock = *env_.clock;
  hardware_ = std::make_unique<keyguard::HardwareKey>(env_.hardware, env_.folders->data_dir());
  keyguard_ = std::make_unique<keyguard::Keyguard>(*env_.credentials, *hardware_);
  identity_ = std::make_unique<settings::StoreIdentityRecord>(*state.settings);
  keyguard::DeviceKeyHooks hooks;
  hooks.identity_record = identity_.get();
  hooks.recent_error = [&clock, errors = state.runtime->recent_errors](std::string_view context,
                                                                       std::string_view message) {
    errors->push(static_cast<std::uint64_t>(clock.wall_ms()), context, message);
  };
  // Set before the notice recorder below is made from the same state.
  heal_state_.recent_errors = state.runtime->recent_errors;
  hooks.selfheal_notice = vault::selfheal_notice_recorder(heal_state_, *state.settings, clock);
  // Zero drops the earliest time set for the next heal, so a wait left by a former attempt no
  // longer holds it back.
  hooks.allow_next_heal = [this] { heal_state_.next_allowed_ms.store(0); };
  device_keys_ = std::make_unique<keyguard::DeviceKeys>(*keyguard_, std::move(hooks), clock);
  if (!env_.heal) {
    heal_backend_ = std::make_unique<sync::BackendContext>(sync::BackendContext{*env_.credentials, {}});
    // The factory keeps a plain pointer to the heal backend, which is declared before `heal_` and
    // so outlives it.
    vault::VaultBackendFactory factory = [backend = heal_backend_.get()](const settings::AppConfig& config,
                                                                         bool prepared) {
      return prepared ? sync::sync_backend_from_config_prepared(config, *backend)
                      : sync::sync_backend_from_config(config, *backend);
    };
    RuntimeRecord& rt = *state.runtime;
    heal_ = std::make_unique<vault::VaultSelfHealer>(
        vault::VaultSelfHealEnv{heal_state_,
                                {rt.vault_trust_notice, rt.selfheal_notice, rt.heal_retry_flag, rt.heal_retry_stamp_ms},
                                *state.settings,
                                *device_keys_,
                                std::move(factory),
                                *env_.folders,
                                clock,
                                &verbose_logging()});
  }
  // A heal from the environment wins; otherwise the block above has just made `heal_`, so the
  // dereference at the end never meets null.
  sync::EngineDeps deps{*state.settings,
                        state.runtime->live,
                        state.engine.commands,
                        sync::BackendContext{*env_.credentials, {}},
                        *device_keys_,
                        *env_.folders,
                        clock,
                        *env_.loop,
                        env_.heal ? *env_.heal : *heal_};
  deps.verbose = &verbose_logging();
  deps.threads = env_.threads;
  deps.reliability = state.runtime->reliability;
  deps.recent_problem = [errors = state.runtime->recent_errors, &clock](std::string_view where, std::string_view line) {
    // Clamped before the cast: a clock reading of -1 would otherwise become the largest unsigned
    // 64-bit value.
    errors->push(static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.wall_ms())), where, line);
  };
  // The slot is locked only while the handle is copied, so the snapshot runs outside that lock. No
  // peer book yet gives an empty map.
  deps.peer_evidence_ms = [&state] {
    auto book = *state.lan.peer_book.lock();
    return book ? book->snapshot() : std::map<std::string, std::uint64_t>{};
  };
  if (env_.recent_history) deps.history_file = env_.recent_history->history_file;
  if (env_.lan_network) {
    // The members' answers to this device's own mode pushes and sweeps; their requests are the
    // "mode_apply" service's, which hands them the same way.
    lan_ = lan::lan_mesh_starter_new(
        {state.settings.get(), env_.folders, device_keys_.get(), state.lan.membership, env_.lan_network, env_.threads,
         &clock, [mdns = env_.mdns ? env_.mdns : program_mdns_responder()] { return mdns->get(); },
         &state.lan.peer_book, mode_apply_hand(state.lan.mode_apply), state.usage, state.runtime->reliability,
         [&state](kst::lan::PreAuthRequest request, std::shared_ptr<platform::TcpStream> connection,
                  kst::mesh::MeshState& mesh) {
           // The handler is copied out and called after the slot's lock is released, so a long
           // request does not block whoever sets the slot. With no handler the connection is shut
           // down instead of being left open.
           auto take = *state.lan.service_pre_auth.lock();
           if (take)
             take(std::move(request), std::move(connection), mesh);
           else
             connection->shutdown();
         },
         [&state](kst::lan::RequestHandlers& handlers, kst::mesh::MeshState& mesh) -> Status {
           // An empty slot adds no routes and returns a default Status.
           auto routes = *state.lan.service_routes.lock();
           return routes ? routes(handlers, mesh) : Status{};
         },
         env_.resolver ? env_.resolver : &platform::linux_name_resolver()});
  }
  // Null when the environment has no LAN sockets.
  deps.lan = lan_.get();
  // Notifications go through the shell once the set-up handed it over; none before.
  deps.notifier = [shell = shell_](std::string_view title, std::string_view body) {
    // The shell is copied under the lock and notified after it, so a slow notification cannot hold
    // up fill_setup. With an empty or poisoned slot the notification is dropped.
    std::shared_ptr<shell::ShellFacilities> target;
    {
      auto l = shell->lock();
      if (!l.was_poisoned()) target = *l;
    }
    if (target) target->notify(title, body);
  };
  // `deps` and the passphrase are moved from here, so later code reads the dependencies through
  // the host.
  host_ = std::make_shared<sync::SyncEngineHost>(std::move(deps), std::move(env_.dev_passphrase));
  // The self-heal's locations end a wait for a locked name on the host's stop, as the engine's do.
  if (heal_backend_) heal_backend_->stop = host_->deps().backend.stop;
}

// Shut down explicitly because fill_commands shares the host: dropping `host_` alone might not end
// it, while the keys, heal and LAN starter it refers to are destroyed right after this body.
EngineWiring::~EngineWiring() {
  if (host_) host_->shutdown();
}

namespace {

// The configured location holds a readable vault of the current version.
class EngineVaultProbe final : public settings::VaultProbe {
 public:
  // Keeps a reference to the host's own backend context, so the probe must not be used after the
  // host is gone.
  explicit EngineVaultProbe(const sync::BackendContext& backend) : backend_(backend) {}
  Result<bool> has_v2_vault(const settings::AppConfig& settings) override {
    KST_TRY(auto backend, sync::sync_backend_from_config(settings, backend_));
    KST_TRY(auto probe, kst::vault::vault_probe(*backend));
    // Despite the method's name, kValidV3 is the one kind that counts. A location that cannot be
    // opened or probed comes back as an error, not as false.
    return probe.kind == kst::vault::VaultProbeResult::Kind::kValidV3;
  }

 private:
  const sync::BackendContext& backend_;
};

}  // namespace

void EngineWiring::fill_setup(SetupEnv& setup) {
  {
    // Fills the cell the engine's notifier reads; the braces release the lock before the rest is
    // wired.
    auto l = shell_->lock();
    *l = setup.shell;
  }
  SetupServices& services = setup.services;
  sync::SyncEngineHost* host = host_.get();
  services.vault_probe = std::make_shared<EngineVaultProbe>(host->deps().backend);
  // "Not configured" is a successful result, not an error, and engine_start_retry_thread stops on
  // it.
  services.start_sync_engine = [host]() -> Result<EngineStartOutcome> {
    KST_TRY(bool started, host->start_sync_engine());
    return started ? EngineStartOutcome::kStarted : EngineStartOutcome::kNotConfigured;
  };
  services.mode_apply.switch_sync_location = [host](std::string_view mode, std::optional<storage::WebdavSecrets> webdav,
                                                    std::optional<std::filesystem::path> folder, std::uint64_t ts,
                                                    std::string_view label) -> Status {
    // Stays empty without WebDAV secrets, so the switch can tell no credentials from blank ones.
    std::optional<sync::WebdavSettingsInput> input;
    if (webdav) {
      input.emplace();
      input->url = webdav->url;
      input->user = webdav->user;
      input->password = webdav->pass;
    }
    return sync::switch_sync_location(*host, mode, input, folder, ts, std::string(label));
  };
  // With a heal brought by the environment this service is left as the set-up had it.
  if (vault::VaultSelfHealer* heal = heal_.get())
    services.vault_heal_retry_if_no_proof = [heal] { heal->vault_heal_retry_if_no_proof(); };
  keyguard::DeviceKeys* keys = device_keys_.get();
  services.mode_apply.load_vault_key = [keys]() -> Result<std::optional<SecretArray<32>>> {
    return keys->load_vault_key();
  };
  services.mode_apply.webdav_secrets_open = [](const SecretArray<32>& key, std::string_view sealed) {
    return kst::sync::webdav_secrets_open(crypto::key_view(key), sealed);
  };
}

void EngineWiring::fill_commands(AppCommandParts& parts) {
  parts.engine = host_;
  parts.vault_keys = std::make_shared<keyguard::VaultKeysService>(*device_keys_);
  sync::StatusInputs inputs;
  // Weak, so the status inputs do not keep the AppState alive; once it is gone, or a slot is
  // poisoned, the readers below answer with nothing.
  std::weak_ptr<AppState> weak = env_.state;
  inputs.update_available = [weak]() -> std::optional<std::string> {
    auto s = weak.lock();
    if (!s) return std::nullopt;
    auto slot = s->update.found.read();
    if (slot.was_poisoned()) return std::nullopt;
    return *slot;
  };
  inputs.update_server = updater::update_server_configured();
  // The build's account server is looked up once here and kept in the closure, while the settings
  // come fresh with each call.
  inputs.outside_servers = [build = account::account_server_from_build()](const settings::AppConfig& c) {
    return diagnostics::outside_servers(c, build);
  };
  inputs.vault_trust_notice = [weak]() -> std::optional<kst::vault::VaultTrustNotice> {
    auto s = weak.lock();
    if (!s) return std::nullopt;
    auto slot = s->runtime->vault_trust_notice.read();
    if (slot.was_poisoned()) return std::nullopt;
    return *slot;
  };
  if (vault::VaultSelfHealer* heal = heal_.get())
    inputs.heal_retry_if_no_proof = [heal] { heal->vault_heal_retry_if_no_proof(); };
  inputs.recent_history = env_.recent_history;
  if (platform::Clipboard* clipboard = env_.clipboard) {
    inputs.clipboard_attention = [clipboard]() -> std::optional<std::string> {
      // Only an unavailable clipboard yields text; its bell is added below so that a change of
      // availability can reach the status.
      if (clipboard->available()) return std::nullopt;
      return clipboard->status_text();
    };
    parts.status_bells.push_back(clipboard->availability_changes());
  }
  parts.status_bells.push_back(env_.state->update.found_changed);
  parts.status_bells.push_back(env_.state->runtime->vault_trust_changed);
  parts.watch_bells.emplace("selfheal_notice", heal_state_.notice_changes);
  // Comes last because `inputs` is moved away here; anything set on it afterwards would not reach
  // the status.
  parts.status = std::make_shared<sync::EngineStatusSource>(*host_, std::move(inputs));
}

}  // namespace kst::desktop::app
