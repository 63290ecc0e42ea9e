#include "desktop/filesend/kept_lan_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/filesend/waiting_offers.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

namespace fs = std::filesystem;
namespace kf = ::kst::filesend;

const crypto::Key32 kVaultKey{Bytes(32, 0x21)};
const crypto::Key32 kOtherVaultKey{Bytes(32, 0x22)};

LanFileKeeping keeping_under(const fs::path& spool, const crypto::Key32& vault_key) {
  LanFileKeeping k;
  k.folder = spool;
  k.key = [vault_key] { return std::optional<crypto::Key32>(kf::waiting_offers_key(crypto::key_view(vault_key))); };
  return k;
}

// A record sealed under a key this start does not hold yet (a rekey the vault's heal has still to
// carry it through) is neither removed nor its spool swept: the start after the heal brings it back.
TEST(KeptLanFiles, ARecordUnderAKeyNotYetHealedToKeepsItAndTheSpoolForTheNextStart) {
  test::TempDir dir;
  const fs::path spool = dir / "spool";
  kf::PendingLanOffer offer;
  offer.transfer_id = "t-1";
  offer.name = "note.txt";
  offer.from_name = "Desk";
  offer.peer = "0a000000";
  offer.size = 5;
  offer.body = to_bytes("hello");
  std::vector<std::string> lines;
  const auto log = [&](std::string_view l) { lines.emplace_back(l); };
  auto record = kept_lan_file_record(keeping_under(spool, kVaultKey), offer, 1, log);
  ASSERT_NE(record, nullptr);
  record->keep();  // the program quits
  const fs::path stranded = spool / "kst-spool-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.spool";
  test::write_file(stranded, "a spool file some record may name");

  auto first = kept_lan_files_restore(keeping_under(spool, kOtherVaultKey), log);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(fs::exists(stranded));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("do not open under this vault's key yet"), std::string::npos) << lines.back();

  auto second = kept_lan_files_restore(keeping_under(spool, kVaultKey), log);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->at(0).offer.transfer_id, "t-1");
  EXPECT_FALSE(fs::exists(stranded));  // every record opened: what none names is swept
}

}  // namespace
}  // namespace kst::desktop::filesend
