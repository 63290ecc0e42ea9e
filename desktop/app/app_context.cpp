#include "desktop/app/app_context.hpp"

#include "desktop/app/app_version.hpp"
#include "desktop/app/window_icon.hpp"

namespace kst::desktop::app {

Result<shell::AppContext> generate_app_context() {
  shell::AppContext ctx;
  ctx.product_name = "Kestralon";
  ctx.identifier = std::string(kAppIdentifier);
  ctx.version = std::string(kAppVersion);
  ctx.security_policy = std::string(shell::kPageSecurityPolicy);
  ctx.pages = shell::embedded_pages();
  ctx.deep_link_schemes = {"kestralon"};
  ctx.window_icon = window_icon();
  return ctx;
}

}  // namespace kst::desktop::app
