#include "desktop/transfers/device_outbox.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::transfers {
namespace {

// An e-mail outbox entry's id is its file's name: one that could reach outside the folder or name
// no file is refused by every operation in the outbox's own words, and nothing is written.
TEST(EmailOutbox, IdsFollowTheFileNameRule) {
  test::TempDir tmp;
  EmailOutbox mail{tmp / "state"};
  const std::string longest(64, 'a');
  ASSERT_TRUE(mail.write({longest, "f@example.org", {"/x"}, 1, 0}).ok());
  ASSERT_TRUE(mail.read(longest).value().has_value());
  ASSERT_TRUE(mail.write({"Z9-_", "f@example.org", {"/x"}, 1, 0}).ok());
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                                std::string("a\\b"), std::string("a b"), std::string("..")}) {
    auto written = mail.write({id, "f@example.org", {"/x"}, 1, 0});
    ASSERT_FALSE(written.ok()) << id;
    EXPECT_EQ(written.error().message(), "api: invalid outbox id") << id;
    EXPECT_EQ(mail.read(id).error().message(), "api: invalid outbox id") << id;
    EXPECT_EQ(mail.remove(id).error().message(), "api: invalid outbox id") << id;
  }
  EXPECT_EQ(mail.list().value().size(), 2u);
  // The device outbox keeps its transfer ids' words.
  DeviceOutbox devices{tmp / "state"};
  EXPECT_EQ(devices.read("a.b").error().message(), "invalid transfer id");
}

}  // namespace
}  // namespace kst::desktop::transfers
