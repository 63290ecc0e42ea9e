#include "desktop/sync/engine_host.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/base/log.hpp"
#include "core/base/secret.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/error/core_error.hpp"
#include "core/format/file_read.hpp"
#include "core/history/peer_state.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/store/clip_store.hpp"
#include "core/sync/engine_values.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/ignore_patterns.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/sync/lan_engine_link.hpp"
#include "desktop/sync/storage_readiness.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::sync {

namespace {

constexpr std::string_view kDevPassphraseVar = "KESTRALON_PASSPHRASE";

void engine_debug(const std::atomic<bool>* verbose, std::string_view text) {
  if (verbose && verbose->load()) log_line("debug: " + std::string(text));
}

std::string_view engine_error_kind_word(const Error& e) {
  if (const CoreError* ce = as_core_error(e)) return error_kind_debug(core_error_kind(*ce));
  return error_kind_debug(ErrorKind::kInternal);
}

}  // namespace

Result<store::ClipStore> clip_store_reseal_history(const std::filesystem::path& dir, const crypto::VaultKeyring& keys,
                                                   const Clock& clock) {
  const crypto::Key32 at_rest = store::clip_store_key(crypto::key_view(keys.current));
  const auto path = dir / store::kClipStoreFileName;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto bytes = format::file_read_bounded(path, store::kClipStoreFileMax);
    if (bytes && bytes.value() && !store::clip_store_decrypt(crypto::key_view(at_rest), path, *bytes.value())) {
      for (const auto& older : keys.history) {
        const crypto::Key32 old_at_rest = store::clip_store_key(crypto::key_view(older.key));
        if (!store::clip_store_decrypt(crypto::key_view(old_at_rest), path, *bytes.value())) continue;
        KST_TRY_STATUS(store::clip_store_reseal(dir, crypto::key_view(old_at_rest), crypto::key_view(at_rest)));
        log_fmt("clip store re-sealed from key epoch {} to {}", older.epoch, keys.current_epoch);
        break;
      }
    }
  }
  return store::clip_store_open_at(dir, crypto::key_view(at_rest), clock);
}

