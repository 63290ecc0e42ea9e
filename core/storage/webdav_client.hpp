#pragma once
// The WebDAV variant of the sync location: the remote layout under a base URL, HTTP Basic
// authorisation, one request per operation (listings are one PROPFIND, Depth 1). Success is a 2xx
// answer (207 for PROPFIND), apart from the few statuses each operation names; a redirect is a
// failure, never followed. Credentials travel only over https, or over http to this computer; the
// URL itself may carry none. Failures are `Io` errors (webdav_errors) whose kind says what went
// wrong and whose text begins "webdav: ", naming the method, the URL and the status or transport
// failure, never a credential.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/base/secret.hpp"
#include "core/base/stop_token.hpp"
#include "core/storage/http_client.hpp"
#include "core/storage/sync_backend.hpp"

namespace kst::storage {

struct WebdavClient {
  std::string base;                                  // the URL without its trailing "/"
  std::shared_ptr<const SecretBytes> authorization;  // "Basic " + base64(user ":" password)
  std::shared_ptr<HttpAgent> agent;                  // shared by copies: one connection pool
  std::string refusal;  // why this URL or these credentials may not be used; every request fails with it
  // Temporaries a failed write left on the server because their removal failed too: the next
  // write tries again (only these exact names, never another writer's).
  std::shared_ptr<Guarded<std::vector<std::string>>> leftovers;
  // The owner's stop: a create waiting for another creator's lock on its name ends at once as
  // Cancelled. None: the wait runs its course.
  std::shared_ptr<const StopToken> stop;
};

// Whether requests may go to `url`: http or https with a host, no user name or password inside it,
// no query or fragment, and, when credentials are sent, https or a loopback host. Fails with the
// `LanProtocol` text the requests would fail with.
Status webdav_url_check(std::string_view url, bool with_credentials);

// Builds the client; sends nothing. A URL that `webdav_url_check` refuses still makes a client,
// whose every request fails with that refusal before anything is sent.
WebdavClient webdav_client_new(std::string_view url, std::string_view user, std::string_view password,
                               HttpOptions options = {});
// MKCOL on the base, "clips" and "vv" in turn (405 counts as existing); 401 stops with
// "webdav: authentication failed".
Result<WebdavClient> webdav_ensure_collections(std::string_view url, std::string_view user, std::string_view password,
                                               HttpOptions options = {});

// The vault file: at most 1,000,000 bytes (cut there), nullopt on 404.
Result<std::optional<Bytes>> webdav_get_vault_json(const WebdavClient& c);
Status webdav_put_vault_json(const WebdavClient& c, ByteView bytes);
// Create-only; an existing file is `AlreadyExists`("vault.json").
Status webdav_put_vault_json_create(const WebdavClient& c, ByteView bytes);

Status webdav_put_device_file(const WebdavClient& c, std::string_view device_id, ByteView bytes);
Status webdav_overwrite_clip(const WebdavClient& c, std::string_view name, ByteView bytes);
Result<std::vector<DeviceFile>> webdav_read_device_files(const WebdavClient& c);
Result<Bytes> webdav_read(const WebdavClient& c, std::string_view name);
// A ranged GET; a server that ignores the range is cut off after `max_bytes`.
Result<Bytes> webdav_read_head(const WebdavClient& c, std::string_view name, std::size_t max_bytes);
Status webdav_put_clip_create(const WebdavClient& c, std::string_view name, ByteView bytes);
Result<std::vector<std::string>> webdav_list_entries(const WebdavClient& c);
Status webdav_delete(const WebdavClient& c, std::string_view name);

// Creates a file of that plain name beside vault.json, only where none exists.
Status webdav_put_beside_vault_create(const WebdavClient& c, std::string_view name, ByteView bytes);

class WebdavBackend final : public SyncBackend {
 public:
  explicit WebdavBackend(WebdavClient client) : client_(std::move(client)) {}
  const WebdavClient& client() const { return client_; }

  format::SyncMethod kind() const override { return format::SyncMethod::kWebdav; }

  Status put_device_file(std::string_view device_id, ByteView bytes) override {
    return webdav_put_device_file(client_, device_id, bytes);
  }
  Status overwrite_clip(std::string_view name, ByteView bytes) override {
    return webdav_overwrite_clip(client_, name, bytes);
  }
  Result<std::vector<DeviceFile>> read_device_files() override { return webdav_read_device_files(client_); }
  Result<Bytes> read(std::string_view name) override { return webdav_read(client_, name); }
  Result<Bytes> read_head(std::string_view name, std::size_t max_bytes) override {
    return webdav_read_head(client_, name, max_bytes);
  }
  Status put_clip(std::string_view name, ByteView bytes) override {
    return webdav_put_clip_create(client_, name, bytes);
  }
  Result<std::vector<std::string>> list_entries() override { return webdav_list_entries(client_); }
  Status delete_clip(std::string_view name) override { return webdav_delete(client_, name); }

  Result<std::optional<Bytes>> read_vault() const override { return webdav_get_vault_json(client_); }
  Status write_vault_create_only(ByteView bytes) override { return webdav_put_vault_json_create(client_, bytes); }
  Status write_vault_replace(ByteView bytes) override { return webdav_put_vault_json(client_, bytes); }
  Status keep_vault_copy(std::string_view name, ByteView bytes) override {
    return webdav_put_beside_vault_create(client_, name, bytes);
  }
  std::string vault_location_text() const override { return std::string(kVaultFileName); }

 private:
  WebdavClient client_;
};

}  // namespace kst::storage
