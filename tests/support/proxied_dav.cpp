/*
 * Starts Apache, makes the collections on its own port, and only then puts the proxy in front, so
 * set-up traffic bypasses the proxy; a failed step returns the parts made so far.
 */
#include "tests/support/proxied_dav.hpp"

#include "core/storage/webdav_client.hpp"

namespace kst::test {

std::string ProxiedDav::url(std::string_view path) const {
  // Reads the proxy's port, so it needs a non-null proxy.
  return "http://127.0.0.1:" + std::to_string(proxy->port()) + "/dav" + std::string(path);
}

ProxiedDav proxied_dav_start(std::string* why) {
  ProxiedDav dav;
  dav.server = DavServer::start(DavServerKind::kApache, why);
  if (!dav.server) return dav;
  auto made =
      storage::webdav_ensure_collections(dav.server->dav_url() + "/kst", dav.server->user(), dav.server->password());
  if (!made) {
    *why = "the kst collections: " + made.error().to_string();
    return dav;
  }
  dav.proxy = FlakyProxy::start(dav.server->port());
  if (!dav.proxy) *why = "no loopback port for the proxy";
  return dav;
}

}  // namespace kst::test
