#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

TEST(Dialogs, AnsweredUrlsBecomeLocalPathsOnlyForThisMachinesFiles) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: refused
  };
  const Case kCases[] = {
      {"file:///home/u/a.txt", "/home/u/a.txt"},
      {"file://localhost/home/u/My%20Files/%C3%A9.txt", "/home/u/My Files/\xC3\xA9.txt"},
      {"FILE://LocalHost/srv", "/srv"},
      {"file:/tmp/x", "/tmp/x"},
      {"file:///a%2fb", nullptr},
      {"file://nas/share/a", nullptr},
      {"smb://nas/share", nullptr},
      {"https://example.com/a", nullptr},
      {"file://localhost", nullptr},
      {"file:relative/path", nullptr},
      {"file:///a%00b", nullptr},
      {"file:///a%zz", nullptr},
      {"file:///a%2", nullptr},
      {"no scheme", nullptr},
  };
  for (const Case& c : kCases) {
    auto r = dialog_entry_local_path(DialogEntry::of_url(c.url));
    if (!c.path) {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kInvalid) << c.url;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.url;
    EXPECT_EQ(r.value(), std::filesystem::path(c.path)) << c.url;
  }
  EXPECT_EQ(dialog_entry_local_path(DialogEntry::local("/x/y")).value(), std::filesystem::path("/x/y"));
}

TEST(Dialogs, PathTextReplacesOnlyWhatIsNotUtf8) {
  EXPECT_EQ(dialog_path_text("/home/u/\xC3\xA9t\xC3\xA9"), "/home/u/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(dialog_path_text("/home/u/\xFF"
                             "a"),
            "/home/u/\xEF\xBF\xBD"
            "a");
}

}  // namespace
}  // namespace kst::platform
