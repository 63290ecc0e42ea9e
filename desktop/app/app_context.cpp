#include "desktop/app/app_version.hpp"
#include "desktop/app/desktop_shell.hpp"

namespace kst::desktop::app {

Result<AppContext> generate_app_context() {
  AppContext ctx;
  ctx.product_name = "Kestralon";
  ctx.identifier = std::string(kAppIdentifier);
  ctx.version = std::string(kAppVersion);
  ctx.security_policy = std::string(kPageSecurityPolicy);
  ctx.pages = embedded_pages();
  ctx.deep_link_schemes = {"kestralon"};
  return ctx;
}

}  // namespace kst::desktop::app
