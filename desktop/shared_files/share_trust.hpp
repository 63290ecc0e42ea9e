#pragma once
// Who may reach this device's share, and the group key the sharing messages are sealed with, held
// in memory. Both come from this device's copy of the last good vault file (without a copy, the
// trusted devices come from the settings) and are built again only when that copy is rewritten or
// the settings change, never for each request: every LAN or relayed request, every multicast DNS
// answer and every block of a served file asks, before anything is authenticated.
//
// A rekey rewrites the copy, so the group key follows the vault key: it is unwrapped from this
// device's own entry of the new copy. A copy that does not open for this device keeps the key
// there was.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/crypto/key.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shared_files/peer_routes.hpp"

namespace kst::desktop::shared_files {

struct ShareTrustSources {
  std::shared_ptr<settings::SettingsStore> settings;
  // Changes whenever the vault copy is rewritten (cheap: no read of the file); none: no copy.
  std::function<std::optional<std::string>()> vault_mark;
  // The copy itself, read and checked only when its mark changed.
  std::function<std::optional<kst::vault::VaultFileV3>()> vault_backup;
};

struct ShareTrustView {
  TrustedKeys trusted;
  crypto::Key32 group_key;
};

class ShareTrust {
 public:
  ShareTrust(ShareTrustSources sources, const crypto::Key32& device_secret, const crypto::Key32& group_key,
             std::string own_key);

  // The table and key as the vault copy and settings are now.
  std::shared_ptr<const ShareTrustView> current();

 private:
  ShareTrustSources sources_;
  crypto::Key32 device_secret_;
  std::string own_key_;
  std::mutex m_;
  bool built_ = false;
  std::optional<std::string> mark_;
  std::shared_ptr<const settings::AppConfig> settings_seen_;
  std::shared_ptr<const ShareTrustView> view_;
};

}  // namespace kst::desktop::shared_files
