#include "desktop/app/app_context.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "desktop/shell/bridge_authority.hpp"
#include "desktop/shell/web_bridge.hpp"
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
  // The access authority of the tables, and the bridge as the one global script.
  EXPECT_EQ(ctx->authority.allowed.size(), shell::bridge_access_tables().granted.size());
  EXPECT_EQ(ctx->global_scripts, std::vector<std::string>{shell::web_bridge_script()});
  // Two plug-ins; the build names no update server and no key, so the updater has neither.
  EXPECT_EQ(json::write(ctx->plugins),
            R"({"deep-link":{"desktop":{"schemes":["kestralon"]}},"updater":{"endpoints":[],"pubkey":""}})");
  // Nothing in it depends on the clock or the machine.
  auto again = generate_app_context();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->plugins, ctx->plugins);
  EXPECT_EQ(again->package.description, ctx->package.description);
  EXPECT_EQ(again->window_icon.rgba, ctx->window_icon.rgba);
  EXPECT_EQ(again->authority.allowed, ctx->authority.allowed);
  EXPECT_EQ(again->global_scripts, ctx->global_scripts);
}

}  // namespace
}  // namespace kst::desktop::app
