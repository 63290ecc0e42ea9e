#include "platform/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

TEST(LinuxUrlOpener, StartsTheLauncherWithTheTargetAsOneArgument) {
  test::TempDir tmp;
  const auto launcher = tmp / "opener";
  const auto record = tmp / "args";
  test::write_file(launcher, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + record.string() +
                                 ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n");
  ::chmod(launcher.c_str(), 0755);
  auto opener = make_linux_url_opener(launcher.string());
  ASSERT_TRUE(opener->open("/tmp/a folder/$(touch x); b.txt").ok());
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
  EXPECT_EQ(test::read_file(record), "[/tmp/a folder/$(touch x); b.txt]");
}

TEST(LinuxUrlOpener, AMissingLauncherIsTheOnlyFailure) {
  auto opener = make_linux_url_opener("/nonexistent/kst-opener");
  EXPECT_FALSE(opener->open("https://example.org/").ok());
}

}  // namespace
}  // namespace kst::platform
