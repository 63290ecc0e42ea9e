#include "desktop/vault/trusted_device_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_storage.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/vault_command_table.hpp"
#include "desktop/vault/vault_setup_commands.hpp"
#include "platform/credential_store.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"
#include "tests/support/secret_service_fixture.hpp"

namespace kst::desktop::vault {
namespace {

using test_support::VaultDevice;

std::vector<std::string> put_clips(const std::filesystem::path& root, const kst::vault::VaultKey& key, int n,
                                   const Clock& clock) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    format::ClipSealParams p;
    p.device_id = "0a1b2c3d";
    p.created_at = 1'700'000'000'000u + static_cast<std::uint64_t>(i);
    p.seq = static_cast<std::uint64_t>(i + 1);
    p.content_type = "text/plain";
    auto bytes = format::clip_file_seal_new(crypto::key_view(key), p, as_bytes("clip " + std::to_string(i)), clock);
    const auto name = format::clip_file_name_build(format::clip_capture_new(p.created_at, p.device_id).value());
    std::ofstream(root / "clips" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.value().data()), static_cast<std::streamsize>(bytes.value().size()));
    names.push_back(name);
  }
  return names;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A device not set up yet (no location, or a folder without a vault) lists no devices: an
// answer, not a failure the refresh would log every 2 s; before set-up even a keychain that
// cannot be read yet is no failure.
TEST(TrustedDevicesList, ADeviceNotSetUpListsNoneWithoutAnError) {
  VaultDevice fresh;
  auto none = list_trusted_devices_v3(fresh.ctx);
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_TRUE(none.value().empty());
  VaultDevice no_keyring;
  no_keyring.memory_store.set_faults(platform::MemoryCredentialFaults::unreachable());
  auto unread = list_trusted_devices_v3(no_keyring.ctx);
  ASSERT_TRUE(unread.ok()) << unread.error().message;
  EXPECT_TRUE(unread.value().empty());
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Kestralon");
  fresh.use_folder(dir.path() / "Kestralon");
  auto no_vault = list_trusted_devices_v3(fresh.ctx);
  ASSERT_TRUE(no_vault.ok()) << no_vault.error().message;
  EXPECT_TRUE(no_vault.value().empty());
}

// The status refresh asks for the list every 2 s while a window is open: a keyring that cannot be
// read is said once when the read starts failing, and again only after a read went through. Each
// failure is still listed among the recent problems.
TEST(TrustedDevicesList, AKeyringThatKeepsFailingIsLoggedOncePerChange) {
  VaultDevice d;
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Kestralon");
  d.use_folder(dir.path() / "Kestralon");
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  int listed = 0;
  auto registry =
      commands::command_registry_from_families({vault_command_entries(d.ctx)}, [&](std::string_view, std::string_view) {
        ++listed;
      }).value();
  const commands::CommandEntry* read = registry.find("list_trusted_devices_v3");
  ASSERT_NE(read, nullptr);
  auto refresh = [&](int times) {
    bool ok = true;
    for (int i = 0; i < times; ++i)
      ok = registry.run(*read, {"list_trusted_devices_v3", std::nullopt, "main"}).resolved();
    return ok;
  };
  auto lines = [&] {
    std::size_t n = 0;
    for (const auto& l : log->lines()) n += l.starts_with("error: list_trusted_devices_v3: ");
    return n;
  };
  d.memory_store.set_faults(platform::MemoryCredentialFaults::unreachable());
  EXPECT_FALSE(refresh(3));
  EXPECT_EQ(lines(), 1u);
  EXPECT_EQ(listed, 3);
  d.memory_store.set_faults({});
  EXPECT_TRUE(refresh(1));
  d.device_keys.forget_public_key();
  d.memory_store.set_faults(platform::MemoryCredentialFaults::unreachable());
  EXPECT_FALSE(refresh(2));
  EXPECT_EQ(lines(), 2u);
  (void)set_log_sink(previous);
}

// Device A creates a vault, B is added and joins, A removes B with a rotation; A's keys open every
// clip, the recovery password still opens the vault on a fresh device C. A's secrets sit in a real
// Secret Service when one can be started.
class VaultLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    keyring_ = test::SecretServiceFixture::start("test-pw", &why);
    a_ = std::make_unique<VaultDevice>(keyring_ ? &keyring_->store() : nullptr);
  }
  std::unique_ptr<test::SecretServiceFixture> keyring_;
  std::unique_ptr<VaultDevice> a_;
  VaultDevice b_, c_;
  test::TempDir shared_;
};

