/*
 * Serves the four share-link commands. Each one takes the account's current credentials when it
 * needs the server and builds a client for that call. The address of a link made here is kept
 * twice: in made_ for this run, and in store_ under the vault key for later runs. share_file fills
 * both, share_revoke clears both, known_url asks made_ first, and share_list joins the server's
 * rows with the store. Only the account and the clock are required; the key, the store, the
 * clipboard write and the counters may be absent. start() must succeed before any command runs.
 */
#include "desktop/sharelinks/sharelinks_service.hpp"

#include "core/account/share_usage_endpoints.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/sharelinks/share_link_upload.hpp"

namespace kst::desktop::sharelinks {

namespace sf = ::kst::shared_files;

namespace {

struct ShareFileArgs {
  std::string path;
  // Goes to the server as it came; the expiry shown to the page is the one the server answers
  // with.
  std::uint64_t expires_in = 0;
  std::optional<std::uint32_t> max_downloads;
};
json::RecordSpec kst_record(const ShareFileArgs*) {
  return json::record("ShareFileArgs", json::field("path", &ShareFileArgs::path),
                      json::field("expiresIn", &ShareFileArgs::expires_in),
                      json::field("maxDownloads", &ShareFileArgs::max_downloads));
}

struct LinkIdArgs {
  std::string link_id;
};
json::RecordSpec kst_record(const LinkIdArgs*) {
  return json::record("LinkIdArgs", json::field("linkId", &LinkIdArgs::link_id));
}

}  // namespace

Status ShareLinksService::start(service::ServiceContext& context) {
  clock_ = context.clock;
  // Checked first, as the store below and every upload dereference the clock.
  if (clock_ == nullptr) return Error("share links need the clock");
  // Holds the context by reference, so the context must outlive this service's last log line.
  log_ = [&context](std::string_view line) { context.log_line(line); };
  KST_TRY(account_, context.need<account::AccountService>("sharelinks", "account"));
  // Unlike the account above, missing vault keys do not fail the start; keys_ stays null and
  // vault_key() then gives none.
  if (auto keys = context.need<keyguard::VaultKeys>("sharelinks", "vault_keys"); keys.ok()) keys_ = *keys;
  own_copy_ = context.own_copy;
  reliability_ = context.reliability;
  // Without a folder for it the links still work, without their local names and addresses.
  if (context.folders != nullptr)
    if (auto data = context.folders->data_dir()) {
      std::error_code ec;
      std::filesystem::create_directories(*data / "filesend_state", ec);
      if (!ec) store_ = std::make_unique<sf::ShareLinkStore>(*data / "filesend_state" / "share_links.enc", *clock_);
    }
  return ok_status();
}

std::optional<crypto::Key32> ShareLinksService::vault_key() const {
  // Asked anew for each use and never stored here, so a key that becomes available after the start
  // is picked up by the next command.
  return keys_ ? keys_->cached_vault_key() : std::nullopt;
}

commands::CmdResult<ShareLinkCreated> ShareLinksService::share_file(const std::string& path, std::uint64_t expires_in,
                                                                    std::optional<std::uint32_t> max_downloads) {
  auto credentials = account_->runtime()->credentials();
  if (!credentials.ok()) return commands::command_error_internal("command", credentials.error().message());
  const auto client = account_->runtime()->client(credentials->api_base);
  // Runs without made_m_ held: an upload can take long, with its retry waits, and must not block a
  // copy or a revoke of another link.
  auto uploaded = share_link_upload(client, credentials->token, path, share_link_site_base(credentials->api_base),
                                    expires_in, max_downloads, *clock_, parts_.pause, reliability_.get());
  if (!uploaded.ok()) return commands::command_error("share_file", uploaded.error());
  const std::string filename = share_link_file_name(path);
  {
    // made_ is filled before the store is tried, so the new link can be copied in this run even
    // with no vault key or a failed write.
    const std::lock_guard lock(made_m_);
    made_[uploaded->link_id] = uploaded->url;
  }
  // A link that cannot be recorded still works; it lists without its name and address.
  if (store_)
    if (auto key = vault_key()) {
      // A clock set before 1970 would give a negative time, and -1 cast to unsigned becomes
      // 18446744073709551615; the max turns it into 0.
      sf::ShareLinkRecord record{uploaded->link_id, filename,
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_->wall_ms())),
                                 uploaded->expires_at, uploaded->url};
      auto added = store_->add(crypto::key_view(*key), std::move(record));
      // Two different outcomes: an error means this link was not recorded, while set_aside comes
      // with a successful add and tells where the unreadable old file went.
      if (!added.ok())
        log_("warn: share: the link could not be recorded in share_links.enc: " + added.error().to_string());
      else if (added->set_aside)
        log_("warn: share: share_links.enc could not be opened; it was kept as " + added->set_aside->string());
    }
  log_("share: created link " + uploaded->link_id + " (expires " + std::to_string(uploaded->expires_at) + ")");
  return ShareLinkCreated{uploaded->url, uploaded->link_id, uploaded->expires_at, filename};
}

