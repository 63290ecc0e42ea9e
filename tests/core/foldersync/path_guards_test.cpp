/*
 * Exercises the path checks that stand between a folder sync job and the disk, using real folders
 * and links in a temporary directory. foldersync_validate_job judges a whole job,
 * foldersync_safe_rel judges one relative name, and foldersync_ensure_parent_within creates the
 * folders above a target while keeping them inside a root. Most refusals are compared by their
 * full message, the others by error code.
 */
#include "core/foldersync/path_guards.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::foldersync {
namespace {

namespace fs = std::filesystem;

// Turns success into the text "ok", so a check that wrongly passes shows up as a readable
// mismatch.
std::string failure_text(const Status& s) { return s.ok() ? "ok" : s.error().message(); }

// An error that is not a CoreError maps to kStaleVaultKey, a code no test here expects, so the
// comparison fails instead of dereferencing null.
CoreErrorCode failure_code(const Status& s) {
  const CoreError* ce = as_core_error(s.error());
  return ce ? ce->code : CoreErrorCode::kStaleVaultKey;
}

// tmp must stay the first member, because src and dst are initialized from it in declaration
// order. Docs is a textual prefix of Docs2 on purpose: an overlap test on plain strings would
// refuse this pair, one on path components accepts it.
struct GuardRoots {
  test::TempDir tmp;
  fs::path src = tmp / "Docs";
  fs::path dst = tmp / "Docs2";
  GuardRoots() {
    fs::create_directories(src);
    fs::create_directories(dst);
  }
};

TEST(FolderSyncValidate, RefusesInOrderAndAcceptsSiblingsWithAPrefix) {
  GuardRoots r;
  JobConfig ok = test::tree_job(r.src, r.dst, SyncMode::kMirror);
  ok.name = "  Photos \t";  // spaces around text pass and are kept
  EXPECT_TRUE(foldersync_validate_job(ok).ok()) << failure_text(foldersync_validate_job(ok));

  JobConfig blank = ok;
  // U+3000 is the ideographic space, so a name counts as blank by Unicode white space and not just
  // by ASCII.
  blank.name = " \t\u3000";
  blank.source = r.tmp / "missing";  // the name is checked before any folder
  EXPECT_EQ(failure_text(foldersync_validate_job(blank)), "lan protocol error: folder sync job needs a name");

  JobConfig missing = ok;
  missing.source = r.tmp / "missing";
  missing.destination = r.tmp / "missing-too";
  EXPECT_EQ(failure_code(foldersync_validate_job(missing)), CoreErrorCode::kIo);
  // With the source valid again, the missing destination must fail by itself.
  missing.source = r.src;
  EXPECT_EQ(failure_code(foldersync_validate_job(missing)), CoreErrorCode::kIo);

  test::tree_write(r.tmp / "file", "x");
  JobConfig file = ok;
  file.source = r.tmp / "file";
  EXPECT_EQ(failure_text(foldersync_validate_job(file)),
            "lan protocol error: folder sync source and destination must be directories");

  fs::create_directories(r.src / "inner");
  fs::create_directory_symlink(r.src, r.tmp / "link-to-docs");
  // Overlap is judged in both directions and on resolved paths: the link leads back to Docs, and
  // Docs/./inner/.. is Docs once the dots are worked out. The inner folder has to exist, since a
  // missing one would fail earlier with kIo.
  const fs::path overlaps[][2] = {{r.src, r.src / "inner"},
                                  {r.src / "inner", r.src},
                                  {r.src, r.tmp / "link-to-docs"},
                                  {r.src, r.tmp / "Docs" / "." / "inner" / ".."}};
  for (const auto& pair : overlaps) {
    JobConfig c = ok;
    c.source = pair[0];
    c.destination = pair[1];
    EXPECT_EQ(failure_text(foldersync_validate_job(c)),
              "lan protocol error: folder sync source and destination must not overlap")
        << pair[0] << " " << pair[1];
  }
}

TEST(FolderSyncValidate, ArchiveFolderMustBeSafeAndRelative) {
  GuardRoots r;
  // A backslash counts as a separator on every platform, so old\2024 passes and \rooted is refused
  // as absolute. A drive prefix is refused even without a slash after it. Parent steps are refused
  // even where they would stay inside, as in a/../b. A single dot is harmless between names but
  // refused at the start.
  const struct {
    const char* archive;
    bool ok;
  } cases[] = {{".sync_archive", true}, {"old", true},    {"old/2024", true}, {"old\\2024", true},
               {"old/./2024", true},    {"", false},      {"/abs", false},    {"\\rooted", false},
               {"C:\\x", false},        {"c:old", false}, {"../up", false},   {"./here", false},
               {"a/../b", false},       {"..", false},    {".", false},       {"//", false}};
  for (const auto& c : cases) {
    JobConfig job = test::tree_job(r.src, r.dst, SyncMode::kMirror);
    job.archive_folder = c.archive;
    const Status s = foldersync_validate_job(job);
    EXPECT_EQ(s.ok(), c.ok) << c.archive;
    if (!s.ok()) {
      EXPECT_EQ(s.error().message(), "lan protocol error: folder sync archive folder must be a safe relative path");
    }
  }
  // An unset archive folder is valid, unlike the empty string refused above, so the two must not
  // be merged.
  JobConfig none = test::tree_job(r.src, r.dst, SyncMode::kMirror);
  EXPECT_TRUE(foldersync_validate_job(none).ok());  // no archive and no deletes: removals are skipped
}

TEST(FolderSyncSafeRel, PlainNamesOnly) {
  for (const char* good : {"a.txt", "Photos/2024/a.jpg", ".hidden/x", "a//b", "a/./b", "a\\b"})
    EXPECT_TRUE(foldersync_safe_rel(good).ok()) << good;
  // Parent steps are refused wherever they stand, and so are drive and network share forms written
  // with backslashes.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "./a", "..", "C:x", "\\\\server\\share\\x"}) {
    auto r = foldersync_safe_rel(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "lan protocol error: unsafe folder sync path");
  }
}

