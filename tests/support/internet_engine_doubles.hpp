#pragma once
// What the internet file engine needs around it in tests: pins in memory, a download folder that
// publishes without replacing, and a device linked to the stand-in account server with a real
// file-send key pair.

#include <filesystem>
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

// A temporary file in `folder`, published under the manifest's name or "name (2).ext" and so on.
class FolderDownloadSink final : public quic::DownloadSink {
 public:
  explicit FolderDownloadSink(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FolderDownloadSink() override;
  Status open(const filesend::Manifest& manifest) override;
  Status append(ByteView plaintext) override;
  Result<std::filesystem::path> publish(const filesend::Manifest& manifest) override;
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path temp_;
  int fd_ = -1;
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