namespace {

Result<kst::vault::VaultKey> engine_dev_path_key(EngineDeps& deps, const settings::AppConfig& copy,
                                                 const std::string& passphrase) {
  auto backend = sync_backend_from_config_prepared(copy, deps.backend);
  if (!backend) return std::move(backend).error();
  auto v2 = kst::vault::vault_load_v2(*backend.value());
  if (!v2) return std::move(v2).error();
  if (!v2.value()) return Error("KESTRALON_PASSPHRASE is set but the sync folder has no vault.json");
  auto key = kst::vault::vault_unlock_with_passphrase(*v2.value(), as_bytes(passphrase));
  if (!key) return std::move(key).error();
  log_line("key derived from KESTRALON_PASSPHRASE (dev mode; keychain bypassed)");
  return std::move(key).value();
}

// Whether the engine may start, and the keys it starts with: none while this device has no
// location or is still being set up, or when the recovery at start decides to wait.
Result<std::optional<crypto::VaultKeyring>> engine_start_keys(EngineDeps& deps,
                                                              const std::optional<std::string>& dev_passphrase,
                                                              const settings::AppConfig& copy) {
  if (!settings::sync_location_configured(copy)) return std::nullopt;
  // A device without a cached vault key is still being set up: its new folder has no vault.json
  // until set-up creates one, so that is "not started", not the readiness error.
  std::optional<Result<std::optional<kst::vault::VaultKey>>> cached;
  if (!dev_passphrase) {
    cached.emplace(deps.device_keys.load_vault_key());
    if (*cached && !cached->value()) return std::nullopt;
  }
  if (Status ready = check_shared_folder_ready(copy, deps.backend, deps.folders); !ready) {
    engine_debug(deps.verbose,
                 fmt::format("engine start: shared storage not ready, kind={}", engine_error_kind_word(ready.error())));
    return std::move(ready).error();
  }

  const RecoveryContext recovery{deps.backend, deps.device_keys, deps.settings, deps.folders, deps.clock};
  if (dev_passphrase) {  // the development path never reads the credential store
    auto key = engine_dev_path_key(deps, copy, *dev_passphrase);
    if (!key) return std::move(key).error();
    return vault_adopt_rotated_key(recovery, copy, key.value());
  }
  // The read above, kept for after the folder's check (whose failure is the one to report first):
  // each read is a keychain round trip.
  if (!*cached) return std::move(*cached).error();
  const kst::vault::VaultKey key = *cached->value();
  auto go_on = vault_recovery_at_start(recovery, deps.heal, copy, key);
  if (!go_on) return std::move(go_on).error();
  if (!go_on.value()) return std::nullopt;
  return vault_adopt_rotated_key(recovery, copy, key);
}

// The engine state and what the LAN handshake needs of this device's keys.
struct EngineOpened {
  std::shared_ptr<EngineHandle> handle;
  LanHandshakeKeys handshake;
};

Result<EngineOpened> engine_state_open(EngineDeps& deps, const settings::AppConfig& copy, crypto::VaultKeyring keys) {
  EngineOpened out;
  // The public half kept from the secret's read a moment ago (the vault key's adoption reads it):
  // no keychain round trip of its own.
  if (auto pub = deps.device_keys.vault_device_public_key(); pub) {
    out.handshake.control_public = pub.value();
  } else {
    log_line("warn: no device keypair for the LAN handshake; peers will not learn this device's Control key: " +
             pub.error().to_string());
  }
  crypto::peer_auth_key_derive_into(crypto::key_view(keys.current), out.handshake.peer_auth);
  auto backend = sync_backend_from_config_prepared(copy, deps.backend);
  if (!backend) return std::move(backend).error();
  const kst::sync::EngineLimits limits{kst::sync::max_clip_bytes_effective(copy.max_clip_bytes), copy.history_limit,
                                       copy.text_only, copy.paused};
  const auto store_dir = clip_store_dir(deps.folders);
  if (!store_dir) return Error("no local data directory available for the clip store");
  auto clip_store = clip_store_reseal_history(*store_dir, keys, deps.clock);
  if (!clip_store) return std::move(clip_store).error();
  if (const auto& damage = clip_store->journal_damage(); damage && deps.recent_problem)
    deps.recent_problem("clip store", store::clip_store_journal_damage_text(*damage));
  vault::vault_keyed_files_heal_at_start(deps.folders, copy, keys, deps.clock);
  out.handle = std::make_shared<EngineHandle>();
  out.handle->engine = kst::sync::sync_engine_new(std::move(backend).value(), std::move(keys), copy.device_id, limits);
  out.handle->engine.clip_store.emplace(std::move(clip_store).value());
  if (deps.reliability) out.handle->engine.reliability = deps.reliability;
  return out;
}

// The manual peers as the LAN dials them ("host:port", "[v6]:port"); an entry that does not read
// is logged and left out, the others still count.
std::vector<std::string> engine_manual_peers(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    auto ep = kst::sync::manual_peer_parse(entry);
    if (!ep) {
      log_fmt("error: manual peer '{}': {}", log_outside(entry), "not a host name or address with a port 1-65535");
      continue;
    }
    out.push_back(ep->host.find(':') != std::string::npos ? fmt::format("[{}]:{}", ep->host, ep->port)
                                                          : fmt::format("{}:{}", ep->host, ep->port));
  }
  return out;
}

// The peers' saved vectors in history.db: the LAN link writes them after each exchange, the
// LAN-only prune reads them. None without a LAN or a data folder.
std::shared_ptr<kst::history::PeerStateDb> engine_peer_states_open(EngineDeps& deps, const settings::AppConfig& copy) {
  if (!copy.lan_enabled || !deps.lan) return nullptr;
  auto data = deps.folders.data_dir();
  if (!data) return nullptr;
  auto opened_states = kst::history::open_peer_state_table(*data / "history.db");
  if (opened_states.ok()) return std::move(opened_states).value();
  log_line("warn: the peers' saved vectors cannot be kept: " + opened_states.error().to_string());
  return nullptr;
}

