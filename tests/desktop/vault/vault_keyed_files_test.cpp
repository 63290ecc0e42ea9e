#include "desktop/vault/vault_keyed_files.hpp"

#include <gtest/gtest.h>

#include "core/filesend/folder_offer.hpp"
#include "core/filesend/resume_store.hpp"
#include "core/filesend/waiting_offers.hpp"
#include "core/shared_files/share_links_store.hpp"
#include "core/store/clip_store.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/trusted_device_commands.hpp"
#include "desktop/vault/vault_setup_commands.hpp"
#include "tests/desktop/vault/vault_fixture.hpp"

namespace kst::desktop::vault {
namespace {

namespace fs = std::filesystem;
namespace sf = ::kst::shared_files;
namespace kf = ::kst::filesend;
using test_support::VaultDevice;

crypto::Key32 key_of(std::uint8_t b) {
  crypto::Key32 k;
  for (auto& x : k.bytes) x = b;
  return k;
}

// One of each of this device's vault-keyed files, sealed under `key`.
struct KeyedFixture {
  VaultKeyedFiles files;
  fs::path links() const { return *files.filesend_state / sf::kShareLinksFileName; }

  void write_all(const crypto::Key32& key, const Clock& clock) {
    const auto at_rest = store::clip_store_key(crypto::key_view(key));
    fs::create_directories(*files.clip_store_dir);
    fs::create_directories(*files.filesend_state);
    store::ClipStore clips(*files.clip_store_dir / store::kClipStoreFileName, crypto::key_view(at_rest));
    ASSERT_TRUE(store::clip_store_save(clips, {}, 7, {}).ok());
    sf::ShareLinkStore links_store(links(), clock);
    ASSERT_TRUE(links_store.add(crypto::key_view(key), {"L1", "a.pdf", 1, 2, "https://x.example/s/L1#secret"}).ok());
    auto resume =
        kf::resume_store_open(*files.filesend_state, crypto::key_view(kf::resume_store_key(crypto::key_view(key))));
    ASSERT_TRUE(resume.ok());
    ASSERT_TRUE(kf::resume_state_write(*resume, "t1", kf::ResumeKind::kSend, as_bytes("send state")).ok());
    ASSERT_TRUE(kf::resume_state_write(*resume, "t1", kf::ResumeKind::kReceive, as_bytes("recv state")).ok());
    if (files.spool) {
      kf::PendingLanOffer waiting;
      waiting.transfer_id = "w1";
      waiting.name = "waiting.txt";
      waiting.size = 4;
      waiting.body = to_bytes("kept");
      auto kept = kf::waiting_offer_keep(*files.spool, crypto::key_view(kf::waiting_offers_key(crypto::key_view(key))),
                                         waiting, 1);
      ASSERT_TRUE(kept.ok());
      (*kept)->keep();
    }
    if (files.sync_folder) {
      ASSERT_TRUE(kf::write_folder_offer(*files.sync_folder, "peer01", "own01", "text/plain", "Desk",
                                         crypto::key_view(key), "note.txt", as_bytes("offered"), system_clock())
                      .ok());
    }
  }

