/*
 * Exercises both ends of a finished pairing: the joiner adopting a vault and the approver adding
 * the joiner to its own. With LAN-only storage the joiner writes a vault file itself; with a
 * shared folder it waits for a file that opens with its key, has the expected id and lists it, and
 * leaves that file untouched. Waiting goes through an injected pause that advances a manual clock,
 * so the timeouts cost no real time. The remaining tests cover stopping that wait and cleaning
 * device names.
 */
#include "desktop/pairing/pair_adoption.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/base/stop_token.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/pairing/pair_names.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// Reads raw bytes for exact before-and-after comparison. A file that cannot be opened reads as
// empty text, so absence needs its own check.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct AdoptionFixture : ::testing::Test {
  test::TempDir dir;
  ManualClock clock{1'700'000'000'000};
  crypto::X25519KeyPair joiner = *crypto::x25519_generate();
  crypto::X25519KeyPair approver = *crypto::x25519_generate();
  JoinAdoption join;
  int pauses = 0;
  std::function<void()> on_pause;
  // Stands in for sleeping: it counts the pause, moves the clock on, then lets the test change the
  // folder. Returning true lets the wait go on; without the clock step the 5 s limit would never
  // be reached.
  AdoptionPause pause = [this](std::chrono::milliseconds d) {
    ++pauses;
    clock.advance(d);
    if (on_pause) on_pause();
    return true;
  };

  AdoptionFixture() {
    join.folder = *kst::vault::sync_folder_open(dir.path() / "store");
    join.vault_id = "5b0c1c7e-0000-4000-8000-000000000003";
    join.vault_key.bytes[1] = 1;
    join.own_secret = joiner.secret;
    join.own_public = joiner.public_key;
    join.own_name = "Laptop";
    join.folder_wait = 5s;
    join.folder_poll = 1s;
  }
  // The shared vault as the approver keeps it, listing the joiner when told.
  void write_shared(bool with_joiner, const kst::vault::VaultKey& key, std::string id) {
    auto v = *kst::vault::vault_v3_assemble(key, approver.public_key, "Desk", std::move(id), clock);
    if (with_joiner) {
      ASSERT_TRUE(kst::vault::vault_upsert_trusted_device(v, key, joiner.public_key, "Laptop").ok());
    }
    ASSERT_TRUE(kst::vault::vault_store_save_local(join.folder, v).ok());
  }
};

TEST_F(AdoptionFixture, LanOnlyWritesItsOwnVaultOnceWithTheApproverWhenGiven) {
  // The pass without an approver has to come first, since approver_key stays set in join once
  // assigned. Each pass opens its own folder so that the first adoption finds no vault there.
  for (const bool with_approver : {false, true}) {
    join.folder = *kst::vault::sync_folder_open(dir.path() / (with_approver ? "both" : "alone"));
    if (with_approver) {
      join.approver_key = approver.public_key;
      join.approver_name = std::string("\x01\x02", 2);
    }
    auto v = vault_adopt_lan_pairing(join, clock, pause);
    ASSERT_TRUE(v.ok()) << v.error().message();
    ASSERT_EQ(v->trusted_devices.size(), with_approver ? 2u : 1u);
    EXPECT_EQ(v->trusted_devices[0].name, "Laptop");
    // The joiner comes first and the approver second. The approver's name consists of two control
    // bytes, so cleaning leaves nothing and the fallback name is stored.
    if (with_approver) {
      EXPECT_EQ(v->trusted_devices[1].name, "New device");
    }
    // A second adoption finds the file and leaves it as it is.
    const std::string before = file_text(join.folder.vault);
    EXPECT_FALSE(vault_adopt_lan_pairing(join, clock, pause).ok());
    EXPECT_EQ(file_text(join.folder.vault), before);
  }
}

