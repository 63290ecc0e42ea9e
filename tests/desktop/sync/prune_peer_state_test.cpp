// The members the LAN-only prune spares clips for, read from the saved vectors in history.db and
// the peer book's sightings.

#include "desktop/sync/prune_peer_state.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 1'800'000'000'000;

store::VersionVector vv_of(std::string_view device, std::uint64_t seq) {
  store::VersionVector vv;
  EXPECT_TRUE(store::version_vector_record(vv, device, seq).ok());
  return vv;
}

settings::AppConfig members(std::initializer_list<const char*> ids) {
  settings::AppConfig c;
  c.device_id = "00000000";
  for (const char* id : ids) c.trusted_devices.push_back({id, "", std::nullopt});
  return c;
}

TEST(PrunePeerState, EachMemberSeenWithin90DaysGivesItsSavedVector) {
  test::TempDir dir;
  auto db = kst::history::open_peer_state_table(dir / "history.db");
  ASSERT_TRUE(db.ok()) << db.error().to_string();
  kst::history::peer_state_save(**db, "aaaaaaaa", vv_of("00000000", 7), kNow - 10 * kDay);
  kst::history::peer_state_save(**db, "bbbbbbbb", vv_of("00000000", 3), kNow - 100 * kDay);  // long gone
  kst::history::peer_state_save(**db, "cccccccc", vv_of("00000000", 5), kNow - 100 * kDay);  // the book saw it lately
  kst::history::peer_state_save(**db, "eeeeeeee", vv_of("00000000", 9), kNow);               // no member any more
  // dddddddd was never seen; ffffffff only by the book; this device's own id is no member.
  const PrunePeerSource source{
      [] {
        return members({"00000000", "aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd", "ffffffff"});
      },
      *db,
      [] {
        return std::map<std::string, std::uint64_t>{{"cccccccc", kNow - kDay}, {"ffffffff", kNow - 2 * kDay}};
      }};
  const auto peers = prune_peer_state_load(source, kNow);
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0], vv_of("00000000", 7));
  EXPECT_EQ(peers[1], vv_of("00000000", 5));
  EXPECT_EQ(peers[2], store::VersionVector{}) << "seen, nothing saved: it misses everything";

  // Nobody seen for 90 days: nothing is held for anyone.
  EXPECT_TRUE(prune_peer_state_load({[] { return members({"bbbbbbbb"}); }, *db, {}}, kNow).empty());
}

TEST(PrunePeerState, WithoutReadableSavedVectorsOneEmptyVectorHoldsEveryYoungClip) {
  const auto all = [] { return members({"aaaaaaaa"}); };
  EXPECT_EQ(prune_peer_state_load({all, nullptr, {}}, kNow), std::vector<store::VersionVector>{{}});
  test::TempDir dir;
  auto db = kst::history::open_peer_state_table(dir / "history.db");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE((*db)->connection().lock()->exec("DROP TABLE peer_state").ok());
  EXPECT_EQ(prune_peer_state_load({all, *db, {}}, kNow), std::vector<store::VersionVector>{{}});
}

}  // namespace
}  // namespace kst::desktop::sync