  // Every file reads back under `key`, with what was written.
  void expect_all_open(const crypto::Key32& key, const Clock& clock) {
    const auto at_rest = store::clip_store_key(crypto::key_view(key));
    auto clips = store::clip_store_open_at(*files.clip_store_dir, crypto::key_view(at_rest), clock);
    ASSERT_TRUE(clips.ok());
    EXPECT_EQ(clips->this_device_seq(), 7u);
    EXPECT_FALSE(clips->set_aside());
    sf::ShareLinkStore links_store(links(), clock);
    auto listed = links_store.load(crypto::key_view(key));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->links.size(), 1u);
    EXPECT_EQ(listed->links[0].url, "https://x.example/s/L1#secret");
    EXPECT_FALSE(listed->set_aside);
    const kf::ResumeStore resume{*files.filesend_state, kf::resume_store_key(crypto::key_view(key))};
    for (const auto& [kind, text] :
         {std::pair{kf::ResumeKind::kSend, "send state"}, {kf::ResumeKind::kReceive, "recv state"}}) {
      auto read = kf::resume_state_read(resume, "t1", kind);
      ASSERT_TRUE(read.ok() && *read) << text;
      EXPECT_EQ(as_text(**read), text);
    }
    if (files.spool) {
      auto kept =
          kf::waiting_offers_load(*files.spool, crypto::key_view(kf::waiting_offers_key(crypto::key_view(key))));
      ASSERT_EQ(kept.offers.size(), 1u);
      EXPECT_EQ(std::get<Bytes>(kept.offers[0].offer.body), to_bytes("kept"));
      kept.offers[0].record->keep();
    }
    if (files.sync_folder) {
      auto offers = kf::folder_offers_scan(*files.sync_folder, "peer01", crypto::key_view(key));
      ASSERT_TRUE(offers.ok());
      ASSERT_EQ(offers->size(), 1u);
      EXPECT_EQ((*offers)[0].name, "note.txt");
      EXPECT_EQ(as_text((*offers)[0].bytes), "offered");
    }
  }
};

// Removing a device from a shared vault rekeys it: the clip store, the share links, both resume
// files, a received file waiting to be saved and the offer waiting in the shared folder all open
// under the new key afterwards, and
// the removal names nothing left behind. Only the engine is started again, so a share stays on.
TEST(VaultKeyedFiles, ARemovalCarriesEveryFileToTheNewKey) {
  VaultDevice a, b;
  test::TempDir shared;
  const fs::path root = shared / "Kestralon";
  a.use_folder(root);
  b.use_folder(root);
  ASSERT_TRUE(create_new_vault_v3(a.ctx).ok());
  const auto b_code = this_device_short_code(b.ctx);
  ASSERT_TRUE(b_code.ok());
  ASSERT_TRUE(pair_new_device(a.ctx, b.pub_text(), b_code.value(), "Laptop").ok());
  const auto old_key = a.device_keys.load_vault_key().value();
  ASSERT_TRUE(old_key);

  KeyedFixture f{vault_keyed_files(*a.folders, a.ctx.clip_store_dir, a.store->copy())};
  ASSERT_TRUE(f.files.sync_folder);
  f.write_all(*old_key, a.clock);
  // An address kept from an earlier WebDAV method leaves the folder's offers among the files.
  auto kept_address = a.store->copy();
  kept_address.webdav_url = "https://dav.example/kst";
  EXPECT_EQ(vault_keyed_files(*a.folders, a.ctx.clip_store_dir, kept_address).sync_folder, f.files.sync_folder);

  a.services.calls.clear();
  auto removed = remove_trusted_device_v3(a.ctx, b.pub_text());
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  ASSERT_TRUE(removed.value().rekeyed);
  EXPECT_TRUE(removed.value().files_not_resealed.empty());
  const auto new_key = a.device_keys.load_vault_key().value();
  ASSERT_TRUE(new_key);
  ASSERT_NE(*new_key, *old_key);
  ASSERT_TRUE(f.files.spool);
  f.expect_all_open(*new_key, a.clock);
  // Only the engine starts again; a running share stays on and follows the new key.
  EXPECT_EQ(a.services.calls, (std::vector<std::string>{"stop_sync_engine", "start_sync_engine"}));
}

// A file the old key does not open is named and left byte for byte, the others still move; the
// next start's heal carries what the rekey left under an older key of the vault.
TEST(VaultKeyedFiles, WhatCannotMoveIsNamedAndTheHealCarriesItLater) {
  test::TempDir tmp;
  ManualClock clock{1'700'000'000'000};
  KeyedFixture f{{tmp / "clip-store", tmp / "filesend_state", std::nullopt}};
  const crypto::Key32 first = key_of(1), second = key_of(2), third = key_of(3);
  f.write_all(first, clock);

  // Sealed under neither key of this rekey: named, untouched.
  const std::string before = test::read_file(f.links());
  const std::vector<std::string> left =
      vault_keyed_files_reseal(f.files, crypto::key_view(second), crypto::key_view(third), clock);
  EXPECT_EQ(left, (std::vector<std::string>{"clip_store.enc", "share_links.enc"}));
  EXPECT_EQ(test::read_file(f.links()), before);

  // The vault's history still holds the first key: the heal brings all of it to the current one.
  crypto::VaultKeyring keys{third, 2, {{0, first}, {1, second}}};
  vault_keyed_files_heal(f.files, keys, clock);
  f.expect_all_open(third, clock);
  // A second heal finds nothing to do and keeps it so.
  vault_keyed_files_heal(f.files, keys, clock);
  f.expect_all_open(third, clock);
}

// Around a rekey a share-links call can hold the key after the file's (or the one before it): the
// call fails and leaves the file, so the reseal that follows carries every link. Only the heal,
// which knows every key the vault had, sets aside a list none of them opens (another vault's).
TEST(VaultKeyedFiles, AShareLinksCallWithAKeyNotYetTheFilesLeavesItToTheReseal) {
  test::TempDir tmp;
  ManualClock clock{1'700'000'000'000};
  KeyedFixture f{{tmp / "clip-store", tmp / "filesend_state", std::nullopt}};
  const crypto::Key32 was = key_of(1), now = key_of(2);
  f.write_all(was, clock);
  const std::string before = test::read_file(f.links());
  sf::ShareLinkStore calls(f.links(), clock);
  EXPECT_FALSE(calls.load(crypto::key_view(now)).ok());
  EXPECT_FALSE(calls.add(crypto::key_view(now), {"L2", "b.pdf", 3, 4, "https://x.example/s/L2#k"}).ok());
  EXPECT_FALSE(calls.remove(crypto::key_view(now), "L1").ok());
  EXPECT_EQ(test::read_file(f.links()), before);
  for (const auto& e : fs::directory_iterator(*f.files.filesend_state))
    EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << e.path();

  EXPECT_TRUE(vault_keyed_files_reseal(f.files, crypto::key_view(was), crypto::key_view(now), clock).empty());
  f.expect_all_open(now, clock);
  // The old key now opens nothing, and the reseal says so.
  EXPECT_FALSE(calls.load(crypto::key_view(was)).ok());
  EXPECT_EQ(vault_keyed_files_reseal(f.files, crypto::key_view(key_of(7)), crypto::key_view(key_of(8)), clock),
            (std::vector<std::string>{"clip_store.enc", "share_links.enc"}));

  // A start under a vault whose keys never sealed it: set aside whole, and the list starts again.
  vault_keyed_files_heal(f.files, crypto::VaultKeyring{key_of(8), 0, {}}, clock);
  EXPECT_FALSE(fs::exists(f.links()));
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(*f.files.filesend_state))
    if (e.path().filename().string().starts_with("share_links.enc.unreadable-")) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()).size(), before.size());
    }
  EXPECT_EQ(aside, 1u);
  EXPECT_TRUE(calls.add(crypto::key_view(key_of(8)), {"L3", "c.pdf", 5, 6, "https://x.example/s/L3#k"}).ok());
}

}  // namespace
}  // namespace kst::desktop::vault
