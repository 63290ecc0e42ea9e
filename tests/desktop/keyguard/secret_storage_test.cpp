/*
 * Checks which reason the hardware key reports as the known folders change, asking a secret
 * storage built anew for each case.
 */
#include "desktop/keyguard/secret_storage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::keyguard {
namespace {

TEST(SecretStorage, HardwareKeyLivesInTheStateFolderOrIsNotTried) {
  ::setenv("TSS2_LOG", "all+none", 0);
  kst::test::TempDir t;
  auto with_state = platform::make_memory_known_folders({.data = t / "data", .state = t / "state"});
  auto s = make_linux_secret_storage(*with_state, "device:" + (t / "no-tpm").string());
  EXPECT_EQ(s.hardware->hardware_key_state().reason, platform::kHwNoProvider);
  EXPECT_TRUE(std::filesystem::is_directory(t / "state"));  // the markers' folder
  EXPECT_FALSE(std::filesystem::exists(t / "data"));

  auto without = platform::make_memory_known_folders({});
  // The device path is just as absent as before, so the different reason comes from the folders
  // alone.
  auto n = make_linux_secret_storage(*without, "device:" + (t / "no-tpm").string());
  EXPECT_EQ(n.hardware->hardware_key_state().reason, platform::kHwProbeNotWritable);
}

}  // namespace
}  // namespace kst::desktop::keyguard
