/*
 * Drives DeviceKeys over a credential store, a hardware key platform and a clock that all live in
 * memory. The fixture's keys() stacks HardwareKey, Keyguard and DeviceKeys on one another and
 * points the hooks at the fixture's own fields, where the tests read what was reported. A test
 * arranges entries or faults in the store, loads or stores a key, and then looks at the result,
 * the log, the hooks and the creation record. Minting is the central case: once on first use,
 * loudly when an identity existed before, and not at all when the saved one is damaged or
 * unreadable.
 */
#include "desktop/keyguard/device_keys.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/testing/random_override.hpp"
#include "core/vault/key_wrap.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "tests/desktop/keyguard/keyguard_faults.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::keyguard {
namespace {

constexpr std::string_view kDeviceKeysService = kCredentialService;
// One test compares this with a whole log line, so it also fixes that the line carries no "warn: "
// or "error: " in front.
constexpr std::string_view kMinted = "device identity: minted a new vault device key (none was in the keychain)";

// Holds the time the identity was created. A value of 0 means none was ever recorded, which is how
// a first mint is told from a repeated one.
class FakeIdentityRecord final : public IdentityCreatedAtRecord {
 public:
  Result<std::int64_t> load_created_at() override {
    if (load_fails) return Error("config.json is unreadable");
    return value;
  }
  Status save_created_at(std::int64_t ms) override {
    // Counted before the failure check, so a save that fails counts as an attempt too; saves == 0
    // therefore means that no save was even tried.
    ++saves;
    if (save_fails) return Error("disk full");
    value = ms;
    return ok_status();
  }
  std::int64_t value = 0;
  int saves = 0;
  bool load_fails = false;
  bool save_fails = false;
};

class DeviceKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = set_log_sink(log_); }
  void TearDown() override {
    set_log_sink(previous_);
    // The random source is shared by the whole process, so one left failing by a test would break
    // later tests that mint a key.
    set_random_source_for_tests({});
  }

  // Builds the whole stack afresh and returns its top; a second call replaces the objects, so a
  // reference from an earlier call must no longer be used. Without hardware the provider fault is
  // set first, because HardwareKey keeps its first verdict. Secrets then stay in the plain entry,
  // where the tests can put or peek at them directly.
  DeviceKeys& keys(bool hardware = false) {
    if (!hardware) platform_->set_faults({.open_provider = platform::AlwaysFails{}});
    hw_ = std::make_unique<HardwareKey>(platform_, dir_ / "app");
    guard_ = std::make_unique<Keyguard>(store_, *hw_);
    DeviceKeyHooks hooks;
    hooks.identity_record = &record_;
    hooks.recent_error = [this](std::string_view c, std::string_view m) {
      recent_.push_back(std::string(c) + "|" + std::string(m));
    };
    hooks.selfheal_notice = [this](std::string_view k, std::string_view s) {
      notices_.push_back(std::string(k) + "|" + std::string(s));
    };
    // Counts the calls, so that the tests can tell a successful vault key store, which makes one,
    // from a failed one, which makes none.
    hooks.allow_next_heal = [this] { ++heals_allowed_; };
    keys_ = std::make_unique<DeviceKeys>(*guard_, std::move(hooks), clock_);
    return *keys_;
  }

  kst::test::TempDir dir_;
  platform::MemoryCredentialStore store_;
  std::shared_ptr<platform::MemoryHardwareKeyPlatform> platform_ =
      std::make_shared<platform::MemoryHardwareKeyPlatform>();
  std::unique_ptr<HardwareKey> hw_;
  std::unique_ptr<Keyguard> guard_;
  std::unique_ptr<DeviceKeys> keys_;
  FakeIdentityRecord record_;
  ManualClock clock_{1'700'000'000'000};
  std::vector<std::string> recent_, notices_;
  int heals_allowed_ = 0;
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_;
};

// Eight threads ask at once for a key that does not exist yet. Equal results and a single save
// show that one of them minted and the rest got that same key.
TEST_F(DeviceKeysTest, FirstUseMintsOnceAndRecordsWhen) {
  DeviceKeys& k = keys();
  std::vector<vault::DeviceSecret> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that is already full size, so no lock is
  // needed. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = k.load_vault_device_key().value(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(record_.saves, 1);
  EXPECT_EQ(record_.value, 1'700'000'000'000);
  EXPECT_TRUE(log_->contains(kMinted));
  const std::string stored = store_.peek(kDeviceKeysService, kVaultDeviceKeyEntry).value_or("");
  // The entry holds base64 of 32 bytes: 11 groups of three, the last one padded, at 4 characters
  // each make 44.
  ASSERT_EQ(stored.size(), 44u);
  EXPECT_EQ(vault::DeviceSecret(base64_decode(stored).value()), seen[0]);
  EXPECT_FALSE(k.identity_reminted());
  EXPECT_TRUE(recent_.empty());
}

