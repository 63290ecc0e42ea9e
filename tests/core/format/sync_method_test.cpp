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

// What each method keeps where, and the word its clipboard traffic is counted under: a
// local-network device keeps a folder of its own, and its traffic is the LAN's.
TEST(SyncMethod, ItsFolderAndItsTrafficWord) {
  struct Case {
    SyncMethod method;
    bool local_folder;
    const char* traffic;
  };
  const Case cases[] = {
      {SyncMethod::kFolder, true, "folder"},
      {SyncMethod::kWebdav, false, "webdav"},
      {SyncMethod::kLanOnly, true, "lan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync_method_keeps_local_folder(c.method), c.local_folder) << sync_method_word(c.method);
    EXPECT_EQ(sync_method_transport_word(c.method), c.traffic) << sync_method_word(c.method);
  }
}

}  // namespace
}  // namespace kst::format
