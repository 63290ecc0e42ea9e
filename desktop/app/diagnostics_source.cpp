/*
 * Gathers the facts for the diagnostics and the support report from the settings, key storage,
 * vault state, history database, LAN runtime and sync engine. Nearly every source may be absent,
 * and the field then keeps its default or gets a word such as "unavailable", so one missing part
 * does not stop the snapshot. The snapshot first works out the device health and then joins it
 * with the LAN peer list by device id. Engine data is read under the engine's lock, which is tried
 * and not waited for.
 */
#include "desktop/app/diagnostics_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/format/sync_method.hpp"
#include "core/history/peer_state.hpp"
#include "core/history/pending_deletes.hpp"
#include "core/json/enum_word.hpp"
#include "core/store/version_vector.hpp"
#include "core/vault/vault_backup.hpp"
#include "desktop/account/account_keyring.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/diagnostics/device_health.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "desktop/peerbook/peer_book.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::app {

namespace {

// Length in milliseconds of the window in which keychain probes share one cache key.
constexpr std::int64_t kProbeKeptMs = 10'000;

// A clock before the epoch gives 0; a plain cast would turn -1 into a huge unsigned time.
std::uint64_t clamp_ms(std::int64_t ms) { return ms > 0 ? static_cast<std::uint64_t>(ms) : 0; }

// The weakness rank of a key-storage kind: 0 is the weakest.
int key_storage_rank(keyguard::KeyStorage s) {
  switch (s) {
    case keyguard::KeyStorage::kSoftwareOnly:
      return 0;
    case keyguard::KeyStorage::kUnknown:
      return 1;
    case keyguard::KeyStorage::kUnrecognised:
      return 2;
    case keyguard::KeyStorage::kHardwareUnavailable:
      return 3;
    case keyguard::KeyStorage::kHardwareBound:
      return 4;
    // Ranked strongest so that a secret that is not stored cannot decide the overall verdict while
    // another one is.
    case keyguard::KeyStorage::kNotSaved:
      return 5;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a rank.
  return 5;
}

// Adds one row per secret and lets the weakest of them speak for all. Without a keyguard the three
// secrets count as unknown, and the detail says "unavailable".
void fill_key_protection(diagnostics::DiagnosticsSnapshot& d, keyguard::Keyguard* guard) {
  struct Secret {
    std::string_view label;
    std::string_view entry;
  };
  constexpr Secret kSecrets[] = {{"Vault key", keyguard::kVaultKeyEntry},
                                 {"Sync passphrase", keyguard::kVaultPassphraseEntry},
                                 {"Device identity", keyguard::kVaultDeviceKeyEntry}};
  std::optional<keyguard::KeyStorageStatus> weakest;
  for (const auto& s : kSecrets) {
    const keyguard::KeyStorageStatus st = guard ? guard->keyguard_entry_status(platform::kCredentialService, s.entry)
                                                : keyguard::KeyStorageStatus{keyguard::KeyStorage::kUnknown, {}};
    d.key_protection_rows.push_back(fmt::format("{}: {}", s.label, keyguard::key_storage_text(st)));
    // The strict comparison keeps the first of equals: with ranks 4, 0, 0 the sync passphrase sets
    // the verdict, not the device identity.
    if (!weakest || key_storage_rank(st.status) < key_storage_rank(weakest->status)) weakest = st;
  }
  // These two rows are fixed text and take no part in the verdict.
  d.key_protection_rows.push_back("WebDAV password: software only (by design)");
  d.key_protection_rows.push_back("File-send identity: software only (by design)");
  // kSecrets is not empty, so `weakest` holds a value here.
  d.key_protection = std::string(keyguard::key_storage_text(*weakest));
  // Follows the weakest entry alone: one software-only secret makes this false even when the other
  // two are hardware bound.
  d.key_protection_hardware = weakest->status == keyguard::KeyStorage::kHardwareBound ||
                              weakest->status == keyguard::KeyStorage::kHardwareUnavailable;
  if (guard) {
    const auto& hw = guard->hardware().hardware_key_state();
    d.key_protection_detail = hw.available ? "TPM 2.0 available" : "no hardware key: " + hw.reason;
  } else {
    d.key_protection_detail = "unavailable";
  }
}

// Joins one peer of the LAN list with its health row, if there is one. Identity, addresses and
// reach come from the LAN list; the waiting count comes from the health summary.
mesh::PeerStatusRow peer_row(const commands::PeerView& p, const std::optional<mesh::PeerSyncSummary>& health) {
  mesh::PeerStatusRow r;
  r.device_id = p.device_id;
  r.name = p.name;
  r.online = p.online;
  r.trusted = p.trusted;
  // A word the enum does not know becomes kNever, so an unreadable state is not shown as
  // confirmed.
  r.identity_confirmed =
      json::enum_from_word<mesh::IdentityConfirmed>(p.identity_confirmed).value_or(mesh::IdentityConfirmed::kNever);
  r.addresses = p.addresses;
  // The two reach enums are separate types matched by their spelled words. A word known to one
  // side alone ends as kUnknown, so renaming one must be done in both.
  r.reach = json::enum_from_word<mesh::Reach>(json::enum_word(p.reach)).value_or(mesh::Reach::kUnknown);
  const mesh::PeerPresence* h = nullptr;
  if (health) {
    // `rows` is searched before `gone`, so a device found in both is described by its entry in
    // `rows`.
    for (const auto* list : {&health->rows, &health->gone}) {
      const auto it =
          std::find_if(list->begin(), list->end(), [&](const auto& x) { return x.device_id == p.device_id; });
      if (it != list->end()) {
        h = &*it;
        break;
      }
    }
  }
  // Without a known vector the count keeps its default, and `vector_known` tells the reader that
  // it was not measured.
  if (h && h->vector_known) r.waiting = h->waiting;
  // The health row's time wins when it has one; otherwise the LAN list's time is used, which may
  // be absent too.
  r.last_seen_secs = h && h->last_seen_secs ? h->last_seen_secs : p.last_seen_secs;
  r.vector_known = h && h->vector_known;
  return r;
}

// The clips of this device each saved vector still lacks, younger than the age limit.
std::map<std::string, std::uint64_t> clips_waiting_by_peer(const kst::sync::SyncEngine& e,
                                                           const kst::history::PeerStateMap& saved, std::uint64_t now) {
  std::map<std::string, std::uint64_t> out;
  // Starts each saved peer at 0, so a peer that lacks nothing still has an entry and differs from
  // one without a saved vector.
  for (const auto& [id, seen] : saved) out[id] = 0;
  for (const auto& [name, facts] : e.header_index) {
    // Clips from other devices and deleted names are left out. The caller must hold the engine's
    // lock, because the index and the deleted names belong to the running engine.
    if (facts.device_id != e.device_id || e.deleted_names.contains(name)) continue;
    const std::optional<store::ClipOrigin> origin = store::ClipOrigin{facts.device_id, facts.seq};
    for (const auto& [id, seen] : saved)
      if (store::clip_wanted_by_peer(name, facts.created_at, origin, e.deleted_names, seen.vv, now,
                                     store::kClipMaxAgeMs))
        ++out[id];
  }
  return out;
}

// The first 14 characters of this device's file-send key fingerprint, or "unavailable".
std::string filesend_key_prefix(platform::CredentialStore* credentials) {
  // No store, a failed read and a missing key all give the same word. A key that is found leaves
  // this function only as the start of its fingerprint.
  if (!credentials) return "unavailable";
  auto key = account::filesend_device_key_read(credentials);
  if (!key.ok() || !*key) return "unavailable";
  return account::device_fingerprint_from_secret(**key).substr(0, 14);
}

// What the last vault check found and when the self-heal may run again; "never" and zeros before
// the first check.
void fill_vault_health(diagnostics::DiagnosticsSnapshot& d, vault::SelfHealState* heal, std::uint64_t now) {
  d.last_heal_result = "never";
  if (!heal) return;
  // A poisoned or empty summary leaves the vault fields at their defaults. The summary and the
  // outcome have separate locks, taken one after the other.
  if (auto l = heal->summary.lock(); !l.was_poisoned() && *l) {
    d.vault_version = (*l)->v;
    d.key_epoch = (*l)->key_epoch;
    d.trusted_device_count = (*l)->devices;
    d.this_device_listed = (*l)->this_device_listed;
    d.proof_present = (*l)->has_key_history;
  }
  if (auto l = heal->last_outcome.lock(); !l.was_poisoned() && !l->empty()) d.last_heal_result = *l;
  d.last_heal_at = heal->last_attempt_ms.load();
  const std::uint64_t next = heal->next_allowed_ms.load();
  // Whole seconds, rounded down: next 12,500 and now 10,000 give 2. The comparison comes first
  // because the unsigned difference would wrap once the time has passed.
  d.next_heal_allowed_in_s = next > now ? (next - now) / 1000 : 0;
}

void fill_vault_backup(diagnostics::DiagnosticsSnapshot& d, const platform::KnownFolders& folders) {
  auto dir = settings::config_dir(folders);
  if (!dir.ok()) return;
  const auto backup = kst::vault::vault_backup_load(dir.value());
  if (!backup) return;
  d.vault_backup_present = true;
  // The size is capped before the cast, since a larger count would be cut to its low 32 bits.
  d.vault_backup_devices = static_cast<std::uint32_t>(
      std::min<std::size_t>(backup->trusted_devices.size(), std::numeric_limits<std::uint32_t>::max()));
}

// The newest 50 transfers, newest first: "<updated> <direction> <status> via <transport>".
std::vector<std::string> send_log_lines(const std::vector<transfers::FilesendTransfer>& list) {
  std::vector<std::string> out;
  // The list runs oldest first, so it is walked from its end.
  for (auto it = list.rbegin(); it != list.rend() && out.size() < 50; ++it)
    out.push_back(fmt::format("{} {} {} via {}", it->updated_at, it->direction, it->status,
                              it->transport.empty() ? std::string("?") : it->transport));
  return out;
}

// The deletions peers have not confirmed yet, most first; none without the ledger (none is made).
std::vector<mesh::DeviceCount> pending_delete_counts(const platform::KnownFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return {};
  std::error_code ec;
  if (!std::filesystem::exists(*data / "history.db", ec)) return {};
  auto ledger = kst::history::open_pending_deletes_ledger(*data / "history.db");
  if (!ledger.ok()) return {};
  std::vector<mesh::DeviceCount> out;
  for (auto& c : kst::history::pending_deletes_counts(**ledger)) out.push_back({std::move(c.peer), c.count});
  // Equal counts are ordered by device id, which makes the order repeatable: b 3, a 3, c 5 becomes
  // c, a, b.
  std::sort(out.begin(), out.end(), [](const mesh::DeviceCount& a, const mesh::DeviceCount& b) {
    return a.count != b.count ? a.count > b.count : a.device_id < b.device_id;
  });
  return out;
}

}  // namespace

keyguard::KeychainProbe KeychainProbeCache::probe() {
  // The key is the number of the clock's 10-second window, not the age of the last probe: 12,000
  // and 19,999 ms both give 1, while 20,000 ms gives 2.
  return cached_.get(clock_.wall_ms() / kProbeKeptMs, [this] { return keyguard::keychain_probe(credentials_()); });
}

std::optional<diagnostics::LanView> ProgramDiagnosticsSource::lan() {
  auto host = env_.host.lock();
  auto runtime = host ? host->lan_runtime() : nullptr;
  if (!runtime) return std::nullopt;
  return diagnostics::LanView{runtime->port(), runtime->peer_status_list()};
}

// Collects the inputs for the health rows. Nothing is returned when the host is not running, has
// no engine, or the engine is busy; the snapshot then shows peers from the LAN list alone.
std::optional<mesh::PeerSyncSummary> ProgramDiagnosticsSource::device_health() {
  auto host = env_.host.lock();
  if (!host || !host->running()) return std::nullopt;
  auto engine = host->engine();
  if (!engine) return std::nullopt;
  diagnostics::DeviceHealthInputs in;
  in.now_ms = clamp_ms(env_.clock->wall_ms());
  // Stays empty when the file is missing or cannot be opened or loaded, and the rows are then
  // built without saved vectors. The database is read before the engine's lock is tried, so disk
  // work does not hold up the sync loop.
  kst::history::PeerStateMap saved;
  if (auto data = env_.folders->data_dir()) {
    std::error_code ec;
    if (std::filesystem::exists(*data / "history.db", ec))
      if (auto db = kst::history::open_peer_state_table(*data / "history.db"); db.ok())
        if (auto all = kst::history::peer_state_load_all(**db)) saved = std::move(*all);
  }
  {
    // The sync loop may hold the engine for a long poll: the answer is "busy" then, never a wait.
    std::unique_lock l(engine->lock, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    // The lock ends with this block; the mesh, settings and peer book are read after it without
    // holding the engine.
    in.waiting = clips_waiting_by_peer(engine->engine, saved, in.now_ms);
  }
  for (const auto& [id, seen] : saved) in.saved_seen_ms[id] = seen.seen_ms;
  if (auto runtime = host->lan_runtime()) in.mesh = runtime->peer_status_list();
  const auto config = env_.state->settings->snapshot();
  // This device may stand in its own trusted list and must not appear as a peer of itself.
  for (const auto& d : config->trusted_devices)
    if (d.id != config->device_id) in.trusted.emplace_back(d.id, d.name);
  // `book` is a copy, so the slot's lock is already released when the book's own snapshot runs.
  if (auto book = *env_.state->lan.peer_book.lock())
    for (const auto& [id, ms] : book->snapshot()) in.book_ms[id] = ms;
  return diagnostics::device_health_rows(in);
}

diagnostics::DiagnosticsSnapshot ProgramDiagnosticsSource::snapshot() {
  diagnostics::DiagnosticsSnapshot d;
  // One settings snapshot serves the fields below, so a change made meanwhile cannot mix old and
  // new values. The health rows take their own.
  const auto config = env_.state->settings->snapshot();
  if (env_.keychain) {
    const auto probe = env_.keychain->probe();
    d.keychain_ok = probe.ok;
    d.keychain_detail = probe.detail;
  } else {
    d.keychain_detail = "unavailable";
  }
  fill_key_protection(d, env_.keyguard);
  d.account_linked = config->account.has_value();
  if (config->account) d.account_email = config->account->email;
  d.key_drift = d.account_linked ? "unknown (no server check)" : "not linked";
  d.filesend_key_prefix = filesend_key_prefix(env_.credentials);
  d.device_id = config->device_id;
  fill_vault_health(d, env_.heal, clamp_ms(env_.clock->wall_ms()));
  fill_vault_backup(d, *env_.folders);
  d.pending_deletes = pending_delete_counts(*env_.folders);
  std::function<std::vector<transfers::FilesendTransfer>()> transfers;
  // The function is copied under the lock and called after its release, so building the list
  // cannot block or deadlock against this slot.
  if (auto l = env_.state->filesend.transfer_list.lock(); !l.was_poisoned()) transfers = *l;
  if (transfers) d.send_log = send_log_lines(transfers());
  d.device_identity_created_at = config->device_identity_created_at;
  d.device_identity_regenerated = env_.device_keys && env_.device_keys->identity_reminted();
  d.clipboard_backend = "native";
  d.clipboard_backend_detail = "The system clipboard.";
  d.clipboard_capture_available = env_.clipboard && env_.clipboard->available();
  d.sensitive_detection = "native";
  d.lan_enabled = config->lan_enabled;

  // Worked out once for the whole peer list. It reads the LAN peers in a call of its own, so a
  // peer below may have no health row.
  const auto health = device_health();
  auto host = env_.host.lock();
  if (auto runtime = host ? host->lan_runtime() : nullptr) {
    // Nearby devices find this one, and it them, only through the multicast DNS responder; without
    // it the port still takes devices that connect by address.
    const bool discovery = runtime->discovery_available();
    d.lan_advertising = discovery ? fmt::format("yes ({})", runtime->port())
                                  : fmt::format("no (port {} takes connections by address)", runtime->port());
    d.lan_browsing = discovery;
    const auto peers = runtime->peer_status_list();
    std::optional<std::uint64_t> newest;
    for (const auto& p : peers) {
      // A peer counts as connected only when it is online, trusted and confirmed with the word
      // "yes".
      if (p.online && p.trusted && p.identity_confirmed == "yes") ++d.peers_connected;
      // The fewest seconds since last seen wins: ages 40, none, 5 and 9 pick the third peer. Peers
      // without a time are passed over, and the first of equals stays.
      if (p.last_seen_secs && (!newest || *p.last_seen_secs < *newest)) {
        newest = p.last_seen_secs;
        d.last_lan_peer = p.name;
      }
      d.peers.push_back(peer_row(p, health));
    }
  } else {
    d.lan_advertising = "no";
  }
  // A WebDAV address in force hides a sync folder that is set as well.
  if (const auto dav = settings::webdav_url_in_force(*config); !dav.empty())
    d.sync_root = "webdav: " + std::string(dav);
  else if (config->sync_root)
    d.sync_root = config->sync_root->string();
  const auto method = format::sync_method_in_force(config->sync_mode, config->webdav_url);
  // When no method can be worked out, the stored mode word is shown as it is.
  d.sync_backend = method ? std::string(format::sync_method_word(*method)) : config->sync_mode;
  if (host) {
    const auto status = host->status();
    // The status values are read one by one while syncing may go on, so they need not come from
    // the same cycle.
    d.last_sync_ms = status->last_sync_ms.load();
    d.sync_ok = status->sync_ok.load();
    d.last_error = *status->last_error.read();
  }
  d.transport = "LAN (no peer-to-peer radio in this build)";
  d.p2p_state = "not available";
  d.verbose_logging = env_.verbose && env_.verbose->load();
  // The path is built from the folder without looking whether the log exists.
  d.log_path = env_.log_dir ? (*env_.log_dir / kLogFileName).string() : std::string();
  return d;
}

std::string ProgramDiagnosticsSource::log_tail(std::size_t max_bytes) {
  return log_tail_for_report(env_.log_dir, max_bytes);
}

// LAN names come first, then the remembered ones. A device in both lists appears twice, so callers
// must accept duplicates.
std::vector<std::string> ProgramDiagnosticsSource::peer_names() {
  std::vector<std::string> out;
  if (auto l = lan())
    for (const auto& p : l->peers) out.push_back(p.name);
  // The remembered peers too: a device away today still has its name in older log lines.
  if (!env_.folders) return out;
  const auto remembered = remembered_peer_names(*env_.folders);
  out.insert(out.end(), remembered.begin(), remembered.end());
  return out;
}

// No settings folder, no book path and an unreadable book all give an empty list, not an error.
std::vector<std::string> remembered_peer_names(const platform::KnownFolders& folders) {
  std::vector<std::string> out;
  auto dir = settings::config_dir(folders);
  if (!dir.ok()) return out;
  if (auto file = peerbook::peer_book_path(dir.value()))
    if (auto book = peerbook::peer_book_read(*file))
      for (const auto& [id, record] : book->peers) out.push_back(record.name);
  return out;
}

std::optional<std::filesystem::path> ProgramDiagnosticsSource::home() { return env_.folders->home_dir(); }

std::optional<diagnostics::PreviousCrash> ProgramDiagnosticsSource::previous_crash() {
  const auto crash = shell_slot_read(env_.state->runtime->crash);
  // The slot is read and not taken, so a later report can list the same crash again.
  if (!crash) return std::nullopt;
  return diagnostics::PreviousCrash{crash->at_ms, crash->message, crash->backtrace, crash->version};
}

std::vector<diagnostics::RecentLogEntry> ProgramDiagnosticsSource::recent_problems() {
  return env_.state->runtime->recent_errors->entries();
}

Status ProgramDiagnosticsSource::clipboard_put(std::string_view text) {
  // A missing clipboard is an error here, unlike in the snapshot, because the caller asked for an
  // action and must learn that it did not happen.
  if (!env_.clipboard) return Error("no clipboard");
  return general::clipboard_write_own_text(*env_.clipboard, env_.state->runtime->own_copy_text, text);
}

}  // namespace kst::desktop::app
