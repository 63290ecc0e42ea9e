#include "desktop/account/account_runtime.hpp"

#include <algorithm>

#include "core/account/account_endpoints.hpp"
#include "core/account/share_usage_endpoints.hpp"
#include "core/base/encoding.hpp"
#include "core/filesend/identity.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::account {

namespace api = ::kst::account;

std::string account_builtin_base(const settings::AppConfig& config, std::string_view build_base) {
  return config.account_server.empty() ? std::string(build_base) : config.account_server;
}

std::string account_api_base(const settings::AppConfig& config, std::string_view build_base) {
  if (config.account && !config.account->api_base.empty()) return api::api_base_trim(config.account->api_base);
  return account_builtin_base(config, build_base);
}

void AccountRuntime::log(std::string_view line) const {
  if (parts_.log) parts_.log(line);
}

void AccountRuntime::emit_status() const {
  if (parts_.emit) parts_.emit(kStatusEvent, "null");
}

std::string AccountRuntime::builtin_base() const {
  return account_builtin_base(*parts_.settings->snapshot(), parts_.build_base);
}

api::ApiClient AccountRuntime::client(std::string_view base) const { return api::api_client_new(base, parts_.http); }

void AccountRuntime::load_credentials() {
  if (!parts_.settings->snapshot()->account) return;
  auto key = filesend_device_key_read(parts_.keyring);
  auto token = filesend_device_token_read(parts_.keyring);
  if (!key.ok() || !*key || !token.ok() || !*token) {
    log("error: file-send account linked but keychain credentials are missing or unreadable");
    return;
  }
  credentials_set(std::make_unique<DeviceCredentials>(std::move(**token), **key));
}

void AccountRuntime::credentials_set(std::unique_ptr<DeviceCredentials> next) {
  std::lock_guard g(credentials_lock_);
  credentials_ = std::move(next);
  if (parts_.credentials_changed) parts_.credentials_changed(credentials_.get());
}

Result<AccountCredentials> AccountRuntime::credentials() const {
  AccountCredentials out;
  {
    const auto config = parts_.settings->snapshot();
    if (!config->account) {
      if (account_builtin_base(*config, parts_.build_base).empty()) return Error(std::string(kNoServerSentence));
      return Error("no Kestralon account is linked");
    }
    out.api_base = account_api_base(*config, parts_.build_base);
    if (out.api_base.empty()) return Error(std::string(kNoServerSentence));
  }
  std::lock_guard g(credentials_lock_);
  if (!credentials_) return Error("no device token; relink the account");
  out.token = credentials_->token;
  return out;
}

Result<DeviceKey> AccountRuntime::device_key() const {
  std::lock_guard g(credentials_lock_);
  if (!credentials_) return Error("no device key; relink the account");
  return credentials_->key;
}

AccountStatus AccountRuntime::status_of(const settings::AppConfig& config) const {
  AccountStatus s;
  s.server_configured = !account_api_base(config, parts_.build_base).empty();
  if (config.account) {
    s.linked = true;
    s.email = config.account->email;
    s.device_id = config.account->device_id;
  }
  auto key = filesend_device_key_read(parts_.keyring);
  if (key.ok() && *key) s.fingerprint = device_fingerprint_from_secret(**key);
  return s;
}

AccountStatus AccountRuntime::status() const {
  AccountStatus s = status_of(*parts_.settings->snapshot());
  std::lock_guard g(pending_lock_);
  if (pending_) {
    s.pending = true;
    s.pending_email = pending_->email;
  }
  return s;
}

void AccountRuntime::cancel_pending() {
  std::lock_guard g(pending_lock_);
  pending_.reset();
}

void AccountRuntime::forget_credentials() {
  cancel_pending();
  credentials_set(nullptr);
}

std::optional<std::string> AccountRuntime::pending_email() const {
  std::lock_guard g(pending_lock_);
  if (!pending_) return std::nullopt;
  return pending_->email;
}

void AccountRuntime::pending_clear(std::uint64_t generation) {
  std::lock_guard g(pending_lock_);
  if (pending_ && generation_ == generation) pending_.reset();
}

bool AccountRuntime::pending_is(std::uint64_t generation, bool* verified_now) {
  std::lock_guard g(pending_lock_);
  if (!pending_ || generation_ != generation) return false;
  if (verified_now) *verified_now = pending_->verified->exchange(false);
  return true;
}

