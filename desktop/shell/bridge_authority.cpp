#include "desktop/shell/bridge_authority.hpp"

#include <algorithm>
#include <optional>

namespace kst::desktop::shell {
namespace {

// The shell commands granted to the three windows: each has a handler that answers from the
// window, its web view, the process or the application context. Window and webview changes and
// every plug-in are done by the program's own commands, never by a page.
constexpr std::string_view kBridgeGranted[] = {
    // application
    "plugin:app|name", "plugin:app|version", "plugin:app|shell_version", "plugin:app|identifier",
    // events
    "plugin:event|emit", "plugin:event|emit_to",
    // paths
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // webviews
    "plugin:webview|list", "plugin:webview|size",
    // windows
    "plugin:window|list", "plugin:window|scale_factor", "plugin:window|inner_position", "plugin:window|outer_position",
    "plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|is_fullscreen", "plugin:window|is_minimized",
    "plugin:window|is_maximized", "plugin:window|is_focused", "plugin:window|is_decorated",
    "plugin:window|is_resizable", "plugin:window|is_maximizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|theme",
    "plugin:window|is_always_on_top", "plugin:window|current_monitor", "plugin:window|primary_monitor",
    "plugin:window|available_monitors", "plugin:window|monitor_from_point", "plugin:window|cursor_position",
    "plugin:window|toggle_maximize"};

// The reads and helpers a web-view shell grants its pages that this one has no handler for (see
// the README): a page's images, menus, tray icons and resource handles, listeners the shell would
// keep (a page's listeners live in its bridge script), and answers this platform has no fact for.
// No page calls them; each is refused as not allowed.
constexpr std::string_view kBridgeUngranted[] = {
    // application
    "plugin:app|bundle_type", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // events
    "plugin:event|listen", "plugin:event|unlisten",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // menus
    "plugin:menu|new", "plugin:menu|create_default", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|text",
    "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|is_checked",
    "plugin:menu|set_checked", "plugin:menu|set_accelerator", "plugin:menu|set_icon", "plugin:menu|popup",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu",
    "plugin:menu|set_as_help_menu",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_icon_with_menu",
    // webviews
    "plugin:webview|position", "plugin:webview|toggle_devtools",
    // windows
    "plugin:window|is_minimizable", "plugin:window|activity_name", "plugin:window|scene_identifier"};

// The application group's commands that are not granted (showing, hiding and theming the
// application, its data stores, the default icon).
constexpr std::string_view kBridgeAppRefused[] = {"plugin:app|show",
                                                  "plugin:app|hide",
                                                  "plugin:app|set_theme",
                                                  "plugin:app|default_window_icon",
                                                  "plugin:app|data_store_ids",
                                                  "plugin:app|remove_data_store",
                                                  "plugin:app|set_dock_visibility"};

// Groups whose every command is either granted or refused: the window and webview groups, where
// all that is not a read changes a window, and the plug-ins, none of which is granted.
constexpr std::string_view kBridgeClosedGroups[] = {"window",  "webview",         "autostart",    "deep-link",
                                                    "dialog",  "global-shortcut", "notification", "opener",
                                                    "updater", "window-state"};

// The one grant's windows, in the order its resolved entries list them.
constexpr std::string_view kBridgeWindows[] = {"dedupe", "main", "picker"};

constexpr std::string_view kBridgePrefix = "plugin:";

bool bridge_word(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The group of a full name "plugin:<group>|<command>", or nothing when the name is not one.
std::optional<std::string_view> bridge_group_of(std::string_view name) {
  if (!name.starts_with(kBridgePrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kBridgePrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view group = rest.substr(0, bar);
  if (!bridge_word(group) || !bridge_word(rest.substr(bar + 1))) return std::nullopt;
  return group;
}

}  // namespace

BridgeAccessTables bridge_access_tables() {
  return {kBridgeGranted, kBridgeUngranted, kBridgeAppRefused, kBridgeClosedGroups, kBridgeWindows};
}

Result<BridgeAuthority> bridge_authority_build(const BridgeAccessTables& tables) {
  BridgeAuthority out;
  BridgeGrant grant;
  for (std::string_view w : tables.windows) {
    if (!bridge_word(w)) return Error("access tables: the window label \"" + std::string(w) + "\" does not parse");
    grant.windows.emplace_back(w);
  }
  for (std::string_view name : tables.granted) {
    if (!bridge_group_of(name)) return Error("access tables: \"" + std::string(name) + "\" does not parse");
    out.allowed.emplace(std::string(name), grant);
  }
  for (auto list : {tables.ungranted, tables.refused_commands})
    for (std::string_view name : list) {
      if (!bridge_group_of(name)) return Error("access tables: \"" + std::string(name) + "\" does not parse");
      out.refused_commands.emplace(name);
    }
  for (std::string_view group : tables.refused_groups) {
    if (!bridge_word(group)) return Error("access tables: the group \"" + std::string(group) + "\" does not parse");
    out.refused_groups.emplace(group);
  }
  return out;
}

BridgeRoute web_bridge_route(const BridgeAuthority& authority, std::string_view name, std::string_view window_label,
                             bool own_origin) {
  if (!own_origin) return BridgeRoute::kForeignPage;
  if (!name.starts_with(kBridgePrefix)) return BridgeRoute::kProgram;
  if (auto it = authority.allowed.find(name); it != authority.allowed.end()) {
    const auto& windows = it->second.windows;
    return std::find(windows.begin(), windows.end(), window_label) != windows.end() ? BridgeRoute::kShell
                                                                                    : BridgeRoute::kNotAllowed;
  }
  const std::string_view rest = name.substr(kBridgePrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return BridgeRoute::kNotFound;
  if (authority.refused_groups.contains(rest.substr(0, bar)) || authority.refused_commands.contains(name))
    return BridgeRoute::kNotAllowed;
  return BridgeRoute::kNotFound;
}

}  // namespace kst::desktop::shell
