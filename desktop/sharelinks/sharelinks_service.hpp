#pragma once
// Internet share links as one of the program's services: make a link from a file (`share_file`),
// list the account's links with the names and addresses this device keeps for the ones it made
// (`share_list`), revoke one (`share_revoke`), and copy a link made here through the program's own
// clipboard write (`copy_share_link`), which the clip history knows as the program's own and does
// not keep: the address carries the link's key.
//
// The links made here are kept in share_links.enc (core/shared_files), sealed under the cached
// vault key (the vault keys' service); without the key the commands still work, without names and
// addresses. The copy goes through the service context's own-copy write.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/reliability.hpp"
#include "core/crypto/key.hpp"
#include "core/shared_files/share_links_store.hpp"
#include "core/storage/http_client.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/keyguard/vault_keys_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/sharelinks/share_link_payloads.hpp"
#include "desktop/sharelinks/share_link_upload.hpp"

namespace kst::desktop::sharelinks {

// What a test sets; the program takes the defaults.
struct ShareLinksServiceParts {
  // The wait between two tries of a chunk put.
  RelayPause pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

class ShareLinksService final : public service::Service {
 public:
  explicit ShareLinksService(ShareLinksServiceParts parts = {}) : parts_(std::move(parts)) {}
  std::string_view name() const override { return "sharelinks"; }
  // Without the vault keys (tests of other parts) it starts, and keeps no names and addresses.
  std::vector<std::string_view> needs() const override { return {"account", "vault_keys"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  commands::CmdResult<ShareLinkCreated> share_file(const std::string& path, std::uint64_t expires_in,
                                                   std::optional<std::uint32_t> max_downloads);
  commands::CmdResult<std::vector<ShareLinkEntry>> share_list();
  commands::CmdStatus share_revoke(const std::string& link_id);
  commands::CmdStatus copy_share_link(const std::string& link_id);

 private:
  std::optional<std::string> known_url(const std::string& link_id);
  std::optional<crypto::Key32> vault_key() const;

  ShareLinksServiceParts parts_;
  account::AccountService* account_ = nullptr;
  keyguard::VaultKeys* keys_ = nullptr;
  std::function<Status(std::string_view text)> own_copy_;
  const Clock* clock_ = nullptr;
  std::shared_ptr<ReliabilityCounters> reliability_;  // none: the upload's chunks are not counted
  std::function<void(std::string_view)> log_;
  std::unique_ptr<::kst::shared_files::ShareLinkStore> store_;  // none without a data folder
  std::mutex made_m_;
  std::map<std::string, std::string> made_;  // link id -> url, the links made in this run
};

}  // namespace kst::desktop::sharelinks
