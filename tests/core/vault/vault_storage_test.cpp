/*
 * Runs the folder-backed vault functions against real files in a temporary directory: opening,
 * probing, loading, creating, publishing and replacing vault.json. The tests share a fixture type
 * but each gets its own directory. A test usually writes raw text with put() to reach a state the
 * vault writer would not produce, calls the function under test, then checks both the returned
 * result and the bytes left on disk. The in-memory backend is used where a location must differ
 * from a folder: it has no older location and keeps no copies.
 */
#include "core/vault/vault_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/error/core_error.hpp"
#include "core/format/file_read.hpp"
#include "core/vault/vault_file.hpp"
#include "core/vault/vault_store.hpp"
#include "tests/core/vault/vault_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::vault {
namespace {

using Kind = VaultProbeResult::Kind;
namespace fs = std::filesystem;

// An empty roster and a null recovery still count as valid, whereas leaving both keys out does not
// (see the "v3 without roster" case).
const char* kValidV3 = R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"recovery":null})";

// Samples differ in their id alone, so the vault_id loaded afterwards tells which write won.
VaultFileV3 sample(const std::string& id) {
  VaultFileV3 v;
  v.vault_id = id;
  v.trusted_devices.push_back({"p", "n", "w"});
  return v;
}

std::size_t temp_files_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Directory entries have a non-empty name, so front() is valid here. A count of 0 after a
    // write shows that no hidden temporary file was left behind, also when the write was refused.
    if (name.front() == '.' && name.ends_with(".tmp")) ++n;
  }
  return n;
}

class FolderStorage : public ::testing::Test {
 protected:
  kst::test::TempDir dir;
  // Members are initialised in declaration order, so dir must stay above folder, whose paths are
  // derived from it.
  SyncFolder folder = sync_folder_paths(dir.path());
  void put(const std::string& text) { kst::test::write_file(folder.vault, text); }
};

TEST_F(FolderStorage, PathsAndOpen) {
  EXPECT_EQ(folder.vault, dir.path() / "vault.json");
  EXPECT_EQ(folder.legacy_vault, dir.path() / "kestralon" / "vault.json");
  // Working out the paths creates nothing on disk. It is sync_folder_open that makes the
  // directories, missing parents included: neither a nor a/b exists before the call below.
  EXPECT_FALSE(fs::exists(folder.clips));
  auto opened = sync_folder_open(dir.path() / "a" / "b");
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_TRUE(fs::is_directory(opened->clips));
  EXPECT_TRUE(fs::is_directory(opened->vv));
  EXPECT_TRUE(sync_folder_open(dir.path() / "a" / "b").ok());  // already there is fine
}

// vault.json is written by other devices and the storage provider: what is not a small regular
// file is refused before it is read (never read without end, never waited on).
TEST_F(FolderStorage, ReadRefusesWhatIsNotASmallRegularFile) {
  // /dev/zero never reaches an end of file, so a reader that went by content alone would not come
  // back from this link.
  fs::create_symlink("/dev/zero", folder.vault);
  auto zero = vault_read_file(folder.vault);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "io error: vault.json is not a regular file");
  EXPECT_FALSE(vault_probe_local(folder).ok());
  fs::remove(folder.vault);
  // An ordinary blocking open of a FIFO for reading waits until a writer appears, and there is
  // none here. A reader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(folder.vault.c_str(), 0600), 0);
  EXPECT_FALSE(vault_read_file(folder.vault).ok());
  fs::remove(folder.vault);
  // One byte over the limit, which pins the boundary: kSmallDocumentMax + 1 is already refused.
  put(std::string(format::kSmallDocumentMax + 1, ' '));
  auto big = vault_read_file(folder.vault);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind<CoreError>()->io.kind, IoKind::kFileTooLarge);
}