TEST_F(VaultLifecycleTest, CreateJoinRemoveRecover) {
  VaultDevice& a = *a_;
  const auto root = shared_.path() / "Kestralon";
  a.use_folder(root);
  b_.use_folder(root);
  c_.use_folder(root);

  std::vector<std::pair<std::string, std::string>> events;
  a.ctx.telemetry_event = [&](std::string_view e, std::string_view d) { events.emplace_back(e, d); };
  auto created = create_new_vault_v3(a.ctx);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(a.services.calls, std::vector<std::string>{"start_sync_engine"});
  // The finished set-up is one telemetry event with its sync method.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"setup_done", "folder"}}));
  const auto a_key = a.device_keys.load_vault_key().value();
  ASSERT_TRUE(a_key.has_value());
  // A second create finds the vault in place.
  EXPECT_FALSE(create_new_vault_v3(a.ctx).ok());

  auto waiting = join_by_wrap_v3(b_.ctx);
  ASSERT_TRUE(waiting.ok()) << waiting.error().message;
  EXPECT_FALSE(waiting.value());

  // B is added by the device code and confirmation code it shows; a code of another key, a
  // device code that is no key, and a blank name are refused before anything is written.
  const auto b_code = this_device_short_code(b_.ctx);
  ASSERT_TRUE(b_code.ok());
  const auto c_code = this_device_short_code(c_.ctx);
  const std::string mismatch =
      "That code does not match this device's key -- do not add it. Re-check the code shown on the new device.";
  const std::string before = read_all(root / "vault.json");
  struct Refused {
    std::string pub, code, name, message;
  } refused[] = {
      {b_.pub_text(), c_code.value(), "Laptop", mismatch},
      {"bm90IGEga2V5", b_code.value(), "Laptop", mismatch},
      {b_.pub_text(), b_code.value(), " \t ", "Enter a name for the new device."},
  };
  for (const auto& r : refused) {
    auto st = pair_new_device(a.ctx, r.pub, r.code, r.name);
    ASSERT_FALSE(st.ok()) << r.code;
    EXPECT_EQ(st.error().message, r.message);
  }
  EXPECT_EQ(read_all(root / "vault.json"), before);
  auto paired = pair_new_device(a.ctx, b_.pub_text(), b_code.value(), "  Laptop ");
  ASSERT_TRUE(paired.ok()) << paired.error().message;
  auto joined = join_by_wrap_v3(b_.ctx);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  EXPECT_TRUE(joined.value());
  EXPECT_EQ(b_.device_keys.load_vault_key().value(), a_key);

  auto rows = list_trusted_devices_v3(a.ctx);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_TRUE(rows.value()[0].is_this_device);
  EXPECT_EQ(rows.value()[1].name, "Laptop");

  ASSERT_TRUE(set_vault_recovery_passphrase(a.ctx, "correct horse").ok());
  const auto clips = put_clips(root, *a_key, 3, a.clock);

  // Removing an unknown key changes nothing; removing oneself is refused.
  auto unknown = remove_trusted_device_v3(a.ctx, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown.value(), (DeviceRemovalResult{false, false, 2, false, 0, 0, false}));
  auto self = remove_trusted_device_v3(a.ctx, a.pub_text());
  ASSERT_FALSE(self.ok());
  EXPECT_EQ(self.error().message, "Use \"Reset this device\" to remove this device itself.");

  auto removed = remove_trusted_device_v3(a.ctx, b_.pub_text());
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(removed.value(), (DeviceRemovalResult{true, true, 1, false, 3, 0, true}));

  // A's new key opens the history, and every clip, now under epoch 1.
  const auto new_key = a.device_keys.load_vault_key().value();
  ASSERT_TRUE(new_key.has_value());
  EXPECT_NE(new_key, a_key);
  auto vault = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(root)).value();
  ASSERT_TRUE(vault.has_value());
  EXPECT_EQ(vault->key_epoch, 1u);
  auto keys = kst::vault::vault_key_set_open(*vault, *new_key);
  ASSERT_TRUE(keys.ok());
  for (const auto& n : clips) {
    const std::string file = read_all(root / "clips" / n);
    auto opened = format::clip_file_open(keys.value(), as_bytes(file));
    ASSERT_TRUE(opened.ok()) << n;
    EXPECT_EQ(opened.value().header.key_epoch, 1u);
    // The old key alone no longer opens it.
    EXPECT_FALSE(format::clip_file_open_with_key(crypto::key_view(*a_key), as_bytes(file)).ok());
  }
  // B is out.
  auto b_again = join_by_wrap_v3(b_.ctx);
  ASSERT_TRUE(b_again.ok());
  EXPECT_FALSE(b_again.value());

  // The recovery password still opens the vault, on a device that never had a key.
  auto recovered = recover_vault_v3(c_.ctx, "correct horse");
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  EXPECT_EQ(c_.device_keys.load_vault_key().value(), new_key);
  auto wrong = recover_vault_v3(c_.ctx, "wrong horse");
  EXPECT_FALSE(wrong.ok());
}

