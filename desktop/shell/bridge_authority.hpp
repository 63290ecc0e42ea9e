#pragma once
// What the pages may call of the shell: the access tables (the shell commands the one grant gives
// the three windows, and the commands the shell knows without granting them) and the authority
// resolved from them once, which the application context carries and the window host checks every
// call against. The program's own commands pass for every window of ours; no plug-in command is
// granted, nor any command that changes a window or webview, nor one the shell has no handler for.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/shell/web_bridge.hpp"

namespace kst::desktop::shell {

// One resolved grant: the window labels it names (literal patterns, no wildcard), for the
// program's own pages only.
struct BridgeGrant {
  std::vector<std::string> windows;
  bool local_only = true;
  friend bool operator==(const BridgeGrant&, const BridgeGrant&) = default;
};

// The resolved tables: each allowed shell command by its full name ("plugin:<group>|<command>")
// with its grant, and what the catalogue knows without granting it (whole groups, and single
// commands), which a call is refused as not allowed rather than not found.
struct BridgeAuthority {
  std::map<std::string, BridgeGrant, std::less<>> allowed;
  std::set<std::string, std::less<>> refused_groups;
  std::set<std::string, std::less<>> refused_commands;
};

// The access tables as constant texts.
struct BridgeAccessTables {
  std::span<const std::string_view> granted;           // full names, each with its handler
  std::span<const std::string_view> ungranted;         // full names: the shell's reads it has no handler for
  std::span<const std::string_view> refused_commands;  // full names
  std::span<const std::string_view> refused_groups;    // group names
  std::span<const std::string_view> windows;           // the grant's window labels, in its order
};
BridgeAccessTables bridge_access_tables();

// The authority from `tables`; every identifier must parse ("plugin:", a group and a command of
// lower-case letters, digits, '-' and '_'), and a name that does not is the error.
Result<BridgeAuthority> bridge_authority_build(const BridgeAccessTables& tables);

// Where a page's call goes: a page that is not one of ours may call nothing; a name without the
// "plugin:" prefix is the program's command, for every window; a shell command passes when the
// authority allows it for the calling window's label; one the catalogue knows is refused, any other
// is not found.
BridgeRoute web_bridge_route(const BridgeAuthority& authority, std::string_view name, std::string_view window_label,
                             bool own_origin);

}  // namespace kst::desktop::shell
