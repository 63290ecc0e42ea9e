/*
 * Scans real temporary folders into catalogs, pages through them, and opens listed entries again
 * by ID and version. SharedFolder supplies a folder to share beside one that counts as private;
 * choose() turns the first into a root and build() scans a root into a catalog. Tests then change
 * the disk behind a finished catalog and check which error text results. The paging tests on byte
 * size fill a catalog by hand instead, so that entry sizes can be exact.
 */
#include "core/shared_files/shared_catalog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "core/json/record.hpp"
#include "core/shared_files/share_error.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::shared_files {
namespace {

namespace fs = std::filesystem;
using test::error_text;
using test::write_file;

const KeepGoing kAlways = [] { return true; };

struct SharedFolder {
  test::TempDir tmp;
  // root and data are siblings inside tmp, so sharing root is allowed, while sharing tmp itself
  // would take in the private folder.
  fs::path root = tmp / "share";
  fs::path data = tmp / "data";  // stands for the program's private storage
  SharedFolder() {
    fs::create_directories(root);
    fs::create_directories(data);
  }
  SharedRoot choose() const {
    auto r = shared_root_choose(root.string(), {data.string()});
    EXPECT_TRUE(r.ok()) << error_text(r);
    return std::move(r).value();
  }
  // Takes the root as an argument rather than using this folder's own, so a root chosen elsewhere,
  // such as the parent directory, can be scanned as well.
  static SharedCatalog build(const SharedRoot& r, bool hidden = false) {
    auto c = shared_catalog_build(r, {.include_hidden = hidden}, kAlways, system_clock());
    EXPECT_TRUE(c.ok()) << error_text(c);
    return std::move(c).value();
  }
};

std::vector<std::string> names_of(const SharedCatalog& c) {
  std::vector<std::string> out;
  for (const Entry& e : c.entries) out.push_back(e.name);
  // A directory is read in no promised order, so names are sorted before they are compared with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The pointer leads into c.entries, so it is valid only while that catalog lives unchanged. If
// several folders hold the same name, the first entry wins; no match gives null.
const Entry* by_name(const SharedCatalog& c, std::string_view name) {
  for (const Entry& e : c.entries)
    if (e.name == name) return &e;
  return nullptr;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(SharedCatalogScan, ListsFilesAndFoldersWithIdsOfTheSlashJoinedPath) {
  SharedFolder f;
  fs::create_directories(f.root / "sub");
  write_file(f.root / "sub" / "a.txt", "hello");
  write_file(f.root / "a\\b", "a backslash is a plain byte here");
  const SharedRoot root = f.choose();
  EXPECT_EQ(root.share_id.size(), 32u);
  const SharedCatalog c = SharedFolder::build(root);
  EXPECT_EQ(names_of(c), (std::vector<std::string>{"a.txt", "a\\b", "sub"}));
  const Entry* sub = by_name(c, "sub");
  const Entry* a = by_name(c, "a.txt");
  ASSERT_TRUE(sub && a);
  EXPECT_TRUE(sub->directory);
  EXPECT_EQ(sub->parent, "");
  EXPECT_EQ(a->parent, sub->id);
  EXPECT_EQ(a->size, 5u);
  // The ID is the SHA-256 of the share ID followed directly by the path from the root, with no
  // separator between them. It depends on neither content nor scan time, which is why it survives
  // a rescan.
  EXPECT_EQ(a->id, hex_encode(crypto::core_sha256(as_bytes(root.share_id + "sub/a.txt"))));
  EXPECT_NE(by_name(c, "a\\b")->id, hex_encode(crypto::core_sha256(as_bytes(root.share_id + "a/b"))));
  // A folder comes before its contents.
  EXPECT_LT(sub - c.entries.data(), a - c.entries.data());
  // Ids hold across rescans; the revision does not.
  const SharedCatalog again = SharedFolder::build(root);
  EXPECT_NE(again.revision, c.revision);
  EXPECT_EQ(by_name(again, "a.txt")->id, a->id);
}

TEST(SharedCatalogScan, SkipRulesHiddenNamesAndDepth) {
  SharedFolder f;
  // The first four names are reserved. thumbs.db differs from Thumbs.db only in case and is
  // listed, so the comparison is case-sensitive.
  for (const char* n : {"Thumbs.db", "desktop.ini", "a.syncing", "b.syncing.partial", "thumbs.db", ".env"})
    write_file(f.root / n, "x");
  fs::create_directories(f.root / ".git" / "objects");
  write_file(f.root / ".git" / "HEAD", "ref");
  fs::path deep = f.root;
  for (int level = 1; level <= 70; ++level) deep /= "d";
  fs::create_directories(deep);

  const SharedRoot root = f.choose();
  const SharedCatalog c = SharedFolder::build(root);
  EXPECT_TRUE(by_name(c, "thumbs.db"));
  for (const char* n : {"Thumbs.db", "desktop.ini", "a.syncing", "b.syncing.partial", ".env", ".git", "HEAD"})
    EXPECT_FALSE(by_name(c, n)) << n;
  const auto folders = std::count_if(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.name == "d"; });
  // 70 nested folders exist. The one at level 65 is still listed but not entered, so levels 66 to
  // 70 do not appear and add only one to the skipped count. HEAD is likewise not counted apart
  // from .git, because a skipped folder is never read.
  EXPECT_EQ(folders, 65);
  // Four reserved names, .env, .git once, and the 65th level's contents once.
  EXPECT_EQ(c.skipped, 7u);

  // include_hidden lifts only the rule on names with a leading dot; the reserved names stay out.
  const SharedCatalog hidden = SharedFolder::build(root, true);
  EXPECT_TRUE(by_name(hidden, ".git") && by_name(hidden, "HEAD") && by_name(hidden, ".env"));
  EXPECT_FALSE(by_name(hidden, "Thumbs.db"));
}

TEST(SharedCatalogScan, LinksInsideTheFolderAreNeverFollowed) {
  SharedFolder f;
  write_file(f.tmp / "outside.txt", "secret");
  fs::create_directories(f.tmp / "outside_dir");
  write_file(f.tmp / "outside_dir" / "inner.txt", "secret too");
  fs::create_symlink(f.tmp / "outside.txt", f.root / "link.txt");
  fs::create_directory_symlink(f.tmp / "outside_dir", f.root / "linked_dir");
  write_file(f.root / "plain.txt", "ok");
  const SharedCatalog c = SharedFolder::build(f.choose());
  EXPECT_EQ(names_of(c), (std::vector<std::string>{"plain.txt"}));
  // One for the file link and one for the folder link. inner.txt behind the latter is not counted,
  // as the scan never goes there.
  EXPECT_EQ(c.skipped, 2u);
}

TEST(SharedCatalogScan, PrivateStorageCannotBeSharedAndIsLeftOutOfAParent) {
  SharedFolder f;
  fs::create_directories(f.data / "inner");
  EXPECT_EQ(error_text(shared_root_choose(f.data.string(), {f.data.string()})), std::string(kPrivateStorageText));
  EXPECT_EQ(error_text(shared_root_choose((f.data / "inner").string(), {f.data.string()})),
            std::string(kPrivateStorageText));
  // A private folder that does not exist yet still guards the place it will take.
  EXPECT_EQ(error_text(shared_root_choose((f.data / "inner").string(), {(f.data / "inner" / "later").string()})), "");
  // The extra /./ names the same folder in other characters, so comparing the raw path texts would
  // not catch it.
  EXPECT_EQ(error_text(shared_root_choose((f.data / "inner").string(), {(f.data / "inner").string() + "/./"})),
            std::string(kPrivateStorageText));

  write_file(f.data / "history.db", "private");
  write_file(f.tmp / "notes.txt", "shared");
  // A folder that contains private storage may be shared; the scan then leaves out the private
  // folder itself together with what is in it.
  auto parent = shared_root_choose(f.tmp.path().string(), {f.data.string()});
  ASSERT_TRUE(parent.ok()) << error_text(parent);
  const SharedCatalog c = SharedFolder::build(*parent);
  EXPECT_TRUE(by_name(c, "notes.txt"));
  EXPECT_FALSE(by_name(c, "data"));
  EXPECT_FALSE(by_name(c, "history.db"));
}

TEST(SharedCatalogScan, ReplacedRootIsNoticedOnReopenRescanAndResolve) {
  SharedFolder f;
  write_file(f.root / "a.txt", "a");
  const SharedRoot root = f.choose();
  const SharedCatalog c = SharedFolder::build(root);
  auto reopened = shared_root_open(root.location(), {f.data.string()});
  ASSERT_TRUE(reopened.ok()) << error_text(reopened);
  EXPECT_EQ(reopened->share_id, root.share_id);

  // The old folder is moved rather than deleted, so its inode stays in use and the new folder
  // cannot receive the same number. Path, file name and content are all as before, which leaves
  // the folder's identity as the thing to notice.
  fs::rename(f.root, f.tmp / "moved");
  fs::create_directories(f.root);
  write_file(f.root / "a.txt", "a");
  for (const std::string& text :
       {error_text(shared_root_open(root.location(), {})),
        error_text(shared_catalog_build(root, {}, kAlways, system_clock())),
        error_text(shared_entry_resolve(root, c, by_name(c, "a.txt")->id, by_name(c, "a.txt")->version))})
    EXPECT_EQ(text, std::string(kRootReplacedText));
}

TEST(SharedCatalogScan, KeepGoingStopsTheScanAndTheEntryLimitCountsKeptEntriesOnly) {
  SharedFolder f;
  write_file(f.root / "a.txt", "a");
  const SharedRoot root = f.choose();
  // The callback refuses from its first call, so even a folder with a single file gives no
  // catalog.
  EXPECT_EQ(error_text(shared_catalog_build(
                root, {}, [] { return false; }, system_clock())),
            std::string(kAccessRemovedText));

  // A smaller limit stands for the 100,000 entries: the counting is the same.
  const CatalogOptions three{.entry_max = 3};
  // a, b and c fill the limit of three exactly, and Thumbs.db does not count. one_more is the
  // fourth kept entry and fails the scan as a whole instead of giving a shortened list. The error
  // names 100,000 whatever entry_max is.
  write_file(f.root / "b.txt", "b");
  write_file(f.root / "c.txt", "c");
  write_file(f.root / "Thumbs.db", "left out, so not counted");
  auto full = shared_catalog_build(root, three, kAlways, system_clock());
  ASSERT_TRUE(full.ok()) << error_text(full);
  EXPECT_EQ(full->entries.size(), 3u);
  write_file(f.root / "one_more", "");
  EXPECT_EQ(error_text(shared_catalog_build(root, three, kAlways, system_clock())),
            "This folder exceeds the 100,000-entry sharing limit. Choose a smaller folder.");
}

TEST(SharedCatalogPages, CursorRulesAndRevision) {
  SharedFolder f;
  const SharedRoot root = f.choose();
  const SharedCatalog empty = SharedFolder::build(root);
  auto first = shared_catalog_page(empty, std::nullopt, 0);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->entries.empty());
  EXPECT_FALSE(first->next);
  EXPECT_EQ(first->total, 0u);
  // A cursor equal to the number of entries is valid and gives an empty page, as 0 did above; only
  // a larger one is refused.
  EXPECT_EQ(error_text(shared_catalog_page(empty, std::nullopt, 5)), "Invalid catalog cursor.");

  // 70 entries make a page of 64 with next = 64, then a page of 6 with no next. Cursor 70 is the
  // valid end and 71 is past it.
  for (int i = 0; i < 70; ++i) write_file(f.root / ("f" + std::to_string(i)), "x");
  const SharedCatalog c = SharedFolder::build(root);
  auto one = shared_catalog_page(c, std::nullopt, 0);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->entries.size(), 64u);
  EXPECT_EQ(one->next, 64u);
  auto two = shared_catalog_page(c, c.revision, 64);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->entries.size(), 6u);
  EXPECT_FALSE(two->next);
  auto end = shared_catalog_page(c, c.revision, 70);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->entries.empty());
  EXPECT_FALSE(end->next);
  EXPECT_EQ(error_text(shared_catalog_page(c, c.revision, 71)), "Invalid catalog cursor.");
  const SharedCatalog rescanned = SharedFolder::build(root);
  // Nothing on disk changed between the scans and 64 is a valid position, but the revision is from
  // the earlier catalog. Entries may be ordered differently after a rescan, so continuing could
  // repeat or miss some.
  EXPECT_EQ(error_text(shared_catalog_page(rescanned, c.revision, 64)), std::string(kCatalogChangedText));
}

