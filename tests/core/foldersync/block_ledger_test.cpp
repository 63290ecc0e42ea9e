/*
 * Checks the block ledger saved beside a partial copy: its exact JSON text, its replacement by a
 * newer one and its refusal of bad input.
 */
#include "core/foldersync/block_ledger.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::foldersync {
namespace {

TEST(BlockLedger, CompactJsonInTableOrderEveryKeyRequired) {
  test::TempDir tmp;
  BlockLedger l;
  l.size = 20971520;
  l.mtime_ms = 1600000000000;
  l.hashes = {std::string(64, 'a')};
  const auto path = tmp / "big.bin.syncing.partial.blocks";
  ASSERT_TRUE(foldersync_save_ledger(path, l).ok());
  EXPECT_EQ(test::read_file(path), R"({"v":1,"size":20971520,"mtime_ms":1600000000000,"block":4194304,"hashes":[")" +
                                       std::string(64, 'a') + R"("]})");
  EXPECT_EQ(foldersync_load_ledger(path), l);

  l.hashes.push_back(std::string(64, 'b'));  // a newer ledger replaces the older one, leaving no temporary
  ASSERT_TRUE(foldersync_save_ledger(path, l).ok());
  EXPECT_EQ(foldersync_load_ledger(path), l);
  // One entry in the folder means the second save replaced the ledger in place.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);

  // Well-formed JSON, but without "hashes" it is refused.
  EXPECT_FALSE(block_ledger_from_json(R"({"v":1,"size":1,"mtime_ms":1,"block":4194304})").ok());
  test::write_file(tmp / "bad", "{not json");
  // Loading gives an empty result for a damaged ledger just as for a missing one.
  EXPECT_FALSE(foldersync_load_ledger(tmp / "bad"));
  EXPECT_FALSE(foldersync_load_ledger(tmp / "missing"));
}

}  // namespace
}  // namespace kst::foldersync
