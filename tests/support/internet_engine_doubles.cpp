#include "tests/support/internet_engine_doubles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/account/account_endpoints.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/identity.hpp"
#include "core/format/fd_write.hpp"

namespace kst::test {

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

std::map<std::string, std::string> MemoryPinnedKeys::all() const {
  std::lock_guard g(m_);
  return keys_;
}

FolderDownloadSink::~FolderDownloadSink() {
  if (fd_ >= 0) ::close(fd_);
}

Status FolderDownloadSink::open(const filesend::Manifest&) {
  temp_ = folder_ / (".kestralon-" + std::to_string(::getpid()) + ".part");
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) return core_error(CoreError::from_errno(errno));
  return {};
}

Status FolderDownloadSink::append(ByteView plaintext) {
  if (fd_ < 0) return core_error(CoreError::api("on_chunk before on_manifest"));
  if (!format::fd_write_all(fd_, as_text(plaintext))) return core_error(CoreError::from_errno(errno));
  return {};
}

Result<std::filesystem::path> FolderDownloadSink::publish(const filesend::Manifest& manifest) {
  ::close(fd_);
  fd_ = -1;
  const std::filesystem::path name(manifest.filename);
  for (int n = 1;; ++n) {
    const std::filesystem::path to =
        folder_ / (n == 1 ? name
                          : std::filesystem::path(name.stem().string() + " (" + std::to_string(n) + ")" +
                                                  name.extension().string()));
    // A hard link never replaces an existing name.
    if (::link(temp_.c_str(), to.c_str()) == 0) {
      ::unlink(temp_.c_str());
      return to;
    }
    if (errno != EEXIST) return core_error(CoreError::from_errno(errno));
  }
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
  return c;
}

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