// The LAN mesh beside the engine. A mesh that fails to start leaves the engine syncing through
// its location alone, so the failure is logged, not returned.
std::shared_ptr<LanRuntime> engine_lan_start(EngineDeps& deps, const settings::AppConfig& copy,
                                             const EngineOpened& opened,
                                             const std::shared_ptr<SyncRequestQueue>& requests,
                                             const std::shared_ptr<std::atomic<bool>>& lan_flag,
                                             const std::shared_ptr<std::atomic<std::uint64_t>>& switch_time,
                                             std::shared_ptr<kst::history::PeerStateDb> peer_states) {
  if (!copy.lan_enabled) {
    log_line("lan mesh disabled in config");
    engine_debug(deps.verbose, "mesh: not started (Direct LAN is off)");
    return nullptr;
  }
  if (!deps.lan) return nullptr;
  LanStartRequest req;
  req.device_id = copy.device_id;
  req.display_name = settings::device_display_name(copy);
  req.lan_port = copy.lan_port;
  req.keys = opened.handshake;
  req.manual_peers = engine_manual_peers(copy.manual_peers);
  req.engine = opened.handle;
  req.requests = requests;
  req.link = lan_engine_link_new(opened.handle, requests, std::move(peer_states), deps.clock);
  req.lan_flag = lan_flag;
  req.switch_time = switch_time;
  auto started = deps.lan->start(copy, std::move(req));
  if (!started) {
    log_line("error: lan mesh failed to start: " + started.error().to_string());
    engine_debug(deps.verbose, fmt::format("mesh: start failed, kind={}", engine_error_kind_word(started.error())));
    return nullptr;
  }
  std::shared_ptr<LanRuntime> lan = std::move(started).value();
  log_fmt("lan mesh active on port {}", lan->port());
  return lan;
}

// The settings copies that the capture, the notifications and the received-file saving read on
// other threads, as this start found them; the settings subscribers keep them current after.
void engine_live_settings_publish(EngineDeps& deps, EngineStatus& status, const settings::AppConfig& copy) {
  *deps.live.save_dir.lock() = settings::app_config_save_dir_or_default(copy, deps.folders);
  status.auto_save_received.store(copy.auto_save_received);
  deps.live.notifications.store(copy.notifications);
  deps.live.sensitive_mode.store(settings::running_sensitive_mode(copy));
  *deps.live.ignore_patterns.lock() = settings::ignore_patterns_compile_lenient(copy.ignore_patterns);
  status.sync_ok.store(true);
}

// The loop's values, each in the unit the loop counts in.
SyncLoopStart engine_loop_start(EngineDeps& deps, const settings::AppConfig& copy,
                                const std::shared_ptr<EngineHandle>& handle,
                                const std::shared_ptr<EngineStatus>& status,
                                const std::shared_ptr<SyncRequestQueue>& requests,
                                const std::shared_ptr<LanRuntime>& lan,
                                const std::shared_ptr<std::atomic<bool>>& lan_flag,
                                std::shared_ptr<kst::history::PeerStateDb> peer_states) {
  SyncLoopStart start;
  start.requests = requests;
  start.lan = lan;
  start.engine = handle;
  start.status = status;
  start.notifier = deps.notifier;
  start.recent_problem = deps.recent_problem;
  start.lan_flag = lan_flag;
  start.history_limit = copy.history_limit;
  start.media_budget_bytes = kst::sync::media_budget_bytes_for_loop(copy.media_budget_bytes);
  start.media_max_age_ms = kst::sync::days_to_ms(copy.media_max_age_days);
  start.text_retention_ms = kst::sync::days_to_ms(copy.text_retention_days);
  start.sensitive_ttl_ms = kst::sync::minutes_to_ms(copy.sensitive_ttl_minutes);
  start.prune_context = settings::lan_only_uses_default_root(copy, deps.folders);
  if (start.prune_context)
    start.prune_peers = prune_hold_notice(
        std::move(peer_states), [&settings = deps.settings] { return settings.copy(); }, deps.peer_evidence_ms);
  start.sync_pins = copy.sync_pins;
  start.merge_progressive_selections = copy.merge_progressive_selections;
  return start;
}

}  // namespace

