#pragma once
// The one way the desktop turns the settings into the sync location: a folder or a WebDAV server,
// with the WebDAV password from the credential store ("kestralon" / "webdav-password"). The
// prepared form also makes the location's folders exist; the plain form touches nothing. Settings
// naming an unknown sync method build nothing ("unknown sync method '<word>'").

#include <memory>
#include <string_view>

#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "core/storage/http_client.hpp"
#include "core/storage/sync_backend.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "platform/credential_store.hpp"

namespace kst::desktop::sync {

struct BackendContext {
  platform::CredentialStore& credentials;
  storage::HttpOptions http;  // deadlines and extra trust anchors of WebDAV requests
  // The owner's stop, which ends a WebDAV create's wait for a locked name; none: no stop.
  std::shared_ptr<const StopToken> stop;
};

using BackendPtr = std::shared_ptr<storage::SyncBackend>;

Result<BackendPtr> sync_backend_from_config(const settings::AppConfig& config, const BackendContext& ctx);
Result<BackendPtr> sync_backend_from_config_prepared(const settings::AppConfig& config, const BackendContext& ctx);
// The same with a WebDAV password that is not stored yet (a switch tries the new server before it
// commits anything).
Result<BackendPtr> sync_backend_from_config_prepared(const settings::AppConfig& config, const BackendContext& ctx,
                                                     const std::string& pending_password);

// The stored WebDAV password: nullopt when there is none.
Result<std::optional<std::string>> webdav_password_read(platform::CredentialStore& store);
// Writes the password and reads it back; one rewrite is tried before failing.
Status webdav_password_write(platform::CredentialStore& store, std::string_view password);

}  // namespace kst::desktop::sync