// An entry whose compact JSON is exactly `size` bytes.
Entry entry_of_size(std::size_t size) {
  Entry e;
  e.id = std::string(64, 'a');
  e.version = "1:2:3:4:5";
  // Measures the entry with an empty name, then makes up the difference with letters that need no
  // JSON escape, one byte each. size must not be below bare, or the unsigned subtraction would
  // wrap to a huge length.
  const std::size_t bare = json::record_encode(e).size();
  e.name = std::string(size - bare, 'n');
  return e;
}

TEST(SharedCatalogPages, ByteBudgetOfThePage) {
  SharedCatalog c;
  c.revision = "r";
  // A 64th entry would bring the total to 1,024 + 64 × 761 = 49,728 bytes. The size of 760 is
  // chosen so that the byte budget stops the page just before the limit of 64 entries would.
  c.entries.assign(200, entry_of_size(760));
  ASSERT_EQ(json::record_encode(c.entries[0]).size(), 760u);
  auto page = shared_catalog_page(c, std::nullopt, 0);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->entries.size(), 63u);  // 1,024 + 63 × 761 fits in 49,152; a 64th does not
  EXPECT_EQ(page->next, 63u);

  // The page ends before an entry that does not fit, so the first call succeeds with one entry.
  // The error appears only when a page would have to start with the oversized one, as no later
  // page could carry it either.
  c.entries = {entry_of_size(300), entry_of_size(48'128), entry_of_size(300)};
  auto before = shared_catalog_page(c, std::nullopt, 0);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->entries.size(), 1u);
  EXPECT_EQ(before->next, 1u);
  EXPECT_EQ(error_text(shared_catalog_page(c, c.revision, 1)), "A catalog entry exceeds the metadata limit.");
  // 1,024 + 48,127 + 1 is exactly 49,152, so this is the largest entry that fits; one byte more
  // was refused above.
  c.entries[1] = entry_of_size(48'127);
  EXPECT_EQ(error_text(shared_catalog_page(c, c.revision, 1)), "");
}

TEST(SharedCatalogResolve, OpensTheListedVersionOnly) {
  SharedFolder f;
  fs::create_directories(f.root / "sub");
  write_file(f.root / "sub" / "a.txt", "first");
  write_file(f.root / "b.txt", "bee");
  const SharedRoot root = f.choose();
  const SharedCatalog c = SharedFolder::build(root);
  const Entry a = *by_name(c, "a.txt");
  auto fd = shared_entry_resolve(root, c, a.id, a.version);
  ASSERT_TRUE(fd.ok()) << error_text(fd);
  EXPECT_EQ(read_all(fd->get()), "first");

  EXPECT_EQ(error_text(shared_entry_resolve(root, c, std::string(64, 'f'), a.version)),
            "The file is no longer listed.");
  // Both ID and version are right here, but the entry is a folder, and only files can be opened.
  EXPECT_EQ(error_text(shared_entry_resolve(root, c, by_name(c, "sub")->id, by_name(c, "sub")->version)),
            std::string(kFileChangedText));
  // The new text has 9 bytes against 5, so the size changes as well and the test does not rest on
  // the modification time alone.
  write_file(f.root / "sub" / "a.txt", "rewritten");
  EXPECT_EQ(error_text(shared_entry_resolve(root, c, a.id, a.version)), std::string(kFileChangedText));

  // A file or a folder swapped for a link after the scan is not followed out of the share.
  write_file(f.tmp / "outside.txt", "secret");
  const Entry b = *by_name(c, "b.txt");
  fs::remove(f.root / "b.txt");
  // The link replaces the last part of the path, which is reported as a changed file.
  fs::create_symlink(f.tmp / "outside.txt", f.root / "b.txt");
  EXPECT_EQ(error_text(shared_entry_resolve(root, c, b.id, b.version)), std::string(kFileChangedText));
  fs::create_directories(f.tmp / "elsewhere");
  write_file(f.tmp / "elsewhere" / "a.txt", "first");
  fs::rename(f.root / "sub", f.tmp / "old_sub");
  fs::create_directory_symlink(f.tmp / "elsewhere", f.root / "sub");
  // Now a folder on the way to the file is a link, and this gives a different text from a link in
  // the file's own place. The file behind the link has the listed name and the original content,
  // so neither of these would reveal the swap.
  EXPECT_EQ(error_text(shared_entry_resolve(root, c, a.id, a.version)), std::string(kRootReplacedText));
}

}  // namespace
}  // namespace kst::shared_files
