#include "desktop/vault/vault_self_heal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/base/log.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/vault_command_table.hpp"
#include "desktop/vault/vault_setup_commands.hpp"
#include "platform/credential_store.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/test_sync_backend.hpp"

namespace kst::desktop::vault {
namespace {

using test_support::VaultDevice;
using K = HealOutcome::Kind;

kst::vault::VaultKey heal_test_random_key() {
  kst::vault::VaultKey k;
  EXPECT_TRUE(crypto::random_fill(k.span()).ok());
  return k;
}

// One device with a v3 vault in a temporary sync folder, and its self-heal.
struct HealDevice {
  explicit HealDevice(platform::CredentialStore* real = nullptr) : d(std::make_unique<VaultDevice>(real)) {
    d->use_folder(root);
    verbose.store(true);
  }
  VaultSelfHealer& healer() {
    if (!heal) {
      VaultBackendFactory factory = d->ctx.backend;
      if (unwritable) {
        factory = [inner = d->ctx.backend](const settings::AppConfig& c,
                                           bool prepared) -> Result<std::shared_ptr<storage::SyncBackend>> {
          KST_TRY(auto b, inner(c, prepared));
          // The sync folder's vault.json cannot be replaced: every heal write fails.
          auto unwritable_vault = std::make_shared<test::TestSyncBackend>(std::move(b));
          unwritable_vault->vault_replace_error = CoreError::with_text(CoreErrorCode::kIo, "disk full");
          return std::shared_ptr<storage::SyncBackend>(std::move(unwritable_vault));
        };
      }
      heal = std::make_unique<VaultSelfHealer>(
          VaultSelfHealEnv{state, SelfHealSlots{trust, repair, retry_flag, retry_stamp}, *d->store, d->device_keys,
                           std::move(factory), *d->folders, d->clock, &verbose});
      d->ctx.self_heal = heal.get();
    }
    return *heal;
  }
  kst::vault::VaultKey key() { return *d->device_keys.load_vault_key().value(); }
  kst::vault::VaultFileV3 vault() {
    return *kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(root)).value();
  }
  void write_vault(const kst::vault::VaultFileV3& v) {
    kst::vault::FolderVaultBackend b(kst::vault::sync_folder_paths(root));
    ASSERT_TRUE(kst::vault::vault_write_replace(b, v).ok());
  }
  // A fresh vault has no key history yet; the first heal of a listed device stamps one.
  void stamp_history() {
    auto v = vault();
    ASSERT_TRUE(kst::vault::vault_key_history_ensure(v, key()).ok());
    write_vault(v);
  }
  void drop_own_entry(bool drop_history) {
    if (!drop_history) stamp_history();
    auto v = vault();
    std::erase_if(v.trusted_devices, [&](const auto& t) { return t.device_pub == d->pub_text(); });
    if (drop_history) v.key_history.reset();
    write_vault(v);
  }
  // A clip that another device sealed with this vault's key.
  void put_foreign_clip() {
    format::ClipSealParams p;
    p.device_id = "0f0e0d0c";
    p.created_at = 1'700'000'000'000u;
    p.seq = 1;
    p.content_type = "text/plain";
    auto bytes = format::clip_file_seal_new(crypto::key_view(key()), p, as_bytes(std::string("hello")), d->clock);
    ASSERT_TRUE(bytes.ok());
    const auto name = format::clip_file_name_build(format::clip_capture_new(p.created_at, p.device_id).value());
    std::ofstream(root / "clips" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.value().data()), static_cast<std::streamsize>(bytes.value().size()));
  }
  std::optional<std::string> trust_kind() {
    auto l = trust.lock();
    return *l ? std::optional<std::string>((*l)->kind) : std::nullopt;
  }

  test::TempDir shared;
  std::filesystem::path root = shared.path() / "Kestralon";
  std::unique_ptr<VaultDevice> d;
  bool unwritable = false;
  SelfHealState state;
  Guarded<std::optional<kst::vault::VaultTrustNotice>> trust;
  Guarded<std::optional<settings::SelfHealRecord>> repair;
  std::atomic<bool> retry_flag{false};
  std::atomic<std::uint64_t> retry_stamp{0};
  std::atomic<bool> verbose{false};
  std::unique_ptr<VaultSelfHealer> heal;
};

