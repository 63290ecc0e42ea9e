#include "desktop/transfers/device_outbox.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::transfers {
namespace {

// The file holds two-space indented JSON with all five keys in order, and reads back whole.
TEST(EmailOutbox, FileIsIndentedWithAllFiveKeys) {
  test::TempDir tmp;
  EmailOutbox mail{tmp / "state"};
  const ::kst::shared_files::OutboxEntry e{
      "q-1_A", "bob@example.com", {"/home/u/a.txt", "/home/u/b.txt"}, 1765800000000, 0};
  ASSERT_TRUE(mail.write(e).ok());
  EXPECT_EQ(test::read_file(tmp / "state" / "q-1_A.outbox.json"),
            "{\n"
            "  \"id\": \"q-1_A\",\n"
            "  \"to_email\": \"bob@example.com\",\n"
            "  \"paths\": [\n"
            "    \"/home/u/a.txt\",\n"
            "    \"/home/u/b.txt\"\n"
            "  ],\n"
            "  \"queued_at_ms\": 1765800000000,\n"
            "  \"attempts\": 0\n"
            "}");
  auto back = mail.read("q-1_A");
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, e);
}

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