void engine_poll_now(EngineStatus& status, std::uint64_t now_ms) {
  status.poll_now.store(true);
  status.next_poll_at_ms.store(now_ms);
  std::shared_ptr<platform::ChangeWake> wake = *status.loop_wake.lock();
  if (wake) wake->ring();
}

void engine_status_synced(EngineStatus& status, std::uint64_t now_ms) {
  const std::uint64_t before = status.last_sync_ms.exchange(now_ms);
  const bool was_ok = status.sync_ok.exchange(true);
  // Under ten seconds the line says "just now" whichever sync it was; older, it gave an age.
  constexpr std::uint64_t kJustNowMs = 9500;
  if (!was_ok || before == 0 || now_ms < before || now_ms - before >= kJustNowMs) status.changes->ring();
}

std::optional<std::string> dev_passphrase_take(bool allowed) {
  const std::string name(kDevPassphraseVar);
  const char* raw = std::getenv(name.c_str());
  std::optional<std::string> out;
  if (raw && allowed && *raw && utf8::valid(raw)) out = std::string(raw);
  if (raw) {
    secure_wipe(const_cast<char*>(raw), std::char_traits<char>::length(raw));
    unsetenv(name.c_str());
  }
  return out;
}

std::optional<std::filesystem::path> clip_store_dir(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return std::nullopt;
  return *data / "clip-store";
}

SyncEngineHost::SyncEngineHost(EngineDeps deps, std::optional<std::string> dev_passphrase)
    : deps_(std::move(deps)), dev_passphrase_(std::move(dev_passphrase)) {
  deps_.backend.stop = stop_;
  running_changes_.pass_on_to(status_->changes);
  if (deps_.threads) follow_threads_ = std::make_unique<service::ThreadBin>(*deps_.threads);
}

SyncEngineHost::~SyncEngineHost() {
  stop_->request_stop();
  closing_.store(true);
  if (follow_threads_) follow_threads_->close_and_join();
  stop_sync_engine();
  if (dev_passphrase_) secure_wipe(*dev_passphrase_);
}

bool SyncEngineHost::running() {
  auto l = deps_.requests.lock();
  return !l.was_poisoned() && *l != nullptr;
}

std::shared_ptr<EngineHandle> SyncEngineHost::engine() {
  auto l = engine_.lock();
  return l.was_poisoned() ? nullptr : *l;
}

std::shared_ptr<LanRuntime> SyncEngineHost::lan_runtime() {
  auto l = lan_.lock();
  return l.was_poisoned() ? nullptr : *l;
}