// "Start fresh" where a setup is in place: the create-only command refuses, the fresh start keeps
// the old vault file beside the new one (never deleted, so it can be put back), and this device
// holds the new vault's key. The old setup's devices are no members of the new one, so the LAN
// forgets them too: the mesh stops, its remembered peers, journal and per-peer deletions go with
// the trusted rows, and the engine starts again. With no vault there it simply creates.
TEST(VaultFreshStart, KeepsTheReplacedVaultAndRunsOnTheNewOne) {
  VaultDevice a, other;
  test::TempDir shared;
  const auto root = shared.path() / "Kestralon";
  other.use_folder(root);
  ASSERT_TRUE(create_new_vault_v3(other.ctx).ok());
  const std::string theirs = read_all(root / "vault.json");

  a.use_folder(root);
  ASSERT_TRUE(a.store->change([](settings::AppConfig& c) { c.trusted_devices = {{"b2b2b2b2", "desk B", {}}}; }).ok());
  EXPECT_FALSE(create_new_vault_v3(a.ctx).ok());
  EXPECT_EQ(read_all(root / "vault.json"), theirs);
  EXPECT_EQ(a.store->copy().trusted_devices.size(), 1u);  // a refused create forgets nobody
  auto fresh = replace_vault_v3(a.ctx);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(a.services.calls, (std::vector<std::string>{"stop_sync_engine", "peer_book_clear", "membership_delete",
                                                        "pending_deletes_clear", "start_sync_engine"}));
  EXPECT_TRUE(a.store->copy().trusted_devices.empty());
  const auto kept = root / ("vault.json.replaced-" + std::to_string(a.clock.wall_ms()));
  EXPECT_EQ(read_all(kept), theirs);
  auto mine = kst::vault::vault_load_v3_local(kst::vault::sync_folder_paths(root));
  ASSERT_TRUE(mine.ok() && mine.value());
  EXPECT_NE(read_all(root / "vault.json"), theirs);
  const auto key = a.device_keys.load_vault_key().value();
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(key, other.device_keys.load_vault_key().value());
  ASSERT_EQ(mine.value()->trusted_devices.size(), 1u);
  EXPECT_EQ(mine.value()->trusted_devices[0].device_pub, a.pub_text());

  VaultDevice lone;
  test::TempDir empty;
  lone.use_folder(empty.path() / "Kestralon");
  ASSERT_TRUE(replace_vault_v3(lone.ctx).ok());
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(empty.path() / "Kestralon"))
    files += e.path().filename().string().starts_with("vault.json") ? 1 : 0;
  EXPECT_EQ(files, 1u);  // nothing to keep
}

// Only a rekey brings the engine back, and an engine that does not come back is the command's
// error (the device is out and the key rotated all the same); a removal from this device's own
// vault (LAN-only: no key changes) touches no service.
TEST(TrustedDeviceRemoval, TheEngineRestartsOnlyAfterARekeyAndItsFailureIsTheAnswer) {
  for (const bool lan_only : {false, true}) {
    SCOPED_TRACE(lan_only ? "lan_only" : "folder");
    VaultDevice a, b;
    test::TempDir shared;
    const auto root = shared.path() / "Kestralon";
    a.use_folder(root);
    b.use_folder(root);
    ASSERT_TRUE(create_new_vault_v3(a.ctx).ok());
    ASSERT_TRUE(pair_new_device(a.ctx, b.pub_text(), this_device_short_code(b.ctx).value(), "Laptop").ok());
    if (lan_only) {
      ASSERT_TRUE(a.store->change([](settings::AppConfig& c) { c.sync_mode = "lan_only"; }).ok());
    }
    // The settings know B by its mesh id, pinned to its key.
    ASSERT_TRUE(a.store
                    ->change([&](settings::AppConfig& c) {
                      c.trusted_devices.push_back({"0b0b0b0b", "Laptop", b.pub_text()});
                    })
                    .ok());
    const auto old_key = a.device_keys.load_vault_key().value();
    a.services.calls.clear();
    a.services.start_fails = "the sync engine could not open its history";

    auto removed = remove_trusted_device_v3(a.ctx, b.pub_text());
    EXPECT_EQ(a.services.removed_from_mesh, b.pub_text());
    if (lan_only) {
      ASSERT_TRUE(removed.ok()) << removed.error().message;
      EXPECT_FALSE(removed.value().rekeyed);
      EXPECT_TRUE(a.services.calls.empty());
      EXPECT_EQ(a.device_keys.load_vault_key().value(), old_key);
      continue;
    }
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().context, "remove_trusted_device_v3");
    EXPECT_NE(removed.error().detail.find("the sync engine could not open its history"), std::string::npos)
        << removed.error().detail;
    // The deletions owed to B go from the ledger whether or not the mesh could take B out.
    EXPECT_EQ(a.services.calls, (std::vector<std::string>{"pending_deletes_clear_peers 0b0b0b0b", "stop_sync_engine",
                                                          "start_sync_engine"}));
    EXPECT_NE(a.device_keys.load_vault_key().value(), old_key) << "the rekey stays done";
    auto rows = list_trusted_devices_v3(a.ctx);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows.value().size(), 1u) << "the device stays removed";
  }
}

