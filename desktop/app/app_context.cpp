#include "desktop/app/app_context.hpp"

#include "desktop/icons/window_icon.hpp"
#include "desktop/shell/web_bridge.hpp"
#include "desktop/updater/update_manifest.hpp"
#include "desktop/updater/updater.hpp"
#include "kst/version.hpp"

namespace kst::desktop::app {
namespace {

// The deep links first, then the updater's endpoints (in the order they are tried) and key, as the
// build names them.
json::Value plugin_config() {
  const updater::UpdateServerValues update = updater::update_server_values_from_build();
  json::Array endpoints(update.endpoints.begin(), update.endpoints.end());
  return json::Object{{"deep-link", json::Object{{"desktop", json::Object{{"schemes", json::Array{"kestralon"}}}}}},
                      {"updater", json::Object{{"endpoints", std::move(endpoints)}, {"pubkey", update.public_key}}}};
}

}  // namespace

Result<shell::AppContext> generate_app_context() {
  shell::AppContext ctx;
  ctx.product_name = "Kestralon";
  ctx.identifier = std::string(kAppIdentifier);
  ctx.version = std::string(kAppVersion);
  ctx.security_policy = std::string(shell::kPageSecurityPolicy);
  ctx.pages = shell::embedded_pages();
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  ctx.plugins = plugin_config();
  // The build's own version: one that does not parse is a fault of the build.
  const auto version = updater::release_version_parse(kAppVersion);
  if (!version || !version->pre.empty()) return Error("the build's version does not parse: " + ctx.version);
  ctx.package.name = ctx.product_name;
  ctx.package.version_major = version->major;
  ctx.package.version_minor = version->minor;
  ctx.package.version_patch = version->patch;
  ctx.package.description = "Kestralon desktop app (macOS menu bar, Windows tray)";
  ctx.package.package_name = std::string(kPackageName);
  // The access tables are constants too: an identifier that does not parse is a fault of the build.
  KST_TRY(ctx.authority, shell::bridge_authority_build(shell::bridge_access_tables()));
  ctx.global_scripts = {shell::web_bridge_script()};
  ctx.window_icon = icons::window_icon();
  return ctx;
}

}  // namespace kst::desktop::app
