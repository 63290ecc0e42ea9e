// The credential store against a real Secret Service (gnome-keyring on a private bus), checked
// with secret-tool.

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "tests/support/device_keyring.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/secret_service_fixture.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;
using kst::test::run_program;
using kst::test::SecretServiceFixture;

// ASSERT_ macros need a function returning void, so a failed open is recorded with EXPECT_TRUE and
// the caller gets null.
std::unique_ptr<CredentialEntry> entry(CredentialStore& store, std::string_view name) {
  auto e = store.open_entry(kCredentialService, name);
  EXPECT_TRUE(e.ok());
  return e.ok() ? std::move(*e) : nullptr;
}

TEST(SecretServiceStore, WritesWhatSecretToolReadsAndReadsWhatItWrites) {
  std::string why;
  auto keyring = SecretServiceFixture::start("test-pw", &why);
  if (!keyring) GTEST_SKIP() << "no Secret Service on this machine: " << why;
  auto& store = keyring->store();

  // ASCII, Cyrillic and a four-byte emoji in one value, so a change of encoding on the way in or
  // out shows up in the comparisons below.
  const std::string value = "Zm9vYmFy-ключ-🔑";
  auto vault_key = entry(store, "vault-key");
  EXPECT_EQ(vault_key->get().value(), std::nullopt);  // never written: none, not a failure
  ASSERT_TRUE(vault_key->set(value).ok());
  ASSERT_TRUE(vault_key->set(value).ok());  // replaces, does not add a second item
  auto looked_up =
      run_program({"secret-tool", "lookup", "service", "kestralon", "account", "vault-key"}, keyring->env(), 20s);
  ASSERT_EQ(looked_up.exit_code, 0) << looked_up.err;
  EXPECT_EQ(looked_up.out, value);
  auto listed = run_program({"secret-tool", "search", "--all", "service", "kestralon"}, keyring->env(), 20s);
  EXPECT_NE(listed.out.find("label = vault-key.kestralon"), std::string::npos) << listed.out;
  // The first and the last "[/" sit at the same position only when a single item path is printed.
  // With no item both searches give npos and also match, which the label check above rules out.
  EXPECT_EQ(listed.out.find("[/"), listed.out.rfind("[/")) << "one item only:\n" << listed.out;

  // secret-tool store reads the secret from standard input, given here as the last argument
  // without a newline, so the value read back must match exactly.
  auto stored = run_program({"secret-tool", "store", "--label=x", "service", "kestralon", "account", "webdav-password"},
                            keyring->env(), 20s, std::string("pässword"));
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  // The label was set to "x", unlike the one the store writes, so this read succeeds only if the
  // item is found by its service and account attributes.
  EXPECT_EQ(entry(store, "webdav-password")->get().value(), std::optional<std::string>("pässword"));

  // The daemon restarts under the running store: the next call reconnects.
  ASSERT_TRUE(keyring->restart_keyring("test-pw", &why)) << why;
  // The entry opened before the restart is used again on purpose: reconnecting must work for
  // entries already handed out, not just for new ones.
  EXPECT_EQ(vault_key->get().value(), std::optional<std::string>(value));

  ASSERT_TRUE(vault_key->remove().ok());
  EXPECT_EQ(vault_key->get().value(), std::nullopt);
  EXPECT_TRUE(vault_key->remove().ok());  // already gone
  EXPECT_NE(run_program({"secret-tool", "lookup", "service", "kestralon", "account", "vault-key"}, keyring->env(), 20s)
                .exit_code,
            0);
}