// The checks before any work: their order, messages, kinds and contexts.
TEST(VaultCommandChecks, OrderKindsAndContexts) {
  VaultDevice d;  // no sync location configured
  struct Case {
    const char* what;
    commands::CmdError error;
    const char* message;
    ErrorKind kind;
    const char* context;
  };
  const Case cases[] = {
      {"unlock short, no location", unlock_vault(d.ctx, "1234567").error(),
       "Older setup password must be at least 8 characters.", ErrorKind::kInternal, "command"},
      {"join short", join_vault(d.ctx, "kstjoin1:x", "short").error(), "Passphrase must be at least 8 characters.",
       ErrorKind::kInternal, "command"},
      {"unlock no location", unlock_vault(d.ctx, "12345678").error(), "Choose a sync folder or configure WebDAV first.",
       ErrorKind::kInternal, "unlock_vault"},
      {"create no location", create_new_vault_v3(d.ctx).error(), "Choose a sync folder first.", ErrorKind::kInternal,
       "command"},
      {"join by wrap no location", join_by_wrap_v3(d.ctx).error(), "Choose a sync folder first.", ErrorKind::kInternal,
       "command"},
      {"recovery set short", set_vault_recovery_passphrase(d.ctx, "abc").error(),
       "Recovery password must be at least 8 characters.", ErrorKind::kValidation, "set_vault_recovery_passphrase"},
      {"recover short", recover_vault_v3(d.ctx, "abc").error(), "Recovery password must be at least 8 characters.",
       ErrorKind::kInternal, "command"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.message) << c.what;
    EXPECT_EQ(c.error.kind, c.kind) << c.what;
    EXPECT_EQ(c.error.context, c.context) << c.what;
  }
  // Lengths are bytes: four two-byte characters pass the check and reach the missing location.
  EXPECT_EQ(unlock_vault(d.ctx, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9").error().message,
            "Choose a sync folder or configure WebDAV first.");
  EXPECT_TRUE(d.services.calls.empty());
}

// Both finishing steps cache the key and start the engine; only the device-key one (create, join
// by wrap, recover, LAN join) counts as a finished set-up. The passphrase one keeps the passphrase.
TEST(VaultSetupFinish, OnlyTheDeviceKeyFormReportsTheFinishedSetUp) {
  VaultDevice d;
  test::TempDir shared;
  d.use_folder(shared.path() / "Kestralon");
  std::vector<std::pair<std::string, std::string>> events;
  d.ctx.telemetry_event = [&](std::string_view e, std::string_view w) { events.emplace_back(e, w); };
  kst::vault::VaultKey key;
  key.bytes[0] = 7;

  ASSERT_TRUE(vault_setup_finish_passphrase(d.ctx, key, "an older passphrase").ok());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(d.services.calls, std::vector<std::string>{"start_sync_engine"});
  ASSERT_TRUE(d.device_keys.load_vault_key().value().has_value());
  EXPECT_EQ(d.device_keys.load_vault_passphrase().value(), std::optional<std::string>("an older passphrase"));

  ASSERT_TRUE(vault_setup_finish(d.ctx, key).ok());
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"setup_done", "folder"}}));
}

}  // namespace
}  // namespace kst::desktop::vault
