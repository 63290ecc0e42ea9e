// The keyguard over a real Secret Service and a software TPM, as the program puts them together.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/encoding.hpp"
#include "desktop/keyguard/hardware_key.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "desktop/keyguard/keyguard.hpp"
#include "platform/credential_store.hpp"
#include "platform/hardware_key.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/swtpm_fixture.hpp"

namespace kst::desktop::keyguard {
namespace {

using namespace std::chrono_literals;
using kst::test::run_program;

// The parts as the program's start-up puts them together: the Secret Service, and the TPM behind
// `tcti` with its key blob in "<data>/keyguard".
struct SecretStorage {
  std::unique_ptr<platform::CredentialStore> store = platform::make_secret_service_credential_store();
  std::unique_ptr<HardwareKey> hardware;
  std::unique_ptr<Keyguard> keyguard;
};
SecretStorage secret_storage(const platform::KnownFolders& folders, std::string tcti) {
  SecretStorage s;
  const auto data = folders.data_dir();
  std::shared_ptr<platform::HardwareKeyPlatform> tpm =
      platform::make_tpm_hardware_key_platform({std::move(tcti), data ? *data / "keyguard" : std::filesystem::path()});
  s.hardware = std::make_unique<HardwareKey>(std::move(tpm), data);
  s.keyguard = std::make_unique<Keyguard>(*s.store, *s.hardware);
  return s;
}

TEST(KeyguardOnRealPeers, AWrittenSecretIsOnlyInTheTwinAndReadsBackAfterARestart) {
  std::string why;
  auto keyring = kst::test::SecretServiceFixture::start("test-pw", &why);
  if (!keyring) GTEST_SKIP() << "no Secret Service on this machine: " << why;
  auto tpm = kst::test::SwtpmFixture::start(&why);
  if (!tpm) GTEST_SKIP() << "no software TPM on this machine: " << why;
  keyring->use_in_this_process();
  auto folders = platform::make_memory_known_folders({.data = keyring->folder() / "data"});
  const std::string secret = base64_encode(Bytes(32, 0x42));

  {
    auto s = secret_storage(*folders, tpm->tcti());
    ASSERT_TRUE(s.hardware->hardware_key_state().available) << s.hardware->hardware_key_state().reason;
    ASSERT_TRUE(s.keyguard->keyguard_write_secret(kCredentialService, kVaultKeyEntry, secret).ok());
    EXPECT_EQ(key_storage_text(s.keyguard->keyguard_entry_status(kCredentialService, kVaultKeyEntry)),
              "TPM bound (Platform Crypto Provider)");
  }

  auto lookup = [&](const std::string& account) {
    return run_program({"secret-tool", "lookup", "service", "kestralon", "account", account}, keyring->env(), 20s);
  };
  EXPECT_NE(lookup("vault-key").exit_code, 0) << "no plain copy is left";
  auto twin = lookup("vault-key-hw");
  ASSERT_EQ(twin.exit_code, 0) << twin.err;
  auto frame = base64_decode(twin.out);
  ASSERT_TRUE(frame.ok()) << twin.out;
  ASSERT_EQ(frame->size(), 258u);
  EXPECT_EQ((*frame)[0], 0x01);
  EXPECT_EQ((*frame)[1], 0x02);

  // The next run finds the same key in the TPM and opens the twin.
  {
    auto s = secret_storage(*folders, tpm->tcti());
    EXPECT_EQ(s.keyguard->keyguard_read_secret(kCredentialService, kVaultKeyEntry).value(),
              std::optional<std::string>(secret));
  }

  // A run without the TPM: the twin cannot be opened and nothing claims the secret is absent.
  {
    auto s = secret_storage(*folders, "device:" + (keyring->folder() / "no-tpm").string());
    EXPECT_EQ(s.keyguard->keyguard_entry_status(kCredentialService, kVaultKeyEntry).status,
              KeyStorage::kHardwareUnavailable);
    auto r = s.keyguard->keyguard_read_secret(kCredentialService, kVaultKeyEntry);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("it has NOT been established that no secret is stored"), std::string::npos);
    s.keyguard->keychain_delete_with_hw_twin(kCredentialService, kVaultKeyEntry);
  }
  EXPECT_NE(lookup("vault-key-hw").exit_code, 0);
}

}  // namespace
}  // namespace kst::desktop::keyguard
