#include "desktop/vault/trusted_device_rows.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"

namespace kst::desktop::vault {
namespace {

TEST(TrustedDeviceRowsCollect, RowsInVaultOrderWithTheFirstPinnedMeshId) {
  const std::string mine = base64_encode(Bytes(32, 0x11));
  const std::string theirs = base64_encode(Bytes(32, 0x22));
  const std::vector<kst::vault::TrustedDevice> devices = {
      {mine, "Desk", "w"}, {theirs, "Laptop", "w"}, {"not base64!", "Broken", "w"}};
  const std::vector<settings::ConfigTrustedDevice> known = {
      {"aaaaaaaa", "no key", std::nullopt}, {"bbbbbbbb", "Laptop", theirs}, {"cccccccc", "again", theirs}};
  const auto rows = trusted_device_rows_collect(devices, mine, known, "Desk upstairs");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].is_this_device);
  // This device as its settings name it since a rename; the vault's older name for it is not shown.
  EXPECT_EQ(rows[0].name, "Desk upstairs");
  EXPECT_EQ(trusted_device_rows_collect(devices, mine, known, "")[0].name, "Desk");
  EXPECT_EQ(rows[0].mesh_id, "");
  EXPECT_EQ(rows[0].fingerprint, "02d4 49a3 1fbb 267c");  // sha256sum of 32 bytes of 0x11
  EXPECT_EQ(rows[1].mesh_id, "bbbbbbbb");
  EXPECT_EQ(rows[1].name, "Laptop");
  EXPECT_EQ(rows[2].fingerprint, "");
  EXPECT_FALSE(rows[2].is_this_device);
}

}  // namespace
}  // namespace kst::desktop::vault
