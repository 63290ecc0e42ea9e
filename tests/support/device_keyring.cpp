#include "tests/support/device_keyring.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/vault/key_wrap.hpp"
#include "tests/support/prepared_device.hpp"

namespace kst::test {

std::optional<std::string> with_device_keys(
    const std::string& bus, const std::filesystem::path& probe,
    const std::function<std::optional<std::string>(platform::CredentialStore&, desktop::keyguard::DeviceKeys&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    auto store = platform::make_secret_service_credential_store();
    SoftwareDeviceKeys device(*store, probe);
    const auto out = body(*store, device.keys());
    if (out && ::write(fds[1], out->data(), out->size()) != static_cast<ssize_t>(out->size())) ::_exit(2);
    ::_exit(out ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

std::optional<vault::PublicKey> mint_device_identity(const std::string& bus, const std::filesystem::path& probe) {
  auto pub = with_device_keys(bus, probe, [](platform::CredentialStore&, desktop::keyguard::DeviceKeys& keys) {
    auto secret = keys.load_vault_device_key();
    if (!secret.ok()) return std::optional<std::string>();
    const auto p = vault::device_public_key(*secret);
    return std::optional<std::string>(std::string(p.begin(), p.end()));
  });
  if (!pub || pub->size() != vault::PublicKey{}.size()) return std::nullopt;
  vault::PublicKey p{};
  std::copy(pub->begin(), pub->end(), p.begin());
  return p;
}

}  // namespace kst::test
