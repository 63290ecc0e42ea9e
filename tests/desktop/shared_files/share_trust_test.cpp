#include "desktop/shared_files/share_trust.hpp"

#include <gtest/gtest.h>

#include "core/shared_files/share_keys.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/share_node.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shared_files {
namespace {

namespace sf = ::kst::shared_files;

crypto::Key32 key_of(std::uint8_t b) { return test::share_node_secret(b); }

// This device, two others and the vault they share, as this device's copy holds it; the copy
// is read through a loader that counts its reads.
struct Trust {
  test::TempDir tmp;
  ManualClock clock{1'700'000'000'000};
  crypto::Key32 own = key_of(0x11), laptop = key_of(0x22), phone = key_of(0x33);
  crypto::Key32 vault_key = key_of(0x70);
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({tmp / "home", tmp / "config", tmp / "data", tmp / "dl", tmp / "state"});
  std::shared_ptr<settings::SettingsStore> settings =
      std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
  std::optional<kst::vault::VaultFileV3> copy;
  int mark = 0;
  int reads = 0;
  ShareTrust trust{{settings,
                    [this]() -> std::optional<std::string> {
                      if (!copy) return std::nullopt;
                      return std::to_string(mark);
                    },
                    [this] {
                      ++reads;
                      return copy;
                    }},
                   own,
                   sf::shared_group_key(crypto::key_view(vault_key)),
                   test::share_node_key(own)};

  void make_vault() {
    auto v = kst::vault::vault_new_v3(vault_key, own, kst::vault::device_public_key(own), "Desk", clock);
    ASSERT_TRUE(v.ok());
    for (const auto& [secret, name] : {std::pair{laptop, "Laptop"}, {phone, "Phone"}})
      ASSERT_TRUE(
          kst::vault::vault_upsert_trusted_device(*v, vault_key, kst::vault::device_public_key(secret), name).ok());
    copy = std::move(v).value();
    ++mark;
  }
  bool allowed(const crypto::Key32& secret) { return trust.current()->trusted.contains(test::share_node_key(secret)); }
};

// Asked for every request and every block, the copy is read once until it is rewritten.
TEST(ShareTrust, TheCopyIsReadOnlyWhenItChanges) {
  Trust t;
  t.make_vault();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(t.allowed(t.laptop));
  EXPECT_EQ(t.reads, 1);
  ++t.mark;
  EXPECT_TRUE(t.allowed(t.phone));
  EXPECT_EQ(t.reads, 2);
  // A settings change builds the table again too (without a copy it is the settings' list).
  ASSERT_TRUE(t.settings->change([](settings::AppConfig& c) { c.device_name = "Desk 2"; }).ok());
  EXPECT_TRUE(t.allowed(t.phone));
  EXPECT_EQ(t.reads, 3);
}

// A rekey that removes the phone: the phone is refused at once, and the group key is the new
// vault key's without the runtime starting again. A copy this device cannot open keeps the key.
TEST(ShareTrust, ARekeyMovesTheGroupKeyAndDropsTheRemovedDevice) {
  Trust t;
  t.make_vault();
  const crypto::Key32 before = t.trust.current()->group_key;
  EXPECT_EQ(before, sf::shared_group_key(crypto::key_view(t.vault_key)));
  ASSERT_TRUE(t.allowed(t.phone));

  auto rekeyed = kst::vault::vault_remove_device(*t.copy, t.vault_key, test::share_node_key(t.phone), t.clock);
  ASSERT_TRUE(rekeyed.ok());
  ++t.mark;
  EXPECT_FALSE(t.allowed(t.phone));
  EXPECT_TRUE(t.allowed(t.laptop));
  EXPECT_EQ(t.trust.current()->group_key, sf::shared_group_key(crypto::key_view(rekeyed->key)));
  EXPECT_NE(t.trust.current()->group_key, before);

  // This device's entry no longer opens (another device's wrap in its place): nobody is trusted,
  // as the copy does not list this device, and the key stays.
  const crypto::Key32 kept = t.trust.current()->group_key;
  for (auto& d : t.copy->trusted_devices)
    if (d.device_pub == test::share_node_key(t.own)) d.device_pub = test::share_node_key(key_of(0x44));
  ++t.mark;
  EXPECT_TRUE(t.trust.current()->trusted.empty());
  EXPECT_EQ(t.trust.current()->group_key, kept);
}

}  // namespace
}  // namespace kst::desktop::shared_files
