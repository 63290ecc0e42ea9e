// The platform and the wall clock are handed in: feature and core code take the sockets, the name
// resolver, the interfaces, the thread launcher, the responder, the sleep inhibitor and the clock
// from whoever puts the program together, and never reach the process's own as a default. Only
// the platform itself (platform/) and the program's assembly (desktop/app/) name them; the clock's
// own definition is core/base/clock.
//
// The places below still fall back on one of them; the list only shrinks: an entry that no longer
// names its accessor fails too, so it is taken off as the place is mended.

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

// "path accessor" of each place that still falls back on the process's own.
const std::set<std::string, std::less<>> kStillDefaulting = {
    "core/filesend/folder_offer.cpp system_clock",
    "core/quic/internet_engine.hpp system_clock",
    "core/web/web_events.cpp system_clock",
    "core/web/web_shared.cpp system_clock",
    "desktop/account/account_runtime.cpp system_clock",
    "desktop/account/account_service.cpp system_clock",
    "desktop/account/account_signup.cpp linux_thread_launcher",
    "desktop/filesend/filesend_internet_service.cpp system_clock",  // the poll delay's jitter
    "desktop/filesend/internet_host.hpp system_clock",
    "desktop/filesend/lan_send.cpp linux_thread_launcher",
    "desktop/lan/lan_clip_roads.hpp system_clock",
    "desktop/lan/lan_mesh_service.hpp system_clock",
};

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
  const auto found = platform_defaults_found();
  std::vector<std::string> unlisted;
  std::vector<std::string> stale;
  for (const auto& f : found)
    if (!kStillDefaulting.count(f)) unlisted.push_back(f + " (reaches the process's own: take it handed in)");
  for (const auto& listed : kStillDefaulting)
    if (!found.count(listed)) stale.push_back(listed + " (mended: take it off the list)");
  EXPECT_TRUE(unlisted.empty()) << kst::test::sorted_report(unlisted);
  EXPECT_TRUE(stale.empty()) << kst::test::sorted_report(stale);
}

}  // namespace
