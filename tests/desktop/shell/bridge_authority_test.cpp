#include "desktop/shell/bridge_authority.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kst::desktop::shell {
namespace {

TEST(BridgeAuthority, RoutesByOriginWindowAndName) {
  const auto authority = bridge_authority_build(bridge_access_tables());
  ASSERT_TRUE(authority.ok()) << authority.error().to_string();
  using R = BridgeRoute;
  struct Case {
    std::string_view name;
    std::string_view window;
    bool own;
    BridgeRoute route;
  };
  const Case cases[] = {
      // The program's commands go to the dispatcher from every window of our pages, also from
      // a window with another label; a page of another origin may call nothing.
      {"get_status", "main", true, R::kProgram},
      {"hide_picker", "picker", true, R::kProgram},
      {"get_status", "other", true, R::kProgram},
      {"get_status", "main", false, R::kForeignPage},
      {"plugin:event|emit", "main", false, R::kForeignPage},
      // Granted reads and events, in all three windows.
      {"plugin:event|emit", "dedupe", true, R::kShell},
      {"plugin:event|emit_to", "picker", true, R::kShell},
      {"plugin:app|version", "main", true, R::kShell},
      {"plugin:window|is_visible", "picker", true, R::kShell},
      {"plugin:path|join", "dedupe", true, R::kShell},
      // ... but never from a window with another label.
      {"plugin:event|emit", "other", true, R::kNotAllowed},
      {"plugin:app|version", "", true, R::kNotAllowed},
      // What the shell has no handler for is not granted.
      {"plugin:event|listen", "main", true, R::kNotAllowed},
      {"plugin:menu|new", "main", true, R::kNotAllowed},
      {"plugin:tray|set_icon", "picker", true, R::kNotAllowed},
      {"plugin:image|from_bytes", "dedupe", true, R::kNotAllowed},
      {"plugin:resources|close", "main", true, R::kNotAllowed},
      {"plugin:app|supports_multiple_windows", "main", true, R::kNotAllowed},
      {"plugin:webview|position", "main", true, R::kNotAllowed},
      {"plugin:window|scene_identifier", "main", true, R::kNotAllowed},
      // Changing a window or webview, and every plug-in, is refused.
      {"plugin:window|close", "main", true, R::kNotAllowed},
      {"plugin:window|hide", "picker", true, R::kNotAllowed},
      {"plugin:window|set_position", "main", true, R::kNotAllowed},
      {"plugin:window|set_size", "main", true, R::kNotAllowed},
      {"plugin:window|set_focus", "main", true, R::kNotAllowed},
      {"plugin:window|set_title", "main", true, R::kNotAllowed},
      {"plugin:window|create", "main", true, R::kNotAllowed},
      {"plugin:webview|create_webview", "main", true, R::kNotAllowed},
      {"plugin:app|hide", "main", true, R::kNotAllowed},
      {"plugin:dialog|open", "main", true, R::kNotAllowed},
      {"plugin:notification|notify", "main", true, R::kNotAllowed},
      {"plugin:opener|open_url", "main", true, R::kNotAllowed},
      {"plugin:global-shortcut|register", "main", true, R::kNotAllowed},
      {"plugin:updater|check", "main", true, R::kNotAllowed},
      {"plugin:autostart|enable", "main", true, R::kNotAllowed},
      {"plugin:window-state|save_window_state", "main", true, R::kNotAllowed},
      {"plugin:deep-link|get_current", "main", true, R::kNotAllowed},
      // Names no handler knows.
      {"plugin:menu|nosuch", "main", true, R::kNotFound},
      {"plugin:nosuch|thing", "main", true, R::kNotFound},
      {"plugin:event", "main", true, R::kNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_bridge_route(*authority, c.name, c.window, c.own), c.route) << c.name << " " << c.window;
}

// The resolved tables: the granted names of five core groups, each with the one grant (the three
// windows, for the program's own pages); nothing else is allowed, and no name is both granted and
// refused.
TEST(BridgeAuthority, TheResolvedTablesHoldEachGroupsGrantedCommandsWithTheOneGrant) {
  const auto authority = bridge_authority_build(bridge_access_tables());
  ASSERT_TRUE(authority.ok());
  std::map<std::string_view, int> per_group;
  for (const auto& [name, grant] : authority->allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    const std::string_view rest = std::string_view(name).substr(7);
    per_group[rest.substr(0, rest.find('|'))]++;
    EXPECT_EQ(grant, (BridgeGrant{{"dedupe", "main", "picker"}, true})) << name;
    EXPECT_FALSE(authority->refused_commands.contains(name)) << name;
  }
  const std::map<std::string_view, int> want = {{"app", 4}, {"event", 2}, {"path", 8}, {"webview", 2}, {"window", 25}};
  EXPECT_EQ(per_group, want);
}

// An identifier of the tables that does not parse is a fault of the build: no authority is made.
TEST(BridgeAuthority, AnIdentifierThatDoesNotParseFailsTheBuild) {
  const BridgeAccessTables good = bridge_access_tables();
  for (std::string_view bad : {"plugin:window", "window|close", "plugin:|close", "plugin:Window|close"}) {
    const std::string_view granted[] = {"plugin:app|name", bad};
    BridgeAccessTables t = good;
    t.granted = granted;
    EXPECT_FALSE(bridge_authority_build(t).ok()) << bad;
  }
  const std::string_view windows[] = {"main", "*"};
  BridgeAccessTables t = good;
  t.windows = windows;
  EXPECT_FALSE(bridge_authority_build(t).ok());
}

}  // namespace
}  // namespace kst::desktop::shell