Result<AccountStatus> AccountRuntime::link_device(std::string_view code) {
  KST_TRY(auto stored, filesend_device_key_read(parts_.keyring));
  DeviceKey key;
  if (stored) {
    key = *stored;
  } else {
    auto fresh = ::kst::filesend::x25519_secret_generate();
    if (!fresh.ok()) return std::move(fresh).error().context("generate device key");
    key = *fresh;
    std::string text = base64_encode(key.view());
    auto written = filesend_entry_write(parts_.keyring, kDeviceKeyEntry, text, "store file-send key");
    secure_wipe(text);
    KST_TRY_STATUS(written);
  }
  const auto before = parts_.settings->snapshot();
  const std::string base = account_api_base(*before, parts_.build_base);
  const std::string name = settings::device_display_name(*before);
  std::optional<AccountCredentials> previous;
  {
    std::lock_guard g(credentials_lock_);
    if (credentials_) previous = AccountCredentials{base, credentials_->token};
  }
  const api::ApiClient c = client(base);
  auto claimed = api::api_link_claim(c, settings::trim_unicode_space(code), name, kLinkPlatform,
                                     x25519_public_b64_from_secret(key));
  if (!claimed.ok()) return std::move(claimed).error().context("claim link code");
  api::LinkedDevice linked = std::move(claimed).value();
  KST_TRY_STATUS(filesend_entry_write(parts_.keyring, kDeviceTokenEntry, linked.device_token, "store device token"));
  credentials_set(std::make_unique<DeviceCredentials>(linked.device_token, key));
  secure_wipe(linked.device_token);
  auto saved = parts_.settings->change([&](settings::AppConfig& config) {
    config.account = settings::AccountLink{linked.email, linked.device_id, base};
  });
  if (!saved.ok()) return std::move(saved).error().context("save config");
  AccountStatus status = status_of(*parts_.settings->snapshot());
  if (previous) {
    // The old registration's token is revoked so that no stale device stays linked.
    auto retired = api::api_device_unlink(client(previous->api_base), previous->token);
    if (!retired.ok())
      log("account link: retiring previous device registration failed (stale row left behind): " +
          retired.error().to_string());
  }
  return status;
}

Result<AccountStatus> AccountRuntime::link_after_login(std::string_view session_token) {
  auto started = api::api_link_start(client(builtin_base()), session_token);
  if (!started.ok()) return std::move(started).error().context("start device link");
  return link_device(started->code);
}

commands::CmdResult<AccountStatus> AccountRuntime::account_link(const std::string& code) {
  if (account_api_base(*parts_.settings->snapshot(), parts_.build_base).empty())
    return commands::command_error_from_message(kNoServerSentence);
  auto linked = link_device(code);
  if (!linked.ok()) return commands::command_error_internal("account_link", linked.error().to_string());
  return std::move(linked).value();
}

commands::CmdStatus AccountRuntime::account_unlink() {
  std::optional<std::string> token;
  {
    std::lock_guard g(credentials_lock_);
    if (credentials_) token = credentials_->token;
  }
  if (token) {
    const std::string base = account_api_base(*parts_.settings->snapshot(), parts_.build_base);
    (void)api::api_device_unlink(client(base), *token);
    secure_wipe(*token);
  }
  filesend_credentials_delete(parts_.keyring);
  credentials_set(nullptr);
  auto saved = parts_.settings->change([](settings::AppConfig& config) { config.account.reset(); });
  if (!saved.ok()) return commands::command_error("account_unlink", saved.error());
  return commands::cmd_ok();
}

commands::CmdResult<::kst::filesend::Usage> AccountRuntime::filesend_usage() {
  auto creds = credentials();
  if (!creds.ok()) return commands::command_error_from_message(creds.error().message());
  auto usage = api::api_usage(client(creds->api_base), creds->token);
  if (!usage.ok()) return commands::command_error("filesend_usage", usage.error());
  return std::move(usage).value();
}

commands::CmdResult<std::vector<OwnDeviceDto>> AccountRuntime::own_devices() {
  auto creds = credentials();
  if (!creds.ok()) return commands::command_error_from_message(creds.error().message());
  auto listed = api::api_devices(client(creds->api_base), creds->token);
  if (!listed.ok()) return commands::command_error("filesend_own_devices", listed.error());
  std::vector<OwnDeviceDto> devices;
  devices.reserve(listed->size());
  for (auto& d : *listed)
    devices.push_back({std::move(d.id), std::move(d.name), std::move(d.platform), d.last_seen_at, d.revoked});
  const auto config = parts_.settings->snapshot();
  const std::string self = config->account ? config->account->device_id : std::string();
  const std::int64_t ms = parts_.clock->wall_ms();
  return own_devices_list(std::move(devices), self, static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0) / 1000));
}

}  // namespace kst::desktop::account