commands::CmdResult<std::vector<ShareLinkEntry>> ShareLinksService::share_list() {
  // The page asks at load: a device without an account has made no links, which is no failure.
  if (!account_->runtime()->status().linked) return std::vector<ShareLinkEntry>();
  auto credentials = account_->runtime()->credentials();
  if (!credentials.ok()) return commands::command_error_internal("command", credentials.error().message());
  auto rows = kst::account::api_share_list(account_->runtime()->client(credentials->api_base), credentials->token);
  if (!rows.ok()) return commands::command_error("share_list", rows.error());
  // Stays empty when there is no store, no key or no readable file; the list then still succeeds,
  // only without names and addresses. made_ is not asked here.
  std::map<std::string, sf::ShareLinkRecord> local;
  if (store_)
    if (auto key = vault_key())
      if (auto loaded = store_->load(crypto::key_view(*key)); loaded.ok())
        for (auto& r : loaded->links) local.insert_or_assign(r.link_id, r);
  std::vector<ShareLinkEntry> out;
  // The server's rows decide what is listed and in which order. A local record without a row is
  // not shown, and a row without a record keeps its filename and url empty.
  for (const auto& row : *rows) {
    ShareLinkEntry e{row.id, row.status, row.created_at, row.expires_at, row.downloads, row.max_downloads, {}, {}};
    if (const auto it = local.find(row.id); it != local.end()) {
      e.filename = it->second.filename;
      e.url = it->second.url;
    }
    out.push_back(std::move(e));
  }
  return out;
}

commands::CmdStatus ShareLinksService::share_revoke(const std::string& link_id) {
  auto credentials = account_->runtime()->credentials();
  if (!credentials.ok()) return commands::command_error_internal("command", credentials.error().message());
  auto revoked =
      kst::account::api_share_revoke(account_->runtime()->client(credentials->api_base), credentials->token, link_id);
  // On a failure the local copies stay, so a link that may still be live can still be copied.
  if (!revoked.ok()) return commands::command_error("share_revoke", revoked.error());
  {
    const std::lock_guard lock(made_m_);
    made_.erase(link_id);
  }
  // The link is already revoked on the server, so a record that cannot be removed does not fail
  // the command.
  if (store_)
    if (auto key = vault_key()) (void)store_->remove(crypto::key_view(*key), link_id);
  log_("share: revoked link " + link_id);
  return commands::cmd_ok();
}

std::optional<std::string> ShareLinksService::known_url(const std::string& link_id) {
  {
    // The lock covers only the map lookup and is released before the store is read from disk.
    const std::lock_guard lock(made_m_);
    if (const auto it = made_.find(link_id); it != made_.end()) return it->second;
  }
  if (!store_) return std::nullopt;
  auto key = vault_key();
  if (!key) return std::nullopt;
  auto loaded = store_->load(crypto::key_view(*key));
  if (!loaded.ok()) return std::nullopt;
  for (const auto& r : loaded->links)
    if (r.link_id == link_id) return r.url;
  // An unknown id gives none, as do a missing store, a missing key and a failed load above;
  // copy_share_link answers all four with the same message.
  return std::nullopt;
}

commands::CmdStatus ShareLinksService::copy_share_link(const std::string& link_id) {
  constexpr std::string_view kContext = "copy_share_link";
  const auto url = known_url(link_id);
  if (!url) return commands::command_error_internal(kContext, "This link was made on another device.");
  // Tested before the call because calling an empty std::function throws.
  if (!own_copy_)
    return commands::command_error_internal(kContext, "could not write to the system clipboard: no clipboard");
  if (auto st = own_copy_(*url); !st)
    return commands::command_error_internal(kContext,
                                            "could not write to the system clipboard: " + st.error().to_string());
  return commands::cmd_ok();
}

std::vector<commands::CommandEntry> ShareLinksService::commands() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  // The handlers keep this plain pointer, so the command table must not be used after the service
  // is gone.
  ShareLinksService* s = this;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<ShareFileArgs>("share_file", kAsync, [s](const ShareFileArgs& a) {
    return s->share_file(a.path, a.expires_in, a.max_downloads);
  }));
  t.push_back(
      command_entry<CommandNoArgs>("share_list", kAsync, [s](const CommandNoArgs&) { return s->share_list(); }));
  t.push_back(command_entry<LinkIdArgs>("share_revoke", kAsync,
                                        [s](const LinkIdArgs& a) { return s->share_revoke(a.link_id); }));
  t.push_back(command_entry<LinkIdArgs>("copy_share_link", kAsync,
                                        [s](const LinkIdArgs& a) { return s->copy_share_link(a.link_id); }));
  return t;
}

}  // namespace kst::desktop::sharelinks