TEST_F(AdoptionFixture, SharedFolderIsAdoptedNeverWritten) {
  join.storage = JoinStorage::kFolder;
  struct Case {
    const char* name;
    bool present_at_start;
    bool appears_later;
    bool lists_joiner;
    bool other_key;
    bool other_id;
    bool adopts;
  };
  const Case cases[] = {
      {"listed at once", true, false, true, false, false, true},
      {"synced in while waiting", false, true, true, false, false, true},
      {"never arrives", false, false, false, false, false, false},
      {"never lists this device", true, false, false, false, false, false},
      {"opens to another key", true, false, true, true, false, false},
      {"another vault", true, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left; removing a file that does not exist is no error. The
    // pause count restarts too, because the late arrival is tied to the second pause of each case.
    std::filesystem::remove(join.folder.vault);
    pauses = 0;
    kst::vault::VaultKey key = join.vault_key;
    // Flipping every bit of one byte guarantees a different key. It is done on a copy, so the
    // joiner still holds the key it was given.
    if (c.other_key) key.bytes[0] ^= 0xFF;
    const std::string id = c.other_id ? "5b0c1c7e-0000-4000-8000-0000000000ff" : join.vault_id;
    if (c.present_at_start) write_shared(c.lists_joiner, key, id);
    // Set anew for each case because it refers to that case's own key and id. The file turns up at
    // the second pause, before the 5 s wait has run out.
    on_pause = [&] {
      if (c.appears_later && pauses == 2) write_shared(true, key, id);
    };
    const std::string before = file_text(join.folder.vault);
    auto v = vault_adopt_lan_pairing(join, clock, pause);
    EXPECT_EQ(v.ok(), c.adopts) << (v.ok() ? "" : v.error().message());
    if (c.adopts) {
      EXPECT_EQ(v->trusted_devices.size(), 2u);
    }
    // The late case is left out because the test itself writes the file during the wait.
    if (!c.appears_later) {
      EXPECT_EQ(file_text(join.folder.vault), before) << "the shared vault.json is never written";
    }
    // Comparing contents cannot tell a missing file from an empty one, so this confirms that
    // waiting in vain created nothing.
    if (!c.present_at_start && !c.appears_later) {
      EXPECT_FALSE(std::filesystem::exists(join.folder.vault));
    }
  }
}

// The service waits for the shared folder on its stop token: a stop ends an hour's wait at once.
TEST_F(AdoptionFixture, StopEndsTheWaitForTheSharedFolder) {
  join.storage = JoinStorage::kFolder;
  join.folder_wait = std::chrono::hours(2);
  join.folder_poll = std::chrono::hours(1);
  StopToken stop;
  std::thread stopper([&] { stop.request_stop(); });
  // Uses the real clock and a real wait on the token. The stop may come before the wait begins or
  // during it, and either way the adoption fails with the same text as a vault that never lists
  // this device.
  auto v = vault_adopt_lan_pairing(join, system_clock(), [&](std::chrono::milliseconds d) { return stop.wait_for(d); });
  stopper.join();
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message().find(kSharedVaultNotListed), std::string::npos) << v.error().message();
}

TEST_F(AdoptionFixture, ApproverAddsTheJoinerUnderItsCleanedName) {
  join.folder = *kst::vault::sync_folder_open(dir.path() / "approver");
  write_shared(false, join.vault_key, join.vault_id);
  kst::vault::LocalVaultStore store(join.folder);
  std::size_t listed_in_saved = 0;
  // The name is only control characters and spaces, so the fallback is returned. The callback
  // receives the vault with two devices, the approver and the joiner.
  auto name = vault_add_lan_paired_device(
      store, join.vault_key, joiner.public_key, "\x1b\x7f   ",
      [&](const kst::vault::VaultFileV3& v) { listed_in_saved = v.trusted_devices.size(); });
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "New device");
  EXPECT_EQ(listed_in_saved, 2u) << "the backup hears the vault that lists the joiner";
  auto loaded = *kst::vault::vault_load_v3_local(join.folder);
  ASSERT_TRUE(loaded);
  // Being listed is not enough: the joiner must be able to recover the vault key from the saved
  // file with its own secret.
  auto opened = kst::vault::vault_unwrap_key_for_device(*loaded, joiner.secret, joiner.public_key);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(*opened == join.vault_key);
}

TEST(PairDeviceNameClean, CutTrimmedAndNeverEmpty) {
  // The "evil" literal is split because a hex escape takes in every hex digit after it, and the
  // leading "e" would otherwise become part of the last escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"  Desk  ", "Desk"},
      {"", "New device"},
      {"\xe2\x80\xae"
       "evil",
       "evil"},
      {std::string(50, 'x'), std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pair_device_name_clean(c.in), c.out) << c.in;
  }
  // Whole characters: 41 two-byte letters keep 40.
  std::string wide;
  for (int i = 0; i < 41; ++i) wide += "\xc3\xa9";
  // 41 letters of two bytes are 82 bytes; keeping 40 letters leaves 80. A limit counted in bytes
  // would have left 40.
  EXPECT_EQ(pair_device_name_clean(wide).size(), 80u);
}

}  // namespace
}  // namespace kst::desktop::pairing
