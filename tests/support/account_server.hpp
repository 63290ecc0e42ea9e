#pragma once
// The stand-in account server for tests (account_server.py): HTTPS on 127.0.0.1 with a certificate
// only the test trusts, the documented endpoints over accounts held in memory, and a log of every
// request so a test checks what the client sent byte for byte. Never shipped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;                                          // the exact bytes

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
};

class AccountServer {
 public:
  // The code every sign-up is verified with.
  static constexpr std::string_view kVerificationCode = "246810";

  // Nothing when python3 or openssl is missing or the server does not come up within 20 s.
  // Without `tls` it serves plain HTTP (for the real program, which trusts only the system's
  // certificates and allows plain HTTP to loopback).
  static std::optional<AccountServer> start(bool tls = true);
  // Also listening inside each of the network namespaces `netns` on every address and one port,
  // for programs that run there. With `tls` its certificate names `ip`, which `ns_base_url(ip)`
  // dials; plain HTTP (the real program) is dialled at the namespace's own loopback,
  // `ns_loopback_url()`.
  static std::optional<AccountServer> start_with_netns(const std::vector<std::string>& netns, bool tls,
                                                       const std::string& ip = "");
  std::string ns_base_url(const std::string& ip) const { return "https://" + ip + ":" + std::to_string(ns_port_); }
  std::string ns_loopback_url() const { return "http://127.0.0.1:" + std::to_string(ns_port_); }
  AccountServer(AccountServer&&) = default;
  AccountServer& operator=(AccountServer&&) = default;
  ~AccountServer() = default;

  std::string base_url() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }
  const std::filesystem::path& ca_file() const { return cert_; }

  // Every request so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  // The requests to one path.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests() const;

  // Answers every request to `path` with this until unscripted.
  void script(std::string_view path, int status, std::string_view body,
              std::optional<std::string> content_type = "application/json",
              const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  void unscript(std::string_view path) const;

  // An account made without the sign-up (verified unless told otherwise).
  void add_account(std::string_view email, std::string_view password, bool verified = true) const;
  // A contact request from one account to another, waiting for the other's answer.
  void add_request(std::string_view from, std::string_view to) const;
  // The address /poll reports to the device of `token`, in place of the one the request came from.
  void set_your_ip(std::string_view token, std::string_view ip) const;
  // A device link code for that account, as a sign-in and /link_start would give it.
  std::string link_code(std::string_view email) const;
  // A helper /helper_ticket names from now on: the recipient initiates, the sender responds.
  void set_helper(std::string_view host, std::uint16_t port, std::string_view ticket) const;

 private:
  AccountServer() = default;
  std::filesystem::path script_file(std::string_view path) const;
  // The answer's body; empty when the request failed.
  std::string stand_in_post(std::string_view path, const std::string& body) const;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path cert_, log_, scripts_;
  static std::optional<AccountServer> launch(bool tls, const std::vector<std::string>& netns, const std::string& ip);
  int port_ = 0;
  int ns_port_ = 0;
  bool tls_ = true;
  ChildProcess process_;
};

}  // namespace kst::test
