/*
 * Tests how Keyguard keeps one secret in two slots of the credential store, the plain entry and
 * its wrapped "-hw" twin. Tests fill the slots directly or through a write, then compare the
 * reported status, the secret read and what each slot holds afterwards. The order of calls
 * matters, since a read may itself move a plain secret into the twin. Failures are forced by
 * faults in the store and in the hardware key platform, both held in memory. Through all of them a
 * secret must not be lost or replaced by a stale one without notice.
 */
#include "desktop/keyguard/keyguard.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/keyguard/keychain.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "tests/desktop/keyguard/keyguard_faults.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::keyguard {
namespace {

using platform::MemoryCredentialFaults;
constexpr std::string_view kSvc = kCredentialService;
constexpr std::string_view kName = kVaultKeyEntry;
// Must equal kName with the twin suffix, because the tests use it to reach the wrapped slot
// without going through Keyguard.
const std::string kTwin = "vault-key-hw";
// Ends at the opening bracket because the reason for the failure follows there.
constexpr std::string_view kLongFailurePrefix =
    "this secret is stored in a wrapped form that cannot be opened on this device right now (";

class KeyguardTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_sink_ = set_log_sink(log_); }
  void TearDown() override { set_log_sink(previous_sink_); }

  // The hardware key, available or not, decided before anything asks.
  Keyguard& guard(bool hardware) {
    if (!hardware) platform_->set_faults({.open_provider = platform::AlwaysFails{}});
    // A new HardwareKey is made on every call because each one keeps its first verdict. A Keyguard
    // from an earlier call is replaced too, so its reference must not be used again.
    hw_ = std::make_unique<HardwareKey>(platform_, dir_ / "app");
    keyguard_ = std::make_unique<Keyguard>(store_, *hw_);
    return *keyguard_;
  }
  // A twin sealed by the platform's key (call it while the platform has no faults).
  std::string twin_text(std::string_view text) {
    // Goes straight to the platform, past HardwareKey, so making a twin does not settle the
    // verdict. This is how a test can place a good twin on a device whose hardware key is then
    // made unavailable.
    auto provider = platform_->open_provider();
    auto key = (*provider)->open_or_create_device_key();
    auto c = (*key)->encrypt(as_bytes(text));
    return base64_encode(keyguard_blob_frame(1, *c));
  }
  std::optional<std::string> plain() const { return store_.peek(kSvc, kName); }
  std::optional<std::string> twin() const { return store_.peek(kSvc, kTwin); }

  kst::test::TempDir dir_;
  platform::MemoryCredentialStore store_;
  std::shared_ptr<platform::MemoryHardwareKeyPlatform> platform_ =
      std::make_shared<platform::MemoryHardwareKeyPlatform>();
  std::unique_ptr<HardwareKey> hw_;
  std::unique_ptr<Keyguard> keyguard_;
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_sink_;
};

