#pragma once
// A static HTTPS server on 127.0.0.1 for tests: Python's file server behind TLS with a
// self-signed certificate for IP 127.0.0.1 that only the test trusts (`ca_file`).

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

// Writes a self-signed certificate for IP 127.0.0.1 and its key; false when openssl is missing or fails.
// `also_ip`, when given, is named in the certificate beside 127.0.0.1.
bool loopback_certificate_make(const std::filesystem::path& cert, const std::filesystem::path& key,
                               const std::string& also_ip = "");

class HttpsServer {
 public:
  // Serves the files under `root()`. Nothing when openssl or python3 is missing or the server does
  // not come up within 20 s.
  static std::optional<HttpsServer> start();
  HttpsServer(HttpsServer&&) = default;
  HttpsServer& operator=(HttpsServer&&) = default;
  ~HttpsServer() = default;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& ca_file() const { return cert_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  HttpsServer() = default;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path root_, cert_;
  int port_ = 0;
  ChildProcess process_;
};

}  // namespace kst::test
