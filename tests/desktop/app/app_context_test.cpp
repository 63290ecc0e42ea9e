#include "desktop/app/app_context.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "kst/version.hpp"

namespace kst::desktop::app {
namespace {

TEST(AppContext, CarriesThePackageThePlugInsAndTheBundleIconsTheSameOnEveryBuildOfIt) {
  auto ctx = generate_app_context();
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->package.name, "Kestralon");
  EXPECT_EQ(ctx->package.package_name, "kestralon-desktop");
  EXPECT_EQ(ctx->identifier, "net.vantora.kestralon");
  // The package's version is the build's, parsed.
  EXPECT_EQ(std::to_string(ctx->package.version_major) + "." + std::to_string(ctx->package.version_minor) + "." +
                std::to_string(ctx->package.version_patch),
            KST_VERSION);
  EXPECT_EQ(ctx->version, KST_VERSION);
  EXPECT_EQ(ctx->bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"}));
  // Two plug-ins; the build names no update server and no key, so the updater has neither.
  EXPECT_EQ(json::write(ctx->plugins),
            R"({"deep-link":{"desktop":{"schemes":["kestralon"]}},"updater":{"endpoints":[],"pubkey":""}})");
  // Nothing in it depends on the clock or the machine.
  auto again = generate_app_context();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->plugins, ctx->plugins);
  EXPECT_EQ(again->package.description, ctx->package.description);
  EXPECT_EQ(again->window_icon.rgba, ctx->window_icon.rgba);
}

}  // namespace
}  // namespace kst::desktop::app
