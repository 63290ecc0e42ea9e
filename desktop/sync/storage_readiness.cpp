#include "desktop/sync/storage_readiness.hpp"

#include <system_error>

#include "core/sync/engine_values.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/settings/settings_folders.hpp"

namespace kst::desktop::sync {

std::optional<std::string> sync_folder_local_readiness(const settings::AppConfig& config,
                                                       const platform::KnownFolders& folders) {
  if (settings::lan_only_uses_default_root(config, folders)) return std::nullopt;
  if (kst::sync::effective_sync_mode(config.sync_mode, config.webdav_url) == "webdav") return std::nullopt;
  if (!config.sync_root) return std::nullopt;
  std::error_code ec;
  const auto vault = *config.sync_root / "vault.json";
  const auto st = std::filesystem::status(vault, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return std::string(commands::kStorageAttentionSentence);
  const auto size = std::filesystem::file_size(vault, ec);
  if (ec || size == 0) return std::string(commands::kStorageAttentionSentence);
  return std::nullopt;
}

Status check_shared_folder_ready(const settings::AppConfig& config, const BackendContext& ctx,
                                 const platform::KnownFolders& folders) {
  if (settings::lan_only_uses_default_root(config, folders)) return {};
  const Error not_ready{std::string(commands::kStorageAttentionSentence)};
  if (sync_folder_local_readiness(config, folders)) return not_ready;
  auto backend = sync_backend_from_config(config, ctx);
  if (!backend) return not_ready;
  auto probe = kst::vault::vault_probe(*backend.value());
  if (!probe) return not_ready;
  using K = kst::vault::VaultProbeResult::Kind;
  if (probe.value().kind == K::kValidV3 || probe.value().kind == K::kOtherVersion) return {};
  return not_ready;
}

}  // namespace kst::desktop::sync