class LogCapture {
 public:
  LogCapture() : previous_(set_log_sink(sink_)) {}
  ~LogCapture() { set_log_sink(previous_); }
  bool has(std::string_view line) const {
    for (const auto& l : sink_->lines())
      if (l == line) return true;
    return false;
  }

 private:
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_;
};

// Each situation of the sync location gives its outcome, its trust banner, its back-off and its
// notice; the device's credentials sit in a real Secret Service when one can be started.
TEST(VaultSelfHeal, SituationsGiveTheirOutcomes) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  platform::CredentialStore* real = keyring ? &keyring->store() : nullptr;
  const kst::vault::VaultTrustNotice stale{"stale_key", "old"};
  struct Case {
    const char* name;
    bool make_vault;
    std::function<void(HealDevice&)> arrange;
    K kind;
    std::optional<std::string> trust;  // the banner afterwards
    bool backoff;
    const char* log;  // a line the attempt must write; empty: none asked
    bool notice;      // the "vault_entry" self-repair notice
  };
  const std::vector<Case> cases = {
      {"no vault in the folder", false, {}, K::kUnavailable, "stale_key", false, "", false},
      {"listed with a history", true, [](HealDevice& h) { h.stamp_history(); }, K::kAlreadyPresent, std::nullopt, false,
       "debug: vault heal: outcome AlreadyPresent", false},
      {"listed, history missing",
       true,
       {},
       K::kProofStamped,
       std::nullopt,
       false,
       "debug: vault heal: outcome ProofStamped",
       false},
      {"dropped, history opens", true, [](HealDevice& h) { h.drop_own_entry(false); }, K::kHealed, std::nullopt, false,
       "vault: this device's entry was missing and has been restored", true},
      {"dropped, no history, a foreign clip opens", true,
       [](HealDevice& h) {
         h.drop_own_entry(true);
         h.put_foreign_clip();
       },
       K::kHealed, std::nullopt, false,
       "vault: this device's entry was missing and has been restored; it proved its key by decrypting a clip from "
       "another device",
       true},
      {"dropped, no history, no clip", true, [](HealDevice& h) { h.drop_own_entry(true); }, K::kNeedsUser, "no_proof",
       true, "", false},
      {"dropped, the key is not in the history", true,
       [](HealDevice& h) {
         h.drop_own_entry(false);
         ASSERT_TRUE(h.d->device_keys.store_vault_key(heal_test_random_key()).ok());
       },
       K::kNeedsUser, "stale_key", true, "", false},
      {"dropped, the write fails", true,
       [](HealDevice& h) {
         h.drop_own_entry(false);
         h.unwritable = true;
       },
       K::kFailed, "stale_key", true, "debug: vault heal: failed, holding off for 900 s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HealDevice h(real);
    if (c.make_vault) {
      ASSERT_TRUE(create_new_vault_v3(h.d->ctx).ok());
    } else {
      ASSERT_TRUE(h.d->device_keys.store_vault_key(heal_test_random_key()).ok());
    }
    if (c.arrange) c.arrange(h);
    *h.trust.lock() = stale;  // a banner from before: good outcomes clear it
    LogCapture log;
    const HealOutcome out = h.healer().vault_heal(h.d->store->copy(), h.key());
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(h.trust_kind(), c.trust);
    EXPECT_EQ(h.state.next_allowed_ms.load() != 0, c.backoff);
    if (*c.log) {
      EXPECT_TRUE(log.has(c.log)) << c.log;
    }
    const auto pending = h.d->store->snapshot()->pending_selfheal;
    EXPECT_EQ(pending.has_value(), c.notice);
    if (c.notice) {
      EXPECT_EQ(pending->what, "vault_entry");
      EXPECT_EQ(pending->sentence, "It put this device back into the device list.");
    }
    if (c.kind == K::kHealed || c.kind == K::kProofStamped || c.kind == K::kAlreadyPresent) {
      // The repaired vault lists this device, has a history, and is the local backup now.
      const auto v = h.vault();
      EXPECT_NE(kst::vault::vault_find_device(v, h.d->pub_text()), nullptr);
      EXPECT_TRUE(v.key_history.has_value());
      auto summary = *h.state.summary.lock();
      ASSERT_TRUE(summary.has_value());
      EXPECT_TRUE(summary->this_device_listed);
      EXPECT_TRUE(std::filesystem::exists(*h.d->folders->config_dir() / "vault.last-good.json"));
    }
    if (c.kind != K::kUnavailable) {
      EXPECT_FALSE(h.state.last_outcome.lock()->empty());
    }
  }
}

