#include "desktop/sync/backend_builders.hpp"

#include "core/base/secret.hpp"
#include "core/format/sync_method.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::sync {

namespace {

enum class BuildDepth { kPlain, kPrepared };

Result<std::string> builder_webdav_password(platform::CredentialStore& store) {
  auto entry = store.open_entry(platform::kCredentialService, keyguard::kWebdavPasswordEntry);
  if (!entry) return std::move(entry).error().context("open webdav keychain entry");
  auto text = entry.value()->get();
  if (!text) return std::move(text).error().context("webdav password missing from keychain");
  if (!text.value()) return Error("no entry in the credential store").context("webdav password missing from keychain");
  return std::move(*text.value());
}

Result<BackendPtr> builder_folder(const settings::AppConfig& config, BuildDepth depth, format::SyncMethod method) {
  if (!config.sync_root) return Error("no sync folder configured");
  if (depth == BuildDepth::kPlain)
    return BackendPtr(
        std::make_shared<storage::FolderBackend>(kst::vault::sync_folder_paths(*config.sync_root), method));
  auto folder = kst::vault::sync_folder_open(*config.sync_root);
  if (!folder) return std::move(folder).error();
  return BackendPtr(std::make_shared<storage::FolderBackend>(std::move(folder).value(), method));
}

Result<BackendPtr> builder_webdav(const settings::AppConfig& config, const BackendContext& ctx, BuildDepth depth,
                                  const std::string* pending_password) {
  auto password = pending_password ? Result<std::string>(*pending_password) : builder_webdav_password(ctx.credentials);
  if (!password) return std::move(password).error();
  std::string pw = std::move(password).value();
  if (depth == BuildDepth::kPlain) {
    auto client = storage::webdav_client_new(config.webdav_url, config.webdav_user, pw, ctx.http);
    secure_wipe(pw);
    client.stop = ctx.stop;
    return BackendPtr(std::make_shared<storage::WebdavBackend>(std::move(client)));
  }
  auto client = storage::webdav_ensure_collections(config.webdav_url, config.webdav_user, pw, ctx.http);
  secure_wipe(pw);
  if (!client) return std::move(client).error();
  client->stop = ctx.stop;
  return BackendPtr(std::make_shared<storage::WebdavBackend>(std::move(client).value()));
}

// A local-network device keeps its clips in a folder of its own, which it reaches as any folder.
Result<BackendPtr> builder_build(const settings::AppConfig& config, const BackendContext& ctx, BuildDepth depth,
                                 const std::string* pending_password) {
  KST_TRY(const format::SyncMethod method, format::sync_method_in_force(config.sync_mode, config.webdav_url));
  switch (method) {
    case format::SyncMethod::kFolder:
    case format::SyncMethod::kLanOnly:
      return builder_folder(config, depth, method);
    case format::SyncMethod::kWebdav:
      return builder_webdav(config, ctx, depth, pending_password);
  }
  return Error("unknown sync method");
}

}  // namespace

Result<BackendPtr> sync_backend_from_config(const settings::AppConfig& config, const BackendContext& ctx) {
  return builder_build(config, ctx, BuildDepth::kPlain, nullptr);
}

Result<BackendPtr> sync_backend_from_config_prepared(const settings::AppConfig& config, const BackendContext& ctx) {
  return builder_build(config, ctx, BuildDepth::kPrepared, nullptr);
}

Result<BackendPtr> sync_backend_from_config_prepared(const settings::AppConfig& config, const BackendContext& ctx,
                                                     const std::string& pending_password) {
  return builder_build(config, ctx, BuildDepth::kPrepared, &pending_password);
}

Result<std::optional<std::string>> webdav_password_read(platform::CredentialStore& store) {
  return keyguard::keychain_read_entry(store, platform::kCredentialService, keyguard::kWebdavPasswordEntry);
}

Status webdav_password_write(platform::CredentialStore& store, std::string_view password) {
  Status last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    last =
        keyguard::keychain_write_entry(store, platform::kCredentialService, keyguard::kWebdavPasswordEntry, password);
    if (!last) continue;
    auto back = webdav_password_read(store);
    const bool same = back.ok() && back.value() && *back.value() == password;
    if (back.ok() && back.value()) secure_wipe(*back.value());
    if (same) return {};
    last = Error("the credential store did not keep the WebDAV password");
  }
  return last;
}

}  // namespace kst::desktop::sync
