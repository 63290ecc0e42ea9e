#include "desktop/filesend/receive_temp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

TEST(ReceiveTemp, NamedByTheTransferAndNeverShared) {
  test::TempDir dir;
  const std::string id = "4f1c2a9e0b7d4c3a8e6f5d4c3b2a1908";
  // A partial file a crash left under the first name stays as it was.
  test::write_file(dir / (".kestralon-" + id + ".part"), "left by a crash");
  auto first = receive_temp_create(dir.path(), id);
  auto second = receive_temp_create(dir.path(), id);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->path.filename(), ".kestralon-" + id + "-2.part");
  EXPECT_EQ(second->path.filename(), ".kestralon-" + id + "-3.part");
  ASSERT_EQ(::write(first->fd, "a", 1), 1);
  ::close(first->fd);
  ::close(second->fd);
  EXPECT_EQ(test::read_file(dir / (".kestralon-" + id + ".part")), "left by a crash");
  EXPECT_EQ(test::read_file(first->path), "a");

  // Another device's id that could reach out of the folder is not used in the name.
  for (std::string_view bad : {"../../etc/x", "", "a/b"}) {
    auto t = receive_temp_create(dir.path(), bad);
    ASSERT_TRUE(t.ok()) << bad;
    EXPECT_EQ(t->path.parent_path(), dir.path()) << bad;
    EXPECT_EQ(t->path.filename().string().rfind(".kestralon-received", 0), 0u) << bad;
    ::close(t->fd);
  }
  EXPECT_FALSE(receive_temp_create(dir / "missing", id).ok());
}

}  // namespace
}  // namespace kst::desktop::filesend