// What a device finds in its two slots, and what status, read and the slots afterwards show.
TEST_F(KeyguardTest, StateTable) {
  // kUnopenableTwin stands for a twin that is not even base64; kUnreachable leaves both slots
  // empty and makes the store itself fail.
  enum class Slots { kNeither, kPlain, kTwin, kBoth, kUnopenableTwin, kUnopenableTwinAndPlain, kUnreachable };
  struct Case {
    const char* name;
    bool hardware;
    Slots slots;
    KeyStorage status;
    // Absent is the expected answer only where read_fails is false; on a failing row this field is
    // not looked at.
    std::optional<std::string> read;  // nullopt: absent
    bool read_fails;
    std::string failure;  // part of the failure text
    bool plain_after, twin_after;
  };
  // The status column holds what is reported before the read, the last two columns what is left
  // after it. For "plain moves into the twin" the status is still kSoftwareOnly, the read gives
  // "P", and then only the twin remains. With both slots filled the status also says
  // kSoftwareOnly, although the read returns the twin's "T". Where the twin cannot be opened, the
  // plain copy is used and neither slot is touched.
  const Case cases[] = {
      {"not saved", true, Slots::kNeither, KeyStorage::kNotSaved, std::nullopt, false, "", false, false},
      {"plain moves into the twin", true, Slots::kPlain, KeyStorage::kSoftwareOnly, "P", false, "", false, true},
      {"twin only", true, Slots::kTwin, KeyStorage::kHardwareBound, "T", false, "", false, true},
      {"both: the twin wins, plain goes", true, Slots::kBoth, KeyStorage::kSoftwareOnly, "T", false, "", false, true},
      {"unopenable twin alone", true, Slots::kUnopenableTwin, KeyStorage::kUnrecognised, std::nullopt, true,
       "(the wrapped slot does not hold base64)", false, true},
      {"unopenable twin falls back to plain", true, Slots::kUnopenableTwinAndPlain, KeyStorage::kSoftwareOnly, "P",
       false, "", true, true},
      {"unreachable store", true, Slots::kUnreachable, KeyStorage::kSoftwareOnly, std::nullopt, true,
       "read from OS keychain", false, false},
      {"no hardware: plain stays plain", false, Slots::kPlain, KeyStorage::kSoftwareOnly, "P", false, "", true, false},
      {"no hardware: twin cannot open", false, Slots::kTwin, KeyStorage::kHardwareUnavailable, std::nullopt, true,
       "(this device's hardware key store is not available)", false, true},
      {"no hardware: both, plain is used", false, Slots::kBoth, KeyStorage::kSoftwareOnly, "P", false, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = {};
    // A row without hardware leaves the provider failing, and twin_text needs a working one, so
    // each row starts with a new platform.
    platform_ = std::make_shared<platform::MemoryHardwareKeyPlatform>();
    const std::string t = twin_text("T");
    if (c.slots == Slots::kPlain || c.slots == Slots::kBoth || c.slots == Slots::kUnopenableTwinAndPlain)
      store_.put(kSvc, kName, "P");
    if (c.slots == Slots::kTwin || c.slots == Slots::kBoth) store_.put(kSvc, kTwin, t);
    if (c.slots == Slots::kUnopenableTwin || c.slots == Slots::kUnopenableTwinAndPlain)
      store_.put(kSvc, kTwin, "not base64!");
    Keyguard& g = guard(c.hardware);
    // Set last, once the rest is arranged, so that only the status and the read meet the
    // unreachable store.
    if (c.slots == Slots::kUnreachable) store_.set_faults(platform::MemoryCredentialFaults::unreachable());

    // Asked before the read because the read can change the slots; the other way round, a plain
    // secret would already be reported as hardware bound.
    const auto status = g.keyguard_entry_status(kSvc, kName);
    EXPECT_EQ(status.status, c.status);
    // The kind is compared just for the two states that say something about the hardware; the
    // other rows leave it open.
    if (c.status == KeyStorage::kHardwareBound || c.status == KeyStorage::kHardwareUnavailable) {
      EXPECT_EQ(status.kind, HardwareKind::kTpm);
    }

    auto read = g.keyguard_read_secret(kSvc, kName);
    ASSERT_EQ(read.ok(), !c.read_fails) << (read.ok() ? "" : read.error().to_string());
    if (read.ok()) {
      EXPECT_EQ(*read, c.read);
    } else {
      EXPECT_NE(read.error().to_string().find(c.failure), std::string::npos) << read.error().to_string();
    }
    // The faults have to go before the slots are compared and the secret is read a second time.
    store_.set_faults({});
    EXPECT_EQ(plain().has_value(), c.plain_after);
    EXPECT_EQ(twin().has_value(), c.twin_after);
    // Whatever happened, a later read still gives the same secret.
    if (read.ok() && c.read) {
      // Where the first read moved the secret, this one is served from the other slot, so it also
      // proves that the new twin opens.
      EXPECT_EQ(g.keyguard_read_secret(kSvc, kName).value(), c.read);
    }
  }
}

// After a successful write exactly one slot is filled: the twin if the secret could be wrapped,
// otherwise the plain entry.
TEST_F(KeyguardTest, WritesLeaveOneSlotDependingOnTheHardware) {
  Keyguard& with = guard(true);
  ASSERT_TRUE(with.keyguard_write_secret(kSvc, kName, "secret-ü").ok());
  EXPECT_FALSE(plain());
  auto frame = base64_decode(twin().value_or(""));
  ASSERT_TRUE(frame.ok());
  // The frame is 258 bytes for this short text as well, the same as for the longest secret that
  // can be wrapped.
  EXPECT_EQ(frame->size(), 258u);
  EXPECT_EQ((*frame)[0], 0x01);
  EXPECT_EQ((*frame)[1], 0x02);
  EXPECT_EQ(key_storage_text(with.keyguard_entry_status(kSvc, kName)), "TPM bound (Platform Crypto Provider)");
  EXPECT_EQ(with.keyguard_read_secret(kSvc, kName).value(), std::optional<std::string>("secret-ü"));

  // Too long to wrap: plain, even with the hardware key.
  const std::string long_secret(191, 'x');
  ASSERT_TRUE(with.keyguard_write_secret(kSvc, kName, long_secret).ok());
  // At 191 bytes the secret is one over the limit. The twin of the earlier write must be gone as
  // well, because a read prefers a twin that opens and would return "secret-ü".
  EXPECT_EQ(plain(), long_secret);
  EXPECT_FALSE(twin());

  store_ = {};
  // The new platform has no faults; guard(false) then adds the provider fault before the new
  // HardwareKey is first asked.
  platform_ = std::make_shared<platform::MemoryHardwareKeyPlatform>();
  Keyguard& without = guard(false);
  ASSERT_TRUE(without.keyguard_write_secret(kSvc, kName, "s").ok());
  EXPECT_EQ(plain(), "s");
  EXPECT_FALSE(twin());
  EXPECT_EQ(key_storage_text(without.keyguard_entry_status(kSvc, kName)), "software only (OS keychain)");
  EXPECT_EQ(without.keyguard_read_secret(kSvc, kName).value(), std::optional<std::string>("s"));
  // Reading without hardware must not create a twin, since the move into the wrapped slot needs
  // the key.
  EXPECT_FALSE(twin());
}

// A failed write must not cost the user the secret saved before, and a write counts as done only
// after the value was read back.
TEST_F(KeyguardTest, WriteFailures) {
  Keyguard& g = guard(true);
  // The plain write fails: the earlier twin is put back and the failure returned at once.
  const std::string earlier = twin_text("old");
  store_.put(kSvc, kTwin, earlier);
  // Only the plain entry refuses writes. That this is enough to fail with a working hardware key
  // shows that a write goes through the plain slot before it wraps.
  store_.set_faults({.set = platform::credential_name_in({std::string(kName)})});
  auto failed = g.keyguard_write_secret(kSvc, kName, "new");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().contexts().front(), "write to OS keychain");
  EXPECT_EQ(twin(), earlier);
  // Writing again is meant for a value that reads back differently; a write that the store refuses
  // is not repeated.
  EXPECT_FALSE(log_->contains("writing it again"));

  // The store keeps something else: two attempts, then the failure.
  store_.set_faults({.alter_write = platform::credential_name_in({std::string(kName)})});
  platform_->set_faults({.encrypt = platform::AlwaysFails{}});  // keeps the secret plain, so the alteration shows
  auto altered = g.keyguard_write_secret(kSvc, kName, "new");
  ASSERT_FALSE(altered.ok());
  EXPECT_EQ(altered.error().message(), "this secret did not read back as written after two attempts");
  EXPECT_TRUE(log_->contains("warn: keyguard: a saved secret did not read back as written; writing it again"));

  // The verification cannot read: reported with its context.
  store_.set_faults({.get = test::twin_entries()});
  // Failing to read the twin during the check is an error of its own: the write may have worked,
  // but nothing confirms it.
  auto unverified = g.keyguard_write_secret(kSvc, kName, "new");
  ASSERT_FALSE(unverified.ok());
  EXPECT_EQ(unverified.error().contexts().front(), "verify a secret that was just saved");
}

