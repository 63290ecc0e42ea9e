#pragma once
// What the internet file engine needs around it in tests: pins in memory and a device linked to
// the stand-in account server with a real file-send key pair.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/account/api_client.hpp"
#include "core/quic/internet_engine.hpp"
#include "tests/support/account_server.hpp"

namespace kst::test {

class MemoryPinnedKeys final : public quic::PinnedKeys {
 public:
  Result<std::optional<std::string>> get(const std::string& device_id) override;
  Status put(const std::string& device_id, const std::string& key_b64) override;
  std::map<std::string, std::string> all() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::string> keys_;
};

// One account's device on the stand-in server: its token, id, file-send secret and engine context.
struct LinkedTestDevice {
  std::string email;
  std::string device_id;
  std::string token;
  crypto::Key32 secret;
  std::unique_ptr<account::FilesendServer> server;
  MemoryPinnedKeys pins;

  quic::EngineContext context();
  account::ApiClient api() const { return api_; }
  account::ApiClient api_;
};

// Nothing when the account cannot be made or linked.
std::unique_ptr<LinkedTestDevice> link_test_device(const AccountServer& srv, const std::string& email);

}  // namespace kst::test
