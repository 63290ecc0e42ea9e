#pragma once
// What the diagnostics feature reads of the running program: the LAN mesh and its peers, the
// per-device sync health from the engine's clips and the peers' saved vectors, the technical
// record (settings, engine status, key storage, LAN, transport), the log, the previous crash and
// the clipboard for "Copy diagnostics".

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cached_answer.hpp"
#include "core/base/clock.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/diagnostics/diagnostics_service.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/keyguard/keyguard.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/vault_self_heal.hpp"
#include "platform/clipboard.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::app {

// The credential-store probe (one write, read and delete) as the health check and the diagnostics
// ask for it several times a minute: a result younger than 10 s is answered again.
class KeychainProbeCache {
 public:
  KeychainProbeCache(std::function<platform::CredentialStore&()> credentials, const Clock& clock)
      : credentials_(std::move(credentials)), clock_(clock) {}
  keyguard::KeychainProbe probe();

 private:
  std::function<platform::CredentialStore&()> credentials_;
  const Clock& clock_;
  CachedAnswer<std::int64_t, keyguard::KeychainProbe> cached_;
};

struct DiagnosticsSourceEnv {
  std::shared_ptr<AppState> state;
  std::weak_ptr<sync::SyncEngineHost> host;
  std::shared_ptr<KeychainProbeCache> keychain;
  keyguard::Keyguard* keyguard = nullptr;    // none: key storage reads as unknown
  platform::Clipboard* clipboard = nullptr;  // none: nothing can be copied
  std::optional<std::filesystem::path> log_dir;
  std::atomic<bool>* verbose = nullptr;
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  vault::SelfHealState* heal = nullptr;               // none: the vault and heal keys read as never checked
  platform::CredentialStore* credentials = nullptr;   // none: no file-send key can be read
  const keyguard::DeviceKeys* device_keys = nullptr;  // none: the identity reads as never made again
};

// The names of the peers the peer book remembers (none without one).
std::vector<std::string> remembered_peer_names(const platform::KnownFolders& folders);

class ProgramDiagnosticsSource final : public diagnostics::DiagnosticsSource {
 public:
  explicit ProgramDiagnosticsSource(DiagnosticsSourceEnv env) : env_(std::move(env)) {}
  // The verbose-logging flag, once the shell's host that holds it exists.
  void set_verbose(std::atomic<bool>* verbose) { env_.verbose = verbose; }
  std::optional<diagnostics::LanView> lan() override;
  std::optional<mesh::PeerSyncSummary> device_health() override;
  diagnostics::DiagnosticsSnapshot snapshot() override;
  std::string log_tail(std::size_t max_bytes) override;
  std::vector<std::string> peer_names() override;
  std::optional<std::filesystem::path> home() override;
  std::optional<diagnostics::PreviousCrash> previous_crash() override;
  Status clipboard_put(std::string_view text) override;
  std::vector<diagnostics::RecentLogEntry> recent_problems() override;

 private:
  DiagnosticsSourceEnv env_;
};

}  // namespace kst::desktop::app
