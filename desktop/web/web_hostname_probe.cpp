#include "desktop/web/web_hostname_probe.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"

namespace kst::desktop::web {

bool web_hostname_taken(platform::MdnsResponder& responder, std::string_view host,
                        const std::vector<std::string>& own) {
  auto found = responder.resolve_host(host, kHostProbeTimeout);
  if (!found.ok()) {
    log_line(fmt::format("web: hostname probe for {} failed: {}", host, found.error().message()));
    return false;
  }
  return std::any_of(found->begin(), found->end(),
                     [&](const std::string& a) { return std::find(own.begin(), own.end(), a) == own.end(); });
}

}  // namespace kst::desktop::web
