/*
 * Keeps one immutable view of the trusted keys and the group key, and puts a new one in its place
 * when the vault mark or the settings snapshot differs from the last build. Callers may go on
 * reading an older view meanwhile.
 */
#include "desktop/shared_files/share_trust.hpp"

#include "core/shared_files/share_keys.hpp"
#include "core/vault/key_wrap.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::shared_files {

ShareTrust::ShareTrust(ShareTrustSources sources, const crypto::Key32& device_secret, const crypto::Key32& group_key,
                       std::string own_key)
    : sources_(std::move(sources)),
      device_secret_(device_secret),
      own_key_(std::move(own_key)),
      view_(std::make_shared<const ShareTrustView>(ShareTrustView{{}, group_key})) {}

std::shared_ptr<const ShareTrustView> ShareTrust::current() {
  std::shared_ptr<const settings::AppConfig> now =
      sources_.settings ? sources_.settings->snapshot() : std::shared_ptr<const settings::AppConfig>();
  // Taken before the copy is read: a rewrite in between leaves the older mark stored, so the next
  // call builds again.
  std::optional<std::string> mark = sources_.vault_mark ? sources_.vault_mark() : std::nullopt;
  const std::lock_guard lock(m_);
  // Snapshots are compared by pointer; holding the last one keeps its address from being reused by
  // another.
  if (built_ && mark == mark_ && now == settings_seen_) return view_;
  std::optional<kst::vault::VaultFileV3> backup;
  if (mark && sources_.vault_backup) backup = sources_.vault_backup();
  const std::vector<settings::ConfigTrustedDevice> none;
  ShareTrustView next{trusted_device_keys(backup, now ? now->trusted_devices : none, own_key_), view_->group_key};
  if (backup) {
    auto key =
        kst::vault::vault_unwrap_key_for_device(*backup, device_secret_, kst::vault::device_public_key(device_secret_));
    if (key.ok()) next.group_key = ::kst::shared_files::shared_group_key(crypto::key_view(key.value()));
  }
  view_ = std::make_shared<const ShareTrustView>(std::move(next));
  mark_ = std::move(mark);
  settings_seen_ = std::move(now);
  built_ = true;
  return view_;
}

}  // namespace kst::desktop::shared_files