TEST(FolderSyncEnsureParent, CreatesFoldersInsideAndRefusesALinkOut) {
  GuardRoots r;
  EXPECT_TRUE(foldersync_ensure_parent_within(r.dst, r.dst / "a" / "b" / "f.txt").ok());
  EXPECT_TRUE(fs::is_directory(r.dst / "a" / "b"));
  // The parent is the root itself, so there is no folder to create and the call still succeeds.
  EXPECT_TRUE(foldersync_ensure_parent_within(r.dst, r.dst / "top.txt").ok());

  // A link planted in the root that points elsewhere is never walked through, and nothing is made
  // at its far end.
  fs::create_directories(r.tmp / "outside");
  fs::create_directory_symlink(r.tmp / "outside", r.dst / "planted");
  const Status s = foldersync_ensure_parent_within(r.dst, r.dst / "planted" / "new" / "f.txt");
  EXPECT_EQ(failure_text(s), "lan protocol error: folder sync path escaped its selected root");
  // The escape has to be noticed before a folder is created; a check made afterwards would report
  // the same error but leave new behind in outside.
  EXPECT_FALSE(fs::exists(r.tmp / "outside" / "new"));

  EXPECT_EQ(failure_text(foldersync_ensure_parent_within(r.dst, r.tmp / "Docs" / "f.txt")),
            "lan protocol error: folder sync path escaped its selected root");
  // A bare file name has an empty parent path, which is reported with its own code and not as an
  // escape.
  EXPECT_EQ(failure_code(foldersync_ensure_parent_within(r.dst, fs::path("f.txt"))), CoreErrorCode::kMalformedClip);
}

}  // namespace
}  // namespace kst::foldersync