// Pages ask for the public half on every refresh: it is kept from the last read of the secret and
// asks nothing of the keychain, until a reset forgets it.
TEST_F(DeviceKeysTest, ThePublicHalfIsKeptUntilForgotten) {
  DeviceKeys& k = keys();
  const vault::DeviceSecret secret = k.load_vault_device_key().value();
  // With the store out of reach, a successful answer can only come from the half kept by the load
  // above.
  store_.set_faults(platform::MemoryCredentialFaults::unreachable());
  auto pub = k.vault_device_public_key();
  ASSERT_TRUE(pub.ok()) << pub.error().to_string();
  EXPECT_EQ(*pub, vault::device_public_key(secret));
  k.forget_public_key();
  EXPECT_FALSE(k.vault_device_public_key().ok());  // now it reads, and the keychain is away

  // A reset deletes the identity and forgets the half: the next ask mints a new identity.
  store_.set_faults({});
  // The half was already forgotten above and the failed ask kept nothing, so erasing the entry is
  // enough to make the next ask mint.
  store_.erase(kDeviceKeysService, kVaultDeviceKeyEntry);
  auto fresh = k.vault_device_public_key();
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(*fresh, *pub);
  EXPECT_EQ(*fresh, vault::device_public_key(k.load_vault_device_key().value()));
}

// A creation time on record together with a missing key means the identity was lost. The new key
// is still returned, but the loss is reported in the log, through recent_error and through
// selfheal_notice, and the record moves on to the clock's present time.
TEST_F(DeviceKeysTest, ALostIdentityIsMintedAgainLoudly) {
  record_.value = 1'600'000'000'000;  // the device had an identity before
  // The vault key left behind is what brings the additional warning about a keychain that still
  // holds it without an identity.
  store_.put(kDeviceKeysService, kVaultKeyEntry, base64_encode(Bytes(32, 9)));
  DeviceKeys& k = keys();
  ASSERT_TRUE(k.load_vault_device_key().ok());
  EXPECT_TRUE(
      log_->contains("error: device identity: minted a NEW vault device key although this device already had "
                     "one -- the saved identity could not be read, so other devices no longer list this one "
                     "until it is added again"));
  EXPECT_FALSE(log_->contains(kMinted));
  EXPECT_EQ(recent_, std::vector<std::string>{"device-identity|minted a new vault device key although this device "
                                              "already had one"});
  EXPECT_EQ(notices_, std::vector<std::string>{"identity|It had to create a new identity for this device because the "
                                               "saved one could not be read."});
  EXPECT_TRUE(k.identity_reminted());
  EXPECT_TRUE(
      log_->contains("warn: the OS keychain still holds this device's vault key but had no device identity key "
                     "-- a new identity was created, so other devices no longer list this one until it is "
                     "added again"));
  EXPECT_EQ(record_.value, 1'700'000'000'000);
}

// The creation time is only a side record: failing to read or save it is logged, and the key is
// returned all the same.
TEST_F(DeviceKeysTest, SettingsTroubleIsLoggedAndDoesNotFail) {
  record_.load_fails = true;
  DeviceKeys& k = keys();
  ASSERT_TRUE(k.load_vault_device_key().ok());
  const auto lines = log_->lines();
  ASSERT_GE(lines.size(), 2u);
  // The read failure comes just before the minting line, which shows that the record is consulted
  // first. An unreadable record counts as a first mint, not as a lost identity.
  EXPECT_EQ(lines[lines.size() - 2],
            "device identity: could not read the config to record when it was created: config.json is unreadable");
  EXPECT_EQ(lines.back(), kMinted);

  store_ = {};
  // Clears load_fails along with the rest, so the second half gets past the read and reaches the
  // failing save.
  record_ = {};
  record_.save_fails = true;
  DeviceKeys& k2 = keys();
  ASSERT_TRUE(k2.load_vault_device_key().ok());
  EXPECT_TRUE(log_->contains("device identity: could not record when it was created: disk full"));
}