Result<bool> SyncEngineHost::start_sync_engine() {
  std::lock_guard starting(start_lock_);
  if (running()) return true;
  // Every step reads this one copy, so a setting changed meanwhile waits for the next start.
  const settings::AppConfig copy = deps_.settings.copy();
  KST_TRY(std::optional<crypto::VaultKeyring> keys, engine_start_keys(deps_, dev_passphrase_, copy));
  if (!keys) return false;
  KST_TRY(EngineOpened opened, engine_state_open(deps_, copy, std::move(*keys)));
  auto requests = std::make_shared<SyncRequestQueue>();
  auto lan_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<kst::history::PeerStateDb> peer_states = engine_peer_states_open(deps_, copy);
  if (peer_states) peer_states->saves().pass_on_to(peer_vectors_saved_);
  std::shared_ptr<LanRuntime> lan =
      engine_lan_start(deps_, copy, opened, requests, lan_flag, switch_time_, peer_states);
  if (lan) {
    *lan_.lock() = lan;
    lan->pass_peer_changes_to(status_->changes);
  }
  engine_live_settings_publish(deps_, *status_, copy);
  *engine_.lock() = opened.handle;

  // The loop runs on its own thread; the request slot is filled last, so nothing posts to a
  // loop that never started.
  SyncLoopStart loop_start =
      engine_loop_start(deps_, copy, opened.handle, status_, requests, lan, lan_flag, std::move(peer_states));
  loop_start.key_rotated = [this](std::uint64_t epoch, std::uint64_t change_ms) {
    follow_rotated_key(epoch, change_ms);
  };
  loop_start.offer_found_after_ms = follow_change_ms_.exchange(0);
  auto thread = deps_.loop.spawn(std::move(loop_start));
  if (!thread) {
    *engine_.lock() = nullptr;
    if (lan) {
      lan->shutdown();
      *lan_.lock() = nullptr;
    }
    return Error("failed to spawn thread").context(thread.error().to_string());
  }
  *thread_.lock() = std::move(thread).value();
  *deps_.requests.lock() = requests;
  running_changes_.ring();
  return true;
}

void SyncEngineHost::stop_sync_engine() {
  std::shared_ptr<settings::SyncRequestSink> sender;
  {
    auto l = deps_.requests.lock();
    sender = std::exchange(*l, nullptr);
  }
  if (sender) running_changes_.ring();
  if (sender) sender->post(settings::ShutdownRequest{});
  std::unique_ptr<platform::ThreadHandle> thread;
  {
    auto l = thread_.lock();
    thread = std::move(*l);
  }
  if (thread) thread->join();
  std::shared_ptr<LanRuntime> lan;
  {
    auto l = lan_.lock();
    lan = std::exchange(*l, nullptr);
  }
  if (lan) lan->shutdown();
  *engine_.lock() = nullptr;
}

void SyncEngineHost::shutdown() {
  // The stop joins the loop, after which nothing asks for a restart; one already under way ends
  // before the second stop.
  stop_->request_stop();
  stop_sync_engine();
  if (!follow_threads_) return;
  closing_.store(true);
  follow_threads_->join_all();
  closing_.store(false);
  stop_sync_engine();
}

void SyncEngineHost::follow_rotated_key(std::uint64_t epoch, std::uint64_t clipboard_change_ms) {
  // Once for each epoch: a device that was itself removed cannot adopt the new key, and its
  // restart would otherwise come back with every poll.
  if (!follow_threads_ || epoch <= followed_epoch_.load()) return;
  followed_epoch_.store(epoch);
  // Not on the loop's own thread: the stop joins it.
  const Status started = follow_threads_->start("engine-rekey-follow", [this, epoch, clipboard_change_ms] {
    if (closing_.load() || !running()) return;
    log_line("sync: the vault was rekeyed on another device (key epoch " + std::to_string(epoch) +
             "); starting the sync engine again to take up the new key");
    stop_sync_engine();
    if (closing_.load()) return;
    follow_change_ms_.store(std::max<std::uint64_t>(clipboard_change_ms, 1));
    auto again = start_sync_engine();
    follow_change_ms_.store(0);
    if (!again) log_line("error: sync engine start after a rekey elsewhere: " + again.error().to_string());
  });
  if (!started)
    log_line("warn: could not follow a rekey elsewhere until the next start: " + started.error().to_string());
}

Result<crypto::Key32> sync_engine_session_key(SyncEngineHost& host) {
  if (!host.running()) return Error("no sync session");
  auto handle = host.engine();
  if (!handle) return Error("no sync session");
  std::unique_lock l(handle->lock, std::try_to_lock);
  if (!l.owns_lock()) return Error("sync engine busy (a folder read is in progress); will retry");
  return handle->engine.keys.current;
}

}  // namespace kst::desktop::sync
