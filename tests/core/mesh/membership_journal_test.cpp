/*
 * Drives the on-disk membership journal through loading, admitting, removing and pairing, then
 * compares the file with the journal in memory. File bytes and modification times show whether an
 * operation wrote, which is how refused and no-op changes are told from saved ones. Two tests
 * fork: the child changes the journal in a read-only folder or until it is killed, and the parent
 * then judges the file left behind. The child reports by exit status, since a gtest failure
 * recorded in it would not reach the parent.
 */
#include "core/mesh/membership_journal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

namespace fs = std::filesystem;

const std::string kSelf = "5e1f0000";
const std::string kA = "0a000000", kB = "0b000000";

DeviceKey key_of(std::uint8_t b) {
  DeviceKey k{};
  k.fill(b);
  return k;
}

// Gives null after a recorded failure, so a caller that goes on must check the pointer. The error
// text is built only when the check fails, because gtest evaluates the streamed part on failure
// alone.
std::shared_ptr<MembershipJournal> open(const fs::path& dir, const std::vector<JournalSeed>& seeds = {}) {
  auto r = membership_journal_load_or_create(dir, kSelf, seeds);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? r->journal : nullptr;
}

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

TEST(MembershipJournal, LoadOrCreateFromSeeds) {
  test::TempDir dir;
  const auto path = membership_journal_path(dir.path());
  auto created = membership_journal_load_or_create(dir.path(), kSelf,
                                                   {{kA, "a", key_of(1)}, {"NOTMESH!", "x", {}}, {kSelf, "me", {}}});
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->created);
  // Two of the three seeds are refused: one id is not hex and the other is this device's own.
  EXPECT_EQ(created->unusable_seeds, 2u);
  EXPECT_EQ(created->journal->member_ids(), std::vector<std::string>{kA});
  EXPECT_EQ(test::read_file(path), *created->journal->snapshot());

  // A new seed is admitted and written; the same seeds again write nothing.
  ASSERT_TRUE(created->journal->remove(kA).ok());
  // The file still has an entry for kA that holds its removal, so the kA seed is passed over,
  // while kB is unknown there and gets admitted.
  auto again = membership_journal_load_or_create(dir.path(), kSelf, {{kA, "a", {}}, {kB, "b", {}}});
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->journal->member_ids(), std::vector<std::string>{kB});  // the removed seed stays removed
  const std::string written = test::read_file(path);
  // Moved back an hour so that a rewrite would show even where file times are coarse. The stamp is
  // then read back from the disk, as the file system may round the value that was set.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = mtime(path);
  ASSERT_TRUE(membership_journal_load_or_create(dir.path(), kSelf, {{kA, "a", {}}, {kB, "b", {}}}).ok());
  EXPECT_EQ(mtime(path), stamp);
  EXPECT_EQ(test::read_file(path), written);

  // Admitting a current member with the same name and key does not rewrite the file.
  ASSERT_FALSE(again->journal->admit(kB, "b", {})->changed);
  EXPECT_EQ(mtime(path), stamp);
}

TEST(MembershipJournal, InvalidFileIsLeftInPlace) {
  test::TempDir dir;
  const auto path = membership_journal_path(dir.path());
  test::write_file(path, "x");
  // A usable seed is passed on purpose: a file that does not parse must give an error, not be
  // replaced by a journal built from seeds.
  auto r = membership_journal_load_or_create(dir.path(), kSelf, {{kA, "a", {}}});
  ASSERT_FALSE(r.ok());
  const auto* e = as_journal_error(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, JournalErrorCode::kMembership);
  EXPECT_EQ(r.error().message(), "membership: malformed snapshot: not a membership snapshot");
  EXPECT_EQ(test::read_file(path), "x");
  // The conversion to a core error keeps the full message and changes only the kind of error
  // around it.
  const auto lan = membership_error_to_string(r.error());
  ASSERT_NE(as_core_error(lan), nullptr);
  EXPECT_EQ(as_core_error(lan)->code, CoreErrorCode::kLanProtocol);
  EXPECT_EQ(as_core_error(lan)->text, "membership: malformed snapshot: not a membership snapshot");
}

TEST(MembershipJournal, LockedOperations) {
  test::TempDir dir;
  auto j = open(dir.path());
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->admit(kA, "a", {}).ok());
  ASSERT_TRUE(j->remove(kA).ok());
  EXPECT_FALSE(j->contains(kA));
  ASSERT_TRUE(j->record_paired(kA, "a", key_of(1)).ok());  // paired again, with the key it proved
  // A second load reads the key from the file, so this checks what was saved and not what j holds
  // in memory.
  auto reread = open(dir.path());
  EXPECT_EQ(reread->copy()->entries.at(kA).device_key, key_of(1));
  EXPECT_FALSE(j->contains(kSelf));

  // A model error leaves the journal and the file as they were.
  const std::string file = test::read_file(membership_journal_path(dir.path()));
  auto self = j->admit(kSelf, "me", {});
  ASSERT_FALSE(self.ok());
  EXPECT_EQ(as_journal_error(self.error())->code, JournalErrorCode::kMembership);
  EXPECT_EQ(test::read_file(membership_journal_path(dir.path())), file);
}