// get() can come back without a value in two ways: ok holding nullopt for an absent entry, or an
// error. Both halves here must give the error.
TEST(SecretServiceStore, AMissingOrLockedKeyringIsAFailureNotAnAbsentEntry) {
  std::string why;
  {
    // No login keyring: the service answers but has no default collection.
    auto bare = SecretServiceFixture::start("", &why);
    if (!bare) GTEST_SKIP() << "no Secret Service on this machine: " << why;
    auto e = entry(bare->store(), "vault-key");
    auto r = e->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kUnavailable);
    EXPECT_FALSE(e->set("x").ok());
  }

  // A locked default keyring.
  auto keyring = SecretServiceFixture::start("test-pw", &why);
  // No skip this time: the block above has already shown that a Secret Service can start on this
  // machine.
  ASSERT_TRUE(keyring) << why;
  auto& locked_store = keyring->store();
  auto locked = entry(locked_store, "vault-key");
  // This write proves the keyring works while unlocked, so the later refusals can be put down to
  // the lock.
  ASSERT_TRUE(locked->set("v").ok());
  auto lock = run_program(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
       "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"},
      keyring->env(), 20s);
  ASSERT_EQ(lock.exit_code, 0) << lock.err;
  // This name was never written, so there is no locked item to come across: kLocked has to come
  // from the state of the keyring itself.
  auto other = entry(locked_store, "vault-passphrase");
  auto r = other->get();
  ASSERT_FALSE(r.ok()) << "a miss in a locked keyring proves nothing";
  EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kLocked) << r.error().message();
  EXPECT_FALSE(other->set("v").ok());
}

TEST(SecretServiceStore, NoBusOrNoServiceIsAFailure) {
  kst::test::TempDir t;
  // The address names a socket in a fresh folder where nothing listens, and without DISPLAY no
  // session bus can be found through X11.
  kst::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string());
  kst::test::ScopedEnv display("DISPLAY", std::nullopt);
  auto nobus = make_secret_service_credential_store();
  // Opening succeeds even without a bus; the failure appears only once get, set or remove needs
  // the service.
  auto e = entry(*nobus, "vault-key");
  auto r = e->get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kUnavailable);
  EXPECT_FALSE(e->set("x").ok());
  EXPECT_FALSE(e->remove().ok());
  // Since a valid name opens without a bus, these two refusals come from the name: one character
  // over the limit, then empty.
  EXPECT_FALSE(nobus->open_entry(kCredentialService, std::string(kCredentialNameMax + 1, 'a')).ok());
  EXPECT_FALSE(nobus->open_entry(kCredentialService, "").ok());
}

// One process reaching keyrings on three buses in turn, as the tests that prepare two programs do
// after any test that used a keyring: each is reached, and what is written lands in the one meant.
TEST(SecretServiceStore, KeyringsOnOtherBusesAreReachedInTurnInOneProcess) {
  std::string why;
  {
    auto first = SecretServiceFixture::start("test-pw", &why);
    if (!first) GTEST_SKIP() << "no Secret Service on this machine: " << why;
    ASSERT_TRUE(entry(first->store(), "vault-key")->set("first").ok());
  }
  auto second = SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(second) << why;
  auto third = SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(third) << why;
  EXPECT_TRUE(kst::test::mint_device_identity(second->bus_address(), second->folder() / "probe"));
  const auto stored = kst::test::with_device_keys(
      third->bus_address(), third->folder() / "probe",
      [](CredentialStore& store, desktop::keyguard::DeviceKeys&) -> std::optional<std::string> {
        // nullopt marks a failed write. The empty string returned otherwise still counts as
        // success, because the check below tests only that a value is present.
        if (!entry(store, "webdav-password")->set("third").ok()) return std::nullopt;
        return std::string();
      });
  ASSERT_TRUE(stored);
  const auto lookup = [](const SecretServiceFixture& k) {
    return run_program({"secret-tool", "lookup", "service", "kestralon", "account", "webdav-password"}, k.env(), 20s)
        .out;
  };
  EXPECT_EQ(lookup(*third), "third");
  // Only the output is compared, so a lookup that finds nothing reads as an empty string. The
  // second keyring was running during the write, so a misdirected one could have landed there.
  EXPECT_EQ(lookup(*second), "");
}

}  // namespace
}  // namespace kst::platform