// Status looks only at the form of the twin, while loading has to open it, so the two can disagree
// about the same entry.
TEST_F(KeyguardTest, TwinStatusDetailsAndTheOnceOnlyWarning) {
  Keyguard& g = guard(true);
  // An enclave-kind frame is recognised by the status but cannot be opened here.
  Bytes enclave = keyguard_blob_frame(0, Bytes(256, 7));
  store_.put(kSvc, kTwin, base64_encode(enclave));
  auto st = g.keyguard_entry_status(kSvc, kName);
  // The frame's header alone decides this status; its 256 filler bytes are not decrypted here.
  EXPECT_EQ(st, (KeyStorageStatus{KeyStorage::kHardwareBound, HardwareKind::kEnclave}));
  EXPECT_EQ(key_storage_text(st), "Secure Enclave bound");
  auto load = g.keyguard_load_entry(kSvc, kName);
  ASSERT_FALSE(load.ok());
  // The header names a kind of key that this device does not have, so the load refuses what the
  // status just called bound.
  EXPECT_NE(load.error().message().find("the hardware key store refused to open the wrapped copy"), std::string::npos);

  // A frame of another version, and a twin whose store read fails while the plain entry exists.
  store_.put(kSvc, kTwin, base64_encode(Bytes{0x02, 0x02, 0x00}));
  // The twin can be read, but its first byte is not the known one, which gives kUnrecognised. A
  // twin that cannot be read at all is kUnknown below, unless a plain entry is there to answer for
  // it.
  EXPECT_EQ(g.keyguard_entry_status(kSvc, kName).status, KeyStorage::kUnrecognised);
  store_.put(kSvc, kName, "P");
  store_.set_faults({.get = test::twin_entries()});
  EXPECT_EQ(g.keyguard_entry_status(kSvc, kName).status, KeyStorage::kSoftwareOnly);
  store_.erase(kSvc, kName);
  EXPECT_EQ(g.keyguard_entry_status(kSvc, kName).status, KeyStorage::kUnknown);
  store_.set_faults({});

  // The same unopenable twin read again: one warning per name and reason.
  store_.put(kSvc, kTwin, "@@@");
  // Each of the three reads returns the full failure to its caller; only the log is kept from
  // repeating itself.
  for (int i = 0; i < 3; ++i) {
    auto r = g.keyguard_read_secret(kSvc, kName);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind(kLongFailurePrefix, 0), 0u);
  }
  int warnings = 0;
  // Whole lines are compared, so a warning with another name or reason does not count.
  for (const auto& l : log_->lines())
    warnings += l ==
                "warn: keyguard: the wrapped copy of vault-key could not be opened (the wrapped slot does not "
                "hold base64)";
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(twin(), "@@@");  // never deleted by a read

  // Bytes that are not UTF-8 inside a good frame.
  store_.put(kSvc, kTwin, twin_text("\xff\xfe"));
  auto not_text = g.keyguard_load_entry(kSvc, kName);
  ASSERT_FALSE(not_text.ok());
  EXPECT_NE(not_text.error().message().find("the wrapped copy opened to bytes that are not a secret"),
            std::string::npos);
}

// Deleting covers both slots, since a twin left behind would bring the secret back on the next
// read.
TEST_F(KeyguardTest, DeleteRemovesBothSlotsAndIgnoresFailures) {
  Keyguard& g = guard(true);
  store_.put(kSvc, kName, "P");
  store_.put(kSvc, kTwin, "T");
  // A neighbour whose name also begins with "vault-"; it must survive, which shows that only the
  // exact entry and its twin are removed.
  store_.put(kSvc, "vault-passphrase", "other");
  g.keychain_delete_with_hw_twin(kSvc, kName);
  EXPECT_EQ(store_.names(kSvc), (std::set<std::string>{"vault-passphrase"}));
  store_.set_faults(platform::MemoryCredentialFaults::unreachable());
  g.keychain_delete_with_hw_twin(kSvc, kName);  // nothing to report
}

}  // namespace
}  // namespace kst::desktop::keyguard
