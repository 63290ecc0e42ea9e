#include "core/format/private_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "core/format/atomic_write.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::format {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

unsigned folder_mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<unsigned>(st.st_mode) & 07777u;
}

std::int64_t mtime_ms_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(PrivateFolder, CreatesOwnerOnlyFoldersAndNarrowsAnOpenOne) {
  TempDir tmp;
  const mode_t old = ::umask(022);
  const fs::path dir = tmp / "home" / ".local" / "share" / "kestralon";
  ASSERT_TRUE(private_folder_create(dir).ok());
  EXPECT_EQ(folder_mode(dir), 0700u);
  EXPECT_EQ(folder_mode(tmp / "home" / ".local"), 0700u);  // missing parents too
  ASSERT_TRUE(private_folder_create(dir).ok());            // an existing one is fine

  const fs::path open = tmp / "config" / "kestralon";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  ASSERT_TRUE(private_folder_create(open).ok());
  EXPECT_EQ(folder_mode(open), 0700u);
  EXPECT_EQ(folder_mode(tmp / "config"), 0755u);  // an existing parent is not ours to change

  write_file(tmp / "file", "x");
  EXPECT_FALSE(private_folder_create(tmp / "file").ok());
  EXPECT_FALSE(private_folder_create(tmp / "file" / "below").ok());
  ::umask(old);
}

// Only our own temporaries, in the folder itself, an hour after their last change.
TEST(PrivateFolder, SweepRemovesOnlyStaleTemporariesOfOurWrites) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  const std::string stale = ".config.json." + uuid + ".tmp";
  const std::string fresh = ".vault.last-good.json.1f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  const std::set<std::string> others = {"config.json", ".config.json.tmp", ".config.json." + uuid + ".tmp.keep",
                                        "notes." + uuid + ".tmp"};
  write_file(dir / stale, "half");
  write_file(dir / fresh, "half");
  for (const auto& n : others) write_file(dir / n, "mine");
  fs::create_directories(dir / (".folder." + uuid + ".tmp"));  // not a regular file
  fs::create_directories(dir / "localsync");
  write_file(dir / "localsync" / stale, "another device's");  // below the folder: never looked at
  fs::create_symlink(dir / "config.json", dir / (".link." + uuid + ".tmp"));

  // The clock is the caller's: "an hour" is measured from the files' own times.
  const std::int64_t made = mtime_ms_of(dir / stale);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / fresh).c_str(), nullptr, 0), 0);
  EXPECT_EQ(private_folder_sweep_temporaries(dir, made + kStaleTemporaryMs), 0u);
  const auto before = entries_of(dir);

  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  times[1].tv_sec = static_cast<time_t>((made + kStaleTemporaryMs) / 1000 + 2);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / fresh).c_str(), times, 0), 0);
  EXPECT_EQ(private_folder_sweep_temporaries(dir, made + kStaleTemporaryMs + 1), 1u);
  auto after = before;
  after.erase(stale);
  EXPECT_EQ(entries_of(dir), after);
  EXPECT_TRUE(fs::exists(dir / "localsync" / stale));
  EXPECT_EQ(private_folder_sweep_temporaries(tmp / "absent", made + kStaleTemporaryMs * 10), 0u);

  // In a folder shared with other programs only the temporaries of the one file name go.
  const fs::path shared = tmp / "autostart";
  fs::create_directories(shared);
  const std::set<std::string> theirs = {".other.desktop." + uuid + ".tmp", ".kestralon.desktop.x." + uuid + ".tmp",
                                        ".kestralon." + uuid + ".tmp"};
  for (const auto& n : theirs) write_file(shared / n, "theirs");
  write_file(shared / (".kestralon.desktop." + uuid + ".tmp"), "ours");
  EXPECT_EQ(private_folder_sweep_temporaries(shared, made + kStaleTemporaryMs * 10, "kestralon.desktop"), 1u);
  EXPECT_EQ(entries_of(shared), theirs);
}

// Whatever its age, a temporary with bytes that nobody holds locked is a killed writer's; one a
// write holds (in this process or another), or one still empty, is not.
TEST(PrivateFolder, AbandonedTemporariesGoAtOnceAndAWriteInFlightStays) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string killed = ".clip_store.enc.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  const std::string empty = ".clip_store.enc.1f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  const std::string held = ".clip_store.enc.2f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  write_file(dir / killed, "half a store");
  write_file(dir / empty, "");
  write_file(dir / held, "another writer's");
  write_file(dir / "clip_store.enc", "the store");
  const int other = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  std::size_t during = 99;
  auto written = atomic_write_replace_kept(
      dir / "clip_store.enc",
      [&](const AtomicWritePut& put) -> Status {
        KST_TRY_STATUS(put(as_bytes(std::string("the new store"))));
        during = private_folder_sweep_abandoned_temporaries(dir);
        return {};
      },
      NewFileAccess::kPrivate);
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  EXPECT_EQ(during, 1u);  // the killed writer's, not the write under way
  EXPECT_EQ(entries_of(dir), (std::set<std::string>{empty, held, "clip_store.enc"}));
  EXPECT_EQ(test::read_file(dir / "clip_store.enc"), "the new store");
  ::close(other);
  EXPECT_EQ(private_folder_sweep_abandoned_temporaries(dir, "vault.json"), 0u);  // another file's writes only
  EXPECT_EQ(private_folder_sweep_abandoned_temporaries(dir), 1u);
  EXPECT_EQ(entries_of(dir), (std::set<std::string>{empty, "clip_store.enc"}));
}

}  // namespace
}  // namespace kst::format
