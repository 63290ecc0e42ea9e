#include "desktop/updater/update_manifest.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::updater {
namespace {

TEST(ReleaseVersion, Ordering) {
  struct Row {
    const char *a, *b;
    int order;  // sign of a <=> b
  };
  const Row rows[] = {
      {"0.21.56", "0.21.56", 0},
      {"0.21.57", "0.21.56", 1},
      {"0.22.0", "0.21.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.21.10", "0.21.9", 1},
      {"0.21.56-beta.1", "0.21.56", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.7", "1.0.0", 0},
  };
  for (const auto& r : rows) {
    auto a = release_version_parse(r.a), b = release_version_parse(r.b);
    ASSERT_TRUE(a && b) << r.a << " " << r.b;
    const auto c = release_version_compare(*a, *b);
    EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), r.order) << r.a << " vs " << r.b;
  }
}

TEST(ReleaseVersion, RefusesWhatIsNotAVersion) {
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.x.0", "1.0.0-", "1.0.0-a..b", "1.0.0-01", "latest"})
    EXPECT_FALSE(release_version_parse(bad)) << bad;
}

TEST(UpdateManifest, PlatformEntryThenOneTargetForm) {
  auto multi = json::record_decode<UpdateManifest>(
      std::string_view(R"({"version":"1.2.3","notes":null,"pub_date":"2026-12-01T00:00:00Z","extra":1,)"
                       R"("platforms":{"linux-x86_64":{"url":"https://u/p","signature":"s"}}})"));
  ASSERT_TRUE(multi) << multi.error().to_string();
  EXPECT_EQ(update_manifest_entry(*multi, "linux-x86_64")->url, "https://u/p");
  EXPECT_FALSE(update_manifest_entry(*multi, "linux-aarch64"));

  auto single = json::record_decode<UpdateManifest>(
      std::string_view(R"({"version":"1.2.3","url":"https://u/q","signature":"t"})"));
  ASSERT_TRUE(single);
  EXPECT_EQ(update_manifest_entry(*single, "linux-x86_64")->signature, "t");
  EXPECT_FALSE(json::record_decode<UpdateManifest>(std::string_view(R"({"notes":"no version"})")));
}

}  // namespace
}  // namespace kst::desktop::updater
