/*
 * Covers the copy of the vault that a device keeps in its own configuration folder: saving,
 * loading, marking and deleting it. A save takes the vault together with the key and the device
 * secret and refuses, without logging, a vault they do not open; a failed write is logged as a
 * warning. The fixture captures the log for the length of each test and starts with a folder that
 * does not exist yet, so saving has to create it.
 */
#include "core/vault/vault_backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_file.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/core/vault/vault_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::vault {
namespace {

namespace fs = std::filesystem;

class Backup : public ::testing::Test {
 protected:
  kst::test::TempDir dir;
  // Built from `dir`, so it has to be declared after it.
  fs::path folder = dir.path() / "config" / "kestralon";
  test::TestDevice me = test::make_device();
  VaultFileV3 vault;
  VaultKey key;
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;

  void SetUp() override {
    auto made = vault_create_v3(me.pub, "me", ManualClock(1'700'000'000'000));
    ASSERT_TRUE(made.ok());
    vault = made->vault;
    key = made->key;
    previous = set_log_sink(sink);
  }
  // Runs even when a test body stops at a failed ASSERT, so the capturing sink does not stay
  // behind for the next test.
  void TearDown() override { set_log_sink(previous); }
  // Spelled out by hand so that vault_backup_path has something independent to be compared with.
  fs::path path() const { return dir.path() / "config" / "kestralon" / "vault.last-good.json"; }
};

TEST_F(Backup, SavesTheWriterBytesAndLoadsThemBack) {
  EXPECT_EQ(*vault_backup_path(folder), path());
  ASSERT_TRUE(vault_backup_save(folder, vault, key, me.secret));
  EXPECT_EQ(to_bytes(kst::test::read_file(path())), vault_file_v3_serialize(vault));
  for (const auto& e : fs::directory_iterator(path().parent_path())) {
    EXPECT_EQ(e.path().filename(), "vault.last-good.json");  // no temporary left
  }
  auto back = vault_backup_load(folder);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, vault);
}

// Each start saves the vault it runs on: the copy already kept stays the same file (its mark, which
// the shared files' trust follows, does not move), a changed vault replaces it.
TEST_F(Backup, ASaveOfTheKeptCopyLeavesTheFile) {
  ASSERT_TRUE(vault_backup_save(folder, vault, key, me.secret));
  const auto kept = vault_backup_mark(folder);
  ASSERT_TRUE(kept);
  // The same vault again: the save reports success, yet the mark stays as it was.
  ASSERT_TRUE(vault_backup_save(folder, vault, key, me.secret));
  EXPECT_EQ(vault_backup_mark(folder), kept);
  VaultFileV3 renamed = vault;
  // A name is enough to make the vault differ; key and wraps stay the same, so the save is still
  // accepted.
  renamed.trusted_devices[0].name = "me, renamed";
  ASSERT_TRUE(vault_backup_save(folder, renamed, key, me.secret));
  EXPECT_NE(vault_backup_mark(folder), kept);
  EXPECT_EQ(vault_backup_load(folder), renamed);
}

TEST_F(Backup, RefusesQuietly) {
  VaultFileV3 v2 = vault;
  v2.v = 2;
  EXPECT_FALSE(vault_backup_save(folder, v2, key, me.secret));
  VaultKey wrong;
  EXPECT_FALSE(vault_backup_save(folder, vault, wrong, me.secret));
  // The vault and key belong together here, but the secret is that of a device which is not on the
  // roster.
  EXPECT_FALSE(vault_backup_save(folder, vault, key, test::make_device().secret));
  EXPECT_FALSE(fs::exists(path()));
  // A refusal leaves no line in the log, unlike the write failure tested below.
  EXPECT_TRUE(sink->lines().empty());

  // A configuration folder that cannot be made (a file stands in its way).
  kst::test::write_file(dir.path() / "blocker", "x");
  const fs::path nowhere = dir.path() / "blocker" / "kestralon";
  // A folder cannot be created beneath a regular file, so there is no path to give, and save and
  // load fail along with it.
  EXPECT_FALSE(vault_backup_path(nowhere));
  EXPECT_FALSE(vault_backup_save(nowhere, vault, key, me.secret));
  EXPECT_FALSE(vault_backup_load(nowhere));
}

TEST_F(Backup, AWriteFailureIsLogged) {
  fs::create_directories(path());  // a folder where the file should go
  EXPECT_FALSE(vault_backup_save(folder, vault, key, me.secret));
  ASSERT_EQ(sink->lines().size(), 1u);
  // rfind with position 0 looks only at the start, so this checks the prefix and leaves open the
  // system's reason that follows it.
  EXPECT_EQ(sink->lines()[0].rfind("vault backup: could not write the local copy: ", 0), 0u);
  EXPECT_EQ(sink->entries()[0].level, LogLevel::kWarn);
}

TEST_F(Backup, DamagedOrMissingCopiesAreAbsent) {
  EXPECT_FALSE(vault_backup_load(folder));
  fs::create_directories(path().parent_path());
  // An object without members, one cut off before its closing brace, an empty file, and a good
  // array with text after it. All load as absent, not as an error.
  for (const char* text : {"{}", R"({"v":3,"vault_id":"x")", "", "[3,\"x\",0,[],null] trailing"}) {
    kst::test::write_file(path(), text);
    EXPECT_FALSE(vault_backup_load(folder)) << text;
  }
  // The backup is read without the version probe.
  kst::test::write_file(path(), R"([3,"x",0,[],null])");
  // The roster is empty and still the copy loads: unlike a save, a load is given no key to test it
  // with.
  EXPECT_TRUE(vault_backup_load(folder));
}

TEST_F(Backup, Delete) {
  // Nothing has been saved yet, and deleting a copy that is not there counts as success.
  EXPECT_TRUE(vault_backup_delete(folder).ok());
  ASSERT_TRUE(vault_backup_save(folder, vault, key, me.secret));
  EXPECT_TRUE(vault_backup_delete(folder).ok());
  EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
}  // namespace kst::vault
