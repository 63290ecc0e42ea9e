#include "desktop/sync/backend_seed.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/history/clip_rows.hpp"
#include "core/storage/folder_backend.hpp"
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
  history::history_insert_clip(db.value(), local, 3000, as_bytes(body), false, true);
  history::history_set_pinned(db.value(), a, true);
  auto folder = vault::sync_folder_open(tmp / "loc").value();
  storage::FolderBackend backend(folder);

  EXPECT_EQ(seed_new_backend(backend, db.value(), 10), (SeedCounts{2, 1, 0, 0}));
  EXPECT_TRUE(std::filesystem::exists(folder.clips / (a + ".pin")));
  EXPECT_FALSE(std::filesystem::exists(folder.clips / local));  // local-only clips never leave
  std::filesystem::remove(folder.clips / (a + ".pin"));
  // Everything is there already: nothing copied, the missing pin marker written again.
  EXPECT_EQ(seed_new_backend(backend, db.value(), 10), (SeedCounts{0, 1, 2, 0}));
  EXPECT_TRUE(log->contains("seeded 0 clips, 1 markers to new sync backend (2 already present, 0 failed)"));
  set_log_sink(previous);
}

}  // namespace
}  // namespace kst::desktop::sync
