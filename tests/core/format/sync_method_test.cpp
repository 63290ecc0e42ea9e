#include "core/format/sync_method.hpp"

#include <gtest/gtest.h>

#include "tests/support/enum_words_check.hpp"

namespace kst::format {
namespace {

TEST(SyncMethod, WordsBothWaysAndAnUnknownOneIsRefused) {
  test::expect_enum_words<SyncMethod>(
      {{SyncMethod::kFolder, "folder"}, {SyncMethod::kWebdav, "webdav"}, {SyncMethod::kLanOnly, "lan_only"}},
      {"WEBDAV", "lan", ""}, "one of `folder`, `webdav`, `lan_only`");
  for (const char* word : {"cloud", "webdav ", "Folder", ""})
    EXPECT_EQ(sync_method_from_word(word).error().message(), "unknown sync method '" + std::string(word) + "'");
}

// The settings' rule: the stored word wins, an empty one reads from the WebDAV address, and an
// unknown one is refused whatever else is set.
TEST(SyncMethod, TheMethodInForce) {
  struct Case {
    const char* mode;
    const char* url;
    std::optional<SyncMethod> want;
  };
  const Case cases[] = {
      {"", "https://x", SyncMethod::kWebdav},
      {"", "", SyncMethod::kFolder},
      {"lan_only", "https://x", SyncMethod::kLanOnly},
      {"folder", "https://x", SyncMethod::kFolder},
      {"cloud", "", std::nullopt},
      {"cloud", "https://x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = sync_method_in_force(c.mode, c.url);
    EXPECT_EQ(got.ok(), c.want.has_value()) << c.mode << " " << c.url;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.mode << " " << c.url;
    }
  }
  EXPECT_EQ(sync_method_in_force("s3", "").error().message(), "unknown sync method 's3'");
}

}  // namespace
}  // namespace kst::format
