/*
 * Gives the internet file engine in-memory key pins and a device that has signed in and been
 * linked on the test account server. The context holds raw pointers into that device, so the
 * device must outlive the contexts made from it.
 */
#include "tests/support/internet_engine_doubles.hpp"

#include "core/account/account_endpoints.hpp"
#include "core/filesend/identity.hpp"

namespace kst::test {

// An unknown device is a successful result holding an empty optional, not an error.
Result<std::optional<std::string>> MemoryPinnedKeys::get(const std::string& device_id) {
  std::lock_guard g(m_);
  const auto it = keys_.find(device_id);
  return it == keys_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
}

Status MemoryPinnedKeys::put(const std::string& device_id, const std::string& key_b64) {
  std::lock_guard g(m_);
  keys_[device_id] = key_b64;
  return {};
}

// Returns a copy made under the lock, so a test can walk it while the engine keeps pinning.
std::map<std::string, std::string> MemoryPinnedKeys::all() const {
  std::lock_guard g(m_);
  return keys_;
}

quic::EngineContext LinkedTestDevice::context() {
  quic::EngineContext c;
  c.api = api_;
  c.device_token = token;
  c.server = server.get();
  c.own_email = email;
  c.own_device_id = device_id;
  c.own_secret = secret;
  c.pins = &pins;
  c.clock = &system_clock();
  return c;
}

// Each step feeds the next: the login token buys a link code, and claiming that code with the new
// key's public half yields the device id and token.
std::unique_ptr<LinkedTestDevice> link_test_device(const AccountServer& srv, const std::string& email) {
  storage::HttpOptions http;
  if (srv.base_url().starts_with("https:")) http.ca_file = srv.ca_file().string();
  auto d = std::make_unique<LinkedTestDevice>();
  d->api_ = account::api_client_new(srv.base_url(), http);
  srv.add_account(email, "Right-Pass-1");
  auto login = account::api_login(d->api_, email, "Right-Pass-1");
  if (!login.ok() || login->token.empty()) return nullptr;
  auto code = account::api_link_start(d->api_, login->token);
  if (!code.ok()) return nullptr;
  auto secret = filesend::x25519_secret_generate();
  if (!secret.ok()) return nullptr;
  d->secret = std::move(*secret);
  auto linked = account::api_link_claim(d->api_, code->code, "Desk", "linux",
                                        filesend::x25519_public_b64_from_secret(crypto::key_view(d->secret)));
  if (!linked.ok()) return nullptr;
  d->email = email;
  d->device_id = linked->device_id;
  d->token = linked->device_token;
  d->server = std::make_unique<account::FilesendServer>(account::api_client_new(srv.base_url(), http), d->token);
  return d;
}

}  // namespace kst::test