// Each row breaks one step of loading or minting, in the order the steps run: read, decode, length
// check, random bytes, store. A failure at any of them must reach the caller instead of leading to
// a new identity.
TEST_F(DeviceKeysTest, IdentityFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string context;  // outermost context, or the message when there is none
  };
  // The first row fails only the reads of "-hw" entries, so a twin that cannot be read is an error
  // and does not pass for an absent one. In the third row 31 bytes are good base64, so they get
  // past decoding and fail on length.
  const Case cases[] = {
      {"store unreadable", [&] { store_.set_faults({.get = test::twin_entries()}); },
       "read vault device key from OS keychain"},
      {"not base64", [&] { store_.put(kDeviceKeysService, kVaultDeviceKeyEntry, "%%%"); }, "decode vault device key"},
      {"wrong length", [&] { store_.put(kDeviceKeysService, kVaultDeviceKeyEntry, base64_encode(Bytes(31, 1))); },
       "vault device key has the wrong length"},
      {"no randomness",
       [] {
         set_random_source_for_tests([](std::span<std::uint8_t>) -> Status { return Error("getrandom: ENOSYS"); });
       },
       "generate vault device key"},
      {"cannot store", [&] { store_.set_faults({.set = platform::credential_name_in({"vault-device-key"})}); },
       "store vault device key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = {};
    // Removes the failing source left by the "no randomness" row; otherwise the next row would
    // stop at generating and never reach the store.
    set_random_source_for_tests({});
    DeviceKeys& k = keys();
    // Runs after keys() and before the load, so the fault meets a fresh DeviceKeys that has read
    // nothing yet.
    c.arrange();
    auto r = k.load_vault_device_key();
    ASSERT_FALSE(r.ok());
    const auto& e = r.error();
    EXPECT_EQ(e.contexts().empty() ? e.message() : e.contexts().front(), c.context);
    // The creation time may be written only once the key is stored; a time without a key would
    // make the next mint look like a lost identity.
    EXPECT_EQ(record_.saves, 0);
  }
}

// An absent vault key is a success holding nullopt, while a damaged one is an error. Unlike the
// identity key, it is not created by loading.
TEST_F(DeviceKeysTest, CachedVaultKey) {
  DeviceKeys& k = keys();
  EXPECT_EQ(k.load_vault_key().value(), std::nullopt);
  vault::VaultKey key(Bytes(32, 0xab));
  ASSERT_TRUE(k.store_vault_key(key).ok());
  EXPECT_EQ(heals_allowed_, 1);
  EXPECT_EQ(k.load_vault_key().value(), key);
  EXPECT_FALSE(log_->contains("without hardware binding"));  // no hardware key: silent

  store_.put(kDeviceKeysService, kVaultKeyEntry, base64_encode(Bytes(31, 1)));
  EXPECT_EQ(k.load_vault_key().error().message(), "stored key has wrong length");
  store_.put(kDeviceKeysService, kVaultKeyEntry, "not base64");
  auto bad = k.load_vault_key();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().contexts().front(), "decode stored key");
  // The added context does not hide the cause: the core error with its code can still be reached
  // beneath it.
  ASSERT_NE(as_core_error(bad.error()), nullptr);
  EXPECT_EQ(as_core_error(bad.error())->code, CoreErrorCode::kBase64);
  store_.set_faults({.get = test::twin_entries()});
  EXPECT_EQ(k.load_vault_key().error().contexts().front(), "read key from OS keychain");
  store_.set_faults({.set = platform::credential_name_in({"vault-key"})});
  EXPECT_EQ(k.store_vault_key(key).error().contexts().front(), "store key in OS keychain");
  // Still 1 from the first store, so the failed store did not allow a heal.
  EXPECT_EQ(heals_allowed_, 1);
}

TEST_F(DeviceKeysTest, VaultKeyThatCouldNotBeWrappedIsCachedWithAWarning) {
  DeviceKeys& k = keys(/*hardware=*/true);
  ASSERT_TRUE(hw_->hardware_key_state().available);
  ASSERT_TRUE(k.store_vault_key(vault::VaultKey(Bytes(32, 1))).ok());
  EXPECT_FALSE(log_->contains("warn: vault key cached without hardware binding"));
  // Nothing in the plain entry means that the key went into the wrapped twin.
  EXPECT_FALSE(store_.peek(kDeviceKeysService, kVaultKeyEntry));

  // The hardware verdict is already given and stays available, so the store tries to wrap, fails
  // and falls back to the plain entry. The warning belongs to this case alone, since a device
  // without a hardware key stays silent.
  platform_->set_faults({.encrypt = platform::AlwaysFails{}});
  ASSERT_TRUE(k.store_vault_key(vault::VaultKey(Bytes(32, 2))).ok());
  EXPECT_TRUE(log_->contains("warn: vault key cached without hardware binding"));
  // Reads prefer a twin that opens, so getting the second key back shows that the first key's twin
  // is gone.
  EXPECT_EQ(k.load_vault_key().value(), vault::VaultKey(Bytes(32, 2)));
}

TEST_F(DeviceKeysTest, LegacyPassphrase) {
  DeviceKeys& k = keys();
  EXPECT_EQ(k.load_vault_passphrase().value(), std::nullopt);
  store_.put(kDeviceKeysService, kVaultPassphraseEntry, "correct horse ü");
  // The passphrase comes back as the stored text, including its non-ASCII letter; unlike the keys
  // it is not base64.
  EXPECT_EQ(k.load_vault_passphrase().value(), std::optional<std::string>("correct horse ü"));
  store_.set_faults({.get = test::twin_entries()});
  EXPECT_EQ(k.load_vault_passphrase().error().contexts().front(), "read passphrase from OS keychain");
}

}  // namespace
}  // namespace kst::desktop::keyguard
