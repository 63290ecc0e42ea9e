#pragma once
// A real Apache WebDAV server holding the "kst" collections, reached through a FlakyProxy: the
// misbehaving server of the tests of how the program copes with one.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/flaky_proxy.hpp"
#include "tests/support/webdav_servers.hpp"

namespace kst::test {

struct ProxiedDav {
  std::unique_ptr<DavServer> server;  // null when Apache is not there: the test skips
  std::unique_ptr<FlakyProxy> proxy;  // null when the collections or the proxy failed: the test fails
  // "http://127.0.0.1:PORT/dav" + `path`, through the proxy.
  std::string url(std::string_view path = "/kst") const;
  std::filesystem::path clips() const { return server->data_root() / "kst" / "clips"; }
};

// `why` says what is missing or failed.
ProxiedDav proxied_dav_start(std::string* why);

}  // namespace kst::test