TEST(VaultSelfHeal, OutcomeTextsAndLogForms) {
  struct Row {
    HealOutcome outcome;
    std::string_view text;
    std::string debug;
  };
  const std::vector<Row> rows = {
      {{K::kSkipped, {}}, "", "Skipped"},
      {{K::kAlreadyPresent, {}}, "already present", "AlreadyPresent"},
      {{K::kProofStamped, {}}, "proof stamped", "ProofStamped"},
      {{K::kHealed, {}}, "healed", "Healed"},
      {{K::kFailed, {}}, "failed: could not complete", "Failed { notice: \"\" }"},
      {heal_outcome_needs_user("no_proof"), "failed: missing, no proof",
       "Failed { notice: \"" + std::string(kHealSentenceNoProof) + "\" }"},
      {heal_outcome_needs_user("stale_key"), "failed: stale key",
       "Failed { notice: \"" + std::string(kHealSentenceStaleKey) + "\" }"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(heal_outcome_text(r.outcome), r.text);
    EXPECT_EQ(heal_outcome_debug(r.outcome), r.debug);
  }
}

// A failure holds attempts off for 900 s without pushing the time further; the user's check and a
// retry after a foreign clip lift it; the retry runs at most once a minute and only with a clip.
TEST(VaultSelfHeal, BackOffAndRetrySchedule) {
  HealDevice h;
  ASSERT_TRUE(create_new_vault_v3(h.d->ctx).ok());
  h.drop_own_entry(true);  // no proof: every attempt fails
  VaultSelfHealer& heal = h.healer();
  const auto t0 = static_cast<std::uint64_t>(h.d->clock.wall_ms());

  EXPECT_EQ(heal.vault_heal(h.d->store->copy(), h.key()).kind, K::kNeedsUser);
  EXPECT_EQ(h.state.next_allowed_ms.load(), t0 + kHealBackoffMs);
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0);

  h.d->clock.advance(std::chrono::milliseconds(1'500));
  {
    LogCapture log;
    EXPECT_EQ(heal.vault_heal(h.d->store->copy(), h.key()).kind, K::kSkipped);
    EXPECT_TRUE(log.has("debug: vault heal: skipped, next attempt allowed in 898 s"));
  }
  EXPECT_EQ(h.state.next_allowed_ms.load(), t0 + kHealBackoffMs);  // not pushed further
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0);

  // "Check again" runs at once.
  auto answer = heal.vault_heal_now();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(),
            "Not yet. Copy something on another of your devices; Kestralon adds this device back as soon as that clip "
            "arrives.");
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0 + 1'500);

  // The retry: nothing without a foreign clip; with one, once, then not again within a minute.
  h.d->clock.advance(std::chrono::milliseconds(1'000));
  heal.vault_heal_retry_if_no_proof();
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0 + 1'500);
  h.retry_flag = true;
  heal.vault_heal_retry_if_no_proof();
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0 + 2'500);
  EXPECT_FALSE(h.retry_flag.load());
  h.d->clock.advance(std::chrono::milliseconds(59'999));
  h.retry_flag = true;
  heal.vault_heal_retry_if_no_proof();
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0 + 2'500);
  EXPECT_TRUE(h.retry_flag.load());
  h.d->clock.advance(std::chrono::milliseconds(1));
  h.put_foreign_clip();  // the clip that arrived proves the key
  heal.vault_heal_retry_if_no_proof();
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0 + 62'500);
  EXPECT_EQ(h.trust_kind(), std::nullopt);
  EXPECT_EQ(h.state.next_allowed_ms.load(), 0u);
  // Healed: the banner is gone, so a further retry does nothing.
  h.d->clock.advance(std::chrono::milliseconds(120'000));
  h.retry_flag = true;
  heal.vault_heal_retry_if_no_proof();
  EXPECT_EQ(h.state.last_attempt_ms.load(), t0 + 62'500);
}

// A notice recorded before anyone looked survives a restart of the settings, is shown, and once
// dismissed is gone from memory and from config.json.
TEST(VaultSelfHeal, NoticePersistsUntilDismissed) {
  HealDevice h;
  VaultSelfHealer& first = h.healer();
  h.d->clock.set_wall_ms(1'700'000'123'456);
  selfheal_notice_recorder(h.state, *h.d->store, h.d->clock)("identity", "It had to create a new identity.");
  EXPECT_EQ(first.selfheal_notice(),
            (diagnostics::SelfHealNotice{"identity", "It had to create a new identity.", 1'700'000'123'456u}));

  // A new process: the settings are read again and start-up copies the notice into the slot.
  auto reopened = settings::SettingsStore::open(*h.d->folders).value();
  ASSERT_TRUE(reopened->snapshot()->pending_selfheal.has_value());
  SelfHealState state;
  Guarded<std::optional<kst::vault::VaultTrustNotice>> trust;
  Guarded<std::optional<settings::SelfHealRecord>> repair(reopened->snapshot()->pending_selfheal);
  std::atomic<bool> flag{false};
  std::atomic<std::uint64_t> stamp{0};
  VaultSelfHealer second(VaultSelfHealEnv{state, SelfHealSlots{trust, repair, flag, stamp}, *reopened, h.d->device_keys,
                                          h.d->ctx.backend, *h.d->folders, h.d->clock});
  auto shown = second.selfheal_notice();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->what, "identity");

  // Another repair is recorded, not looked at, and the user dismisses: gone everywhere.
  second.record_notice("vault_entry", "It put this device back into the device list.");
  // A save of an unrelated setting must not bring it back either.
  second.dismiss_selfheal_notice();
  EXPECT_EQ(second.selfheal_notice(), std::nullopt);
  ASSERT_TRUE(reopened->change([](settings::AppConfig& c) { c.paused = true; }).ok());
  EXPECT_FALSE(settings::SettingsStore::open(*h.d->folders).value()->snapshot()->pending_selfheal.has_value());
}

// The three commands through the vault family: a sentence, the notice as the page reads it, null.
TEST(VaultSelfHeal, CommandsThroughTheFamily) {
  HealDevice h;
  h.healer();
  auto registry = commands::command_registry_from_families({vault_command_entries(h.d->ctx)}, {});
  ASSERT_TRUE(registry.ok()) << registry.error().to_string();
  auto run = [&](const char* name) {
    commands::CommandCall call{name, json::Value(json::Object{}), "main"};
    const auto* entry = registry.value().find(name);
    EXPECT_NE(entry, nullptr) << name;
    return registry.value().run(*entry, call);
  };

  // No key cached yet: refused with kind permission.
  auto refused = run("vault_heal_now");
  ASSERT_FALSE(refused.resolved());
  EXPECT_NE(refused.json.find("\"kind\":\"permission\""), std::string::npos) << refused.json;
  EXPECT_NE(refused.json.find("This device has no Kestralon key yet."), std::string::npos);
  EXPECT_NE(refused.json.find("\"context\":\"vault_heal_now\""), std::string::npos);

  ASSERT_TRUE(create_new_vault_v3(h.d->ctx).ok());
  h.drop_own_entry(false);
  auto healed = run("vault_heal_now");
  ASSERT_TRUE(healed.resolved()) << healed.json;
  EXPECT_EQ(healed.json, "\"This device is back in the list.\"");

  auto notice = run("selfheal_notice");
  ASSERT_TRUE(notice.resolved());
  EXPECT_EQ(notice.json,
            "{\"what\":\"vault_entry\",\"sentence\":\"It put this device back into the device list.\","
            "\"at_ms\":" +
                std::to_string(h.d->clock.wall_ms()) + "}");
  auto dismissed = run("dismiss_selfheal_notice");
  ASSERT_TRUE(dismissed.resolved());
  EXPECT_EQ(dismissed.json, "null");
  EXPECT_EQ(run("selfheal_notice").json, "null");
}

}  // namespace
}  // namespace kst::desktop::vault