// A store whose saves fail, as a full or read-only disk would.
class FailingStore final : public TrustStore {
 public:
  // Fails before anything is stored, so a journal that applied the change first and saved
  // afterwards would be left ahead of its store.
  Status save(ByteView) override { return core_error(CoreError::from_errno(EROFS)); }
};

TEST(MembershipJournal, FailedSaveChangesNothing) {
  MembershipJournal j(std::make_unique<FailingStore>(), *membership_journal_new(kSelf));
  auto r = j.admit(kA, "a", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(as_journal_error(r.error())->code, JournalErrorCode::kSave);
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // text comes from the system error.
  EXPECT_EQ(r.error().message().rfind("membership: saving the journal failed: ", 0), 0u) << r.error().message();
  EXPECT_FALSE(j.contains(kA));
  EXPECT_TRUE(j.copy()->entries.empty());
}

// In a read-only folder a change fails with a clear error and the last good file stays. As root,
// permissions do not stop a write, so the folder is made read-only by a bind mount in a mount
// namespace of a child process of its own.
TEST(MembershipJournal, ReadOnlyFolderKeepsTheLastGoodFile) {
  test::TempDir dir;
  const auto folder = dir / "config";
  fs::create_directories(folder);
  // Written while the folder still allows it; this is the good file the last line compares with.
  ASSERT_TRUE(open(folder, {{kA, "a", {}}}));
  const auto path = membership_journal_path(folder);
  const std::string good = test::read_file(path);
  const bool root = geteuid() == 0;
  if (!root) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The order matters. The new namespace comes first, then every mount is made private so that
    // nothing spreads back to the parent's namespace. The folder is bound onto itself to become a
    // mount point, and a second call makes it read-only, because Linux ignores that flag on the
    // first bind.
    if (root && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
      _exit(10);
    auto opened = membership_journal_load_or_create(folder, kSelf, {});
    if (!opened.ok()) _exit(11);
    auto r = opened->journal->admit(kB, "b", {});
    if (r.ok()) _exit(12);
    const auto* e = as_journal_error(r.error());
    // The bind mount refuses with EROFS and the missing write permission with EACCES, so either
    // kind is right, depending on the user running the test.
    const bool refused_write =
        e && (e->save.io.kind == IoKind::kReadOnlyFilesystem || e->save.io.kind == IoKind::kPermissionDenied);
    if (!e || e->code != JournalErrorCode::kSave || !refused_write) _exit(13);
    if (r.error().message().rfind("membership: saving the journal failed: ", 0) != 0) _exit(14);
    if (opened->journal->contains(kB) || !opened->journal->contains(kA)) _exit(15);
    // _exit skips destructors and exit handlers, so the child does not clean up objects that the
    // parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Restored before the checks below, since a failing ASSERT returns at once and would leave the
  // folder without write permission.
  if (!root) fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10)
    GTEST_SKIP() << "no private mount namespace here (FailedSaveChangesNothing covers the rule)";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no read-only mount, 11: open, 12: saved, 13: error kind, 14: text, 15: state";
  EXPECT_EQ(test::read_file(path), good);
}

// Killed at any moment during its saves, the process leaves a file that reads.
TEST(MembershipJournal, SurvivesSigkillDuringSaves) {
  test::TempDir dir;
  const auto path = membership_journal_path(dir.path());
  // The file exists before the first round, so created must be false after each kill.
  ASSERT_TRUE(open(dir.path()));
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      auto opened = membership_journal_load_or_create(dir.path(), kSelf, {});
      if (!opened.ok()) _exit(1);
      auto& j = *opened->journal;
      bool told = false;
      for (std::uint32_t i = 0;; ++i) {
        // Ids run from 00000100 to 00000163 and then repeat, so i = 100 meets the id of i = 0
        // again and flips its membership. A hundred ids stay below the limit of 128 devices, which
        // removed devices count towards too.
        const std::string id = fmt::format("{:08x}", 0x100 + i % 100);
        if (!(j.contains(id) ? j.remove(id) : j.admit(id, "device " + std::to_string(i), {})).ok()) _exit(2);
        if (!told) {
          told = write(ready[1], "x", 1) == 1;
        }
      }
    }
    // With the parent's copy of the write end closed, a child that dies before its first save
    // gives end of file here instead of a read that blocks forever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // the child has saved at least once
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));  // the moment of the kill
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit means the child failed by itself: 1 for the load, 2 for a change.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " exit " << WEXITSTATUS(status);
    auto reopened = membership_journal_load_or_create(dir.path(), kSelf, {});
    ASSERT_TRUE(reopened.ok()) << "round " << round << ": " << reopened.error().to_string();
    EXPECT_FALSE(reopened->created);
  }
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace kst::mesh