TEST_F(FolderStorage, ClassificationAndLoading) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    VaultProbeResult probe;
    std::optional<CoreErrorCode> load_error;  // of vault_load_v3
  };
  const Case cases[] = {
      {"absent", std::nullopt, {Kind::kAbsent, 0}, std::nullopt},
      {"empty array", "[]", {Kind::kUnreadable, 0}, CoreErrorCode::kMalformedVault},
      {"plain text", "hello", {Kind::kUnreadable, 0}, CoreErrorCode::kMalformedVault},
      {"version 2", R"({"v":2,"vault_id":"x"})", {Kind::kOtherVersion, 2}, CoreErrorCode::kIncompatibleVaultVersion},
      {"version 4", R"({"v":4})", {Kind::kOtherVersion, 4}, CoreErrorCode::kIncompatibleVaultVersion},
      {"v3 without roster",
       R"({"v":3,"vault_id":"x","key_epoch":0})",
       {Kind::kUnreadable, 0},
       CoreErrorCode::kMalformedVault},
      {"valid v3", kValidV3, {Kind::kValidV3, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Each row starts without a file, so a row that has no text is read as absent wherever it
    // stands in the table.
    fs::remove(folder.vault, ec);
    if (c.text) put(*c.text);
    auto probe = vault_probe_local(folder);
    ASSERT_TRUE(probe.ok()) << c.name;
    EXPECT_EQ(probe->kind, c.probe.kind) << c.name;
    // The version is compared for kOtherVersion only. For the other kinds both sides become 0, so
    // the 3 in the valid row is not checked against probe->v.
    EXPECT_EQ(probe->kind == Kind::kOtherVersion ? probe->v : 0u, c.probe.kind == Kind::kOtherVersion ? c.probe.v : 0u);
    EXPECT_EQ(*vault_v3_present_local(folder), c.probe.kind == Kind::kValidV3) << c.name;

    auto loaded = vault_load_v3_local(folder);
    if (c.load_error) {
      ASSERT_FALSE(loaded.ok()) << c.name;
      const CoreError e = test::core_failure(loaded.error());
      EXPECT_EQ(e.code, *c.load_error) << c.name;
      if (e.code == CoreErrorCode::kMalformedVault) {
        // One text covers bad syntax and a wrong shape alike: "hello" ends here, and so do "[]"
        // and the v3 document without a roster.
        EXPECT_EQ(e.text, "vault.json is not valid JSON");
      }
      if (e.code == CoreErrorCode::kIncompatibleVaultVersion) {
        EXPECT_EQ(e.num, c.probe.v);
      }
    } else {
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().to_string();
      // A missing file is a success without a value, so the absent and the valid row share this
      // branch and differ in has_value() alone.
      EXPECT_EQ(loaded->has_value(), c.text.has_value()) << c.name;
    }
  }
  std::error_code ec;
  fs::remove(folder.vault, ec);
  LocalVaultStore store(folder);
  // The store turns that same absence into an error, so its callers get either a vault or a
  // failure and no empty success.
  EXPECT_CORE_ERROR(store.load_v3(), kNoVault);
}

TEST_F(FolderStorage, VersionTwoLoading) {
  // A full version 2 document, with 16 salt bytes and 32 check bytes. The short one further down
  // has the same version but lacks these fields and fails as malformed, while a valid v3 document
  // fails for its version instead.
  put(R"({"v":2,"vault_id":"x","salt":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"m_cost":19456,"t_cost":2,)"
      R"("parallelism":1,"check_value":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,)"
      R"(28,29,30,31]})");
  // A folder is read through its backend, as the program reads it.
  const FolderVaultBackend backend(folder);
  auto v2 = vault_load_v2(backend);
  ASSERT_TRUE(v2.ok()) << v2.error().to_string();
  EXPECT_EQ((*v2)->m_cost, 19456u);
  put(R"({"v":2,"vault_id":"x"})");
  EXPECT_CORE_ERROR(vault_load_v2(backend), kMalformedVault);
  put(kValidV3);
  EXPECT_CORE_ERROR(vault_load_v2(backend), kIncompatibleVaultVersion);
}

TEST_F(FolderStorage, IncompatiblePresentConsultsTheOlderLocation) {
  fs::create_directories(folder.legacy_vault.parent_path());
  struct Case {
    std::optional<std::string> root, legacy;
    bool want;
  };
  // The two locations follow different rules. In the root, a file that is not a valid v3 vault
  // counts as incompatible, so "garbage" gives true. In the older location only a readable version
  // other than 3 counts, so "text" there gives false and {"v":2} gives true, even beside a valid
  // v3 root.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},      {R"({"v":2})", std::nullopt, true},
      {"garbage", std::nullopt, true},          {kValidV3, R"({"v":2})", true},
      {kValidV3, R"({"v":3,"broken":)", false},  // not a probe at all
      {kValidV3, R"({"v":3})", false},           // v3 there counts as ours even when incomplete
      {std::nullopt, R"({"v":2})", true},       {std::nullopt, "text", false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(folder.vault, ec);
    fs::remove(folder.legacy_vault, ec);
    if (c.root) put(*c.root);
    if (c.legacy) kst::test::write_file(folder.legacy_vault, *c.legacy);
    auto r = vault_incompatible_present_folder(folder);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.root.value_or("-") << " | " << c.legacy.value_or("-");
  }
  // Other locations never look at the older file.
  test::MemoryVaultBackend remote;
  remote.file = to_bytes(kValidV3);
  EXPECT_FALSE(*vault_incompatible_present(remote));
  remote.file = to_bytes(R"({"v":2})");
  EXPECT_TRUE(*vault_incompatible_present(remote));
}

TEST_F(FolderStorage, CreateOnlyNeverReplaces) {
  ASSERT_TRUE(vault_write_create_only_local(folder, sample("first")).ok());
  // The refused second write must leave exactly these bytes, so the file is compared as a whole
  // and not just by its id.
  const std::string before = kst::test::read_file(folder.vault);
  auto again = vault_write_create_only_local(folder, sample("second"));
  EXPECT_CORE_ERROR(again, kAlreadyExists);
  EXPECT_EQ(kst::test::read_file(folder.vault), before);
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
  // The bytes are exactly the writer's.
  EXPECT_EQ(to_bytes(before), vault_file_v3_serialize(sample("first")));
}

// Takes one folder through four states in order: missing, valid v3, version 2, not JSON. Only the
// valid v3 state blocks publishing, so "b" is refused while "a", "c" and "d" land. Each step
// relies on the file the step before it left or put there.
TEST_F(FolderStorage, PublishReplacesAnythingButAValidVault) {
  FolderVaultBackend backend(folder);
  ASSERT_TRUE(vault_publish_new_v3(backend, sample("a")).ok());  // missing: created
  EXPECT_EQ(vault_load_v3_local(folder)->value().vault_id, "a");
  auto taken = vault_publish_new_v3(backend, sample("b"));
  EXPECT_CORE_ERROR(taken, kAlreadyExists);
  EXPECT_EQ(test::core_failure(taken.error()).text, folder.vault.string());
  put(R"({"v":2,"vault_id":"old"})");
  ASSERT_TRUE(vault_publish_new_v3(backend, sample("c")).ok());
  put("not json");
  ASSERT_TRUE(vault_publish_new_v3(backend, sample("d")).ok());
  EXPECT_EQ(vault_load_v3_local(folder)->value().vault_id, "d");
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

// A fresh start keeps whatever vault file was there, byte for byte, under a name of its own (of
// any version, readable or not) and puts the new vault in its place; a location that cannot keep
// the copy leaves the old file untouched.
TEST_F(FolderStorage, AFreshStartKeepsTheVaultItReplaces) {
  FolderVaultBackend backend(folder);
  auto none = vault_replace_keeping_old(backend, sample("first"), 1000);
  ASSERT_TRUE(none.ok()) << none.error().to_string();
  EXPECT_EQ(*none, "");  // nothing was there: created
  EXPECT_EQ(vault_load_v3_local(folder)->value().vault_id, "first");

  // The first entry is a valid v3 file, the one state vault_publish_new_v3 refuses to replace.
  // Here it is replaced as well, because its bytes are kept under another name.
  const std::vector<std::string> olds{kst::test::read_file(folder.vault), R"({"v":2,"vault_id":"old"})", "not json"};
  std::int64_t stamp = 2000;
  for (const std::string& old : olds) {
    put(old);
    // The stamp ends up in the name of the copy, so it is raised before each call: the three
    // rounds give suffixes 2001, 2002 and 2003. Reusing one would run into the clash tested below.
    auto kept = vault_replace_keeping_old(backend, sample("new"), ++stamp);
    ASSERT_TRUE(kept.ok()) << kept.error().to_string();
    EXPECT_EQ(*kept, "vault.json.replaced-" + std::to_string(stamp));
    EXPECT_EQ(kst::test::read_file(dir.path() / *kept), old);
    EXPECT_EQ(vault_load_v3_local(folder)->value().vault_id, "new");
  }
  // A copy of that name already there is never overwritten, and nothing is replaced.
  put("the setup in use");
  // The first round already took 2001, so the name for the copy is in use. The call has to fail
  // before it touches the current file, or the setup in use would be lost without a copy.
  auto clash = vault_replace_keeping_old(backend, sample("other"), 2001);
  EXPECT_CORE_ERROR(clash, kAlreadyExists);
  EXPECT_EQ(kst::test::read_file(folder.vault), "the setup in use");
  EXPECT_EQ(temp_files_in(dir.path()), 0u);

  // This backend overrides nothing that could keep a copy, so the replacement must fail before any
  // write, which replace_writes staying at 0 confirms.
  test::MemoryVaultBackend cannot;  // keeps no copies
  cannot.file = to_bytes("the setup in use");
  EXPECT_FALSE(vault_replace_keeping_old(cannot, sample("other"), 5).ok());
  EXPECT_EQ(cannot.file, to_bytes("the setup in use"));
  EXPECT_EQ(cannot.replace_writes, 0);
}

}  // namespace
}  // namespace kst::vault
