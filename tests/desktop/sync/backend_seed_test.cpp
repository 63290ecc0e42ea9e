/*
 * Seeds one folder location three times from a history holding a pinned clip, a plain clip and a
 * local-only clip, then checks the counts, the files and the log line. Each run starts from what
 * the previous one left in the folder, so the order of the three calls matters.
 */
#include "desktop/sync/backend_seed.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/history/clip_rows.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/sync/clip_marker.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

TEST(BackendSeed, CopiesRecentAndPinnedClipsOnceWithTheirMarkers) {
  test::TempDir tmp;
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  auto db = history::open_history_db(tmp / "history.db", std::make_shared<history::HistoryFileState>());
  ASSERT_TRUE(db.ok());
  const std::string a = "1000-0a1b2c3d-0001.kst", b = "2000-0a1b2c3d-0002.kst", local = "3000-0a1b2c3d-0003.kst";
  const std::string body = "{\"v\":2}\nsealed bytes that are long enough";
  history::history_insert_clip(db.value(), a, 1000, as_bytes(body), false, false);
  history::history_insert_clip(db.value(), b, 2000, as_bytes(body), false, false);
  // The last flag marks this clip local-only. All three clips fit under the limit of 10 used
  // below, so its absence from the folder comes from that flag and not from the cut.
  history::history_insert_clip(db.value(), local, 3000, as_bytes(body), false, true);
  history::history_set_pinned(db.value(), a, true);
  auto folder = vault::sync_folder_open(tmp / "loc").value();
  storage::FolderBackend backend(folder);

  crypto::VaultKeyring keys;
  std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{0x42});
  keys.current_epoch = 3;
  const auto pin = folder.clips / (a + ".pin");
  // Reads the marker from disk at each call, so the same check serves after a rewrite.
  const auto authentic = [&] {
    return kst::sync::clip_marker_authentic(keys, a + ".pin", as_bytes(test::read_file(pin)));
  };

  // The counts are clips written, markers written, clips already present and failures: a and b go
  // out and only a is pinned, hence 2, 1, 0, 0.
  EXPECT_EQ(seed_new_backend(backend, db.value(), 10, &keys), (SeedCounts{2, 1, 0, 0}));
  EXPECT_TRUE(authentic()) << "the other members count the pin only when it authenticates";
  EXPECT_FALSE(std::filesystem::exists(folder.clips / local));  // local-only clips never leave
  // A planted (or an older version's empty) marker is replaced by an authentic one.
  test::write_file(pin, "");
  EXPECT_EQ(seed_new_backend(backend, db.value(), 10, &keys), (SeedCounts{0, 1, 2, 0}));
  EXPECT_TRUE(authentic());
  EXPECT_TRUE(log->contains("seeded 0 clips, 1 markers to new sync backend (2 already present, 0 failed)"));
  // Without the keys (or with pins not synced) no marker is written: an empty one would count nowhere.
  std::filesystem::remove(pin);
  EXPECT_EQ(seed_new_backend(backend, db.value(), 10, nullptr), (SeedCounts{0, 0, 2, 0}));
  EXPECT_FALSE(std::filesystem::exists(pin));
  set_log_sink(previous);
}

}  // namespace
}  // namespace kst::desktop::sync
