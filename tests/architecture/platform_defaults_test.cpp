// The platform and the wall clock are handed in: feature and core code take the sockets, the name
// resolver, the interfaces, the thread launcher, the responder, the sleep inhibitor and the clock
// from whoever puts the program together, and never reach the process's own as a default. Only
// the platform itself (platform/) and the program's assembly (desktop/app/) name them; the clock's
// own definition is core/base/clock.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/source_tokens.hpp"

namespace {

const std::set<std::string, std::less<>> kProcessAccessors = {
    "linux_tcp_network",     "linux_name_resolver", "linux_network_interfaces",    "linux_thread_launcher",
    "system_mdns_responder", "system_clock",        "make_logind_sleep_inhibitor",
};

// Where the program is put together, or the accessor is defined.
bool platform_defaults_allowed(std::string_view path) {
  return path.starts_with("platform/") || path.starts_with("desktop/app/") || path == "core/base/clock.hpp" ||
         path == "core/base/clock.cpp";
}

std::set<std::string, std::less<>> platform_defaults_found() {
  std::set<std::string, std::less<>> found;
  kst::test::visit_product_sources([&](const std::string& path, const std::string& text) {
    if (platform_defaults_allowed(path)) return;
    const auto tokens = kst::test::source_tokens(text);
    const auto at = [&](std::size_t i) { return i < tokens.size() ? std::string_view(tokens[i].text) : ""; };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!kProcessAccessors.count(tokens[i].text)) continue;
      // The standard clock counts where it is read, not where its types are named.
      const bool standard = i >= 2 && at(i - 1) == "::" && at(i - 2) == "chrono";
      if (standard && !(at(i + 1) == "::" && at(i + 2) == "now")) continue;
      found.insert(path + " " + tokens[i].text);
    }
  });
  return found;
}

TEST(PlatformDefaults, FeatureAndCoreCodeTakeThePlatformAndTheClockHandedIn) {
  std::vector<std::string> found;
  for (const auto& f : platform_defaults_found())
    found.push_back(f + " (reaches the process's own: take it handed in)");
  EXPECT_TRUE(found.empty()) << kst::test::sorted_report(found);
}

}  // namespace
