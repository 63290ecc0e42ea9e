#pragma once
// Real WebDAV servers on 127.0.0.1 for one test, each a direct child with its own folder, config and
// port, stopped by its pid: Apache mod_dav (plain, or TLS with a self-signed certificate that only
// the test trusts, or with LOCK and UNLOCK turned off), lighttpd mod_webdav, and rclone's WebDAV server. Every server
// serves the folder `data_root()` under the URL path "/dav" with Basic auth.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/listen_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

enum class DavServerKind { kApache, kApacheTls, kApacheNoLocks, kLighttpd, kRclone };

class DavServer {
 public:
  // nullptr, with the reason in `why`, when the server is not installed or does not come up.
  // `apache_extra` is added to an Apache server's configuration as it stands (rules of a test's
  // own: a name the server refuses...); the other servers take none.
  static std::unique_ptr<DavServer> start(DavServerKind kind, std::string* why, const std::string& apache_extra = {});
  ~DavServer();

  // "http(s)://127.0.0.1:PORT/dav" (no trailing slash).
  std::string dav_url() const;
  std::string user() const { return "kst-user"; }
  std::string password() const { return "kst-secret-pw-4711"; }
  // The folder that "/dav/" maps to: tests place and inspect files there directly.
  std::filesystem::path data_root() const { return data_root_; }
  // The server's own folder, for files its configuration names.
  std::filesystem::path config_dir() const { return dir_.path(); }
  // The certificate to trust (TLS only; empty otherwise).
  std::string ca_file() const { return ca_file_; }
  // Whether the server refuses a PUT with `If-None-Match: *` over an existing file (412).
  bool honours_if_none_match() const { return kind_ != DavServerKind::kRclone; }
  // Whether the server grants WebDAV locks (the Apache without them answers LOCK with 405).
  bool grants_locks() const { return kind_ != DavServerKind::kApacheNoLocks; }
  int port() const { return port_; }

 private:
  DavServer() = default;
  DavServerKind kind_ = DavServerKind::kApache;
  TempDir dir_;
  std::filesystem::path data_root_;
  std::string ca_file_;
  PortReservation port_hold_;
  int port_ = 0;
  std::optional<ChildProcess> child_;
};

}  // namespace kst::test
