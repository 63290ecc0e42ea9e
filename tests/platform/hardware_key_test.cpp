// What every hardware key platform does, checked against the memory platform the tests use and a
// TPM 2.0 (swtpm): sizes, round trips, and failures with their kind.

#include "platform/hardware_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/memory/hardware_key_memory.hpp"
#include "tests/support/swtpm_fixture.hpp"

namespace kst::platform {
namespace {

void check_hardware_key_contract(HardwareKeyPlatform& platform) {
  auto provider = platform.open_provider();
  ASSERT_TRUE(provider.ok()) << provider.error().message();
  auto key = (*provider)->open_or_create_device_key();
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_FALSE((*key)->private_part_exportable());
  for (const std::size_t size : {std::size_t{1}, kHardwareKeyMaxPlaintext}) {
    const Bytes secret(size, 0x5a);
    auto sealed = (*key)->encrypt(secret);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    EXPECT_EQ(sealed->size(), 256u);
    auto opened = (*key)->decrypt(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(Bytes(opened->view().begin(), opened->view().end()), secret);
  }
  for (const std::size_t size : {std::size_t{0}, kHardwareKeyMaxPlaintext + 1}) {
    auto r = (*key)->encrypt(Bytes(size, 1));
    ASSERT_FALSE(r.ok()) << size;
    EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kInvalid) << size;
  }
  auto garbage = (*key)->decrypt(Bytes(256, 7));
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(platform_fault_of(garbage.error()), PlatformFault::kRefused);
}

TEST(HardwareKeyPlatformContract, MemoryPlatform) {
  MemoryHardwareKeyPlatform platform;
  check_hardware_key_contract(platform);
}

TEST(HardwareKeyPlatformContract, SoftwareTpm) {
  std::string why;
  auto tpm = test::SwtpmFixture::start(&why);
  if (!tpm) GTEST_SKIP() << "no software TPM on this machine: " << why;
  auto platform = make_tpm_hardware_key_platform({tpm->tcti(), tpm->folder() / "keys"});
  check_hardware_key_contract(*platform);
}

// A computer without a TPM is told as one error value, with nothing of the TCTI loader's own
// complaints on stderr (it wrote three lines at every start).
TEST(HardwareKeyPlatformContract, AComputerWithoutATpmSaysSoQuietly) {
  const auto dir = std::filesystem::temp_directory_path() / "kst-no-tpm";
  const std::string absent = (dir / "tpmrm0").string();
  auto platform = make_tpm_hardware_key_platform({"device:" + absent, dir / "keys"});
  testing::internal::CaptureStderr();
  auto provider = platform->open_provider();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(provider.ok());
  EXPECT_EQ(platform_fault_of(provider.error()), PlatformFault::kUnavailable);
  EXPECT_EQ(provider.error().message(), "no TPM on this computer: " + absent + " is absent");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace kst::platform
