#pragma once
// The tray icon "main-tray" and its menu: the fixed entries, the 8 recent-clip slots under the
// "Recent clips" heading and the 16 contact slots of the "Send files..." submenu. The menu is
// built once; a refresh only relabels, inserts and removes slots and moves the pause tick.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/format/clip_payload.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/shell/shell_state.hpp"
#include "platform/tray.hpp"

namespace kst::desktop::shell {

inline constexpr std::string_view kTrayMainMenu = "tray-menu";
inline constexpr std::string_view kTraySendMenu = "send-files";
inline constexpr std::size_t kTrayClipSlotBase = 8;  // clip slot n sits at 8 + n of the main menu (7 + n
                                                     // while the send submenu is out)

// One recent clip as the refresh sees it.
struct TrayClip {
  std::uint64_t id = 0;
  std::string mime;
  std::string preview;
  std::string name;  // the clip's name in the history, for loading it
};

// The kinds of clip the menu's rows show: texts and pictures.
inline bool tray_clip_shown(std::string_view mime) {
  const auto kind = format::clip_content_kind(mime);
  return kind == format::ClipContentKind::kText || kind == format::ClipContentKind::kPng;
}

// What the menu's clicks start in other features.
struct TrayMenuHooks {
  std::function<void()> toggle_pause;                 // set_paused with the opposite of `paused`
  std::function<void(std::string email)> send_files;  // the send-files task to that contact
  std::function<void(std::uint64_t id)> quick_clip;   // that history entry back onto the clipboard
  std::function<void()> quit;                         // the tray's Quit
};

// 32 x 32 RGBA: a grey clipboard silhouette on transparency.
platform::TrayImage tray_icon_fallback();

// The icon's tooltip: the program's name and its state as the main window's heading tells it
// ("syncing", "paused", "not running", ...), or what is wrong (the sync location, the clipboard).
// Each is a fixed text, so a tooltip changes only when the state does.
std::string tray_tooltip(const commands::StatusSnapshot& s);

// Creates every item, lays out the menus, shows the icon, and stores the menu record and the pause
// item in the state; the first line names `version` (the application context's package version).
// The first item that cannot be made ends the build with its error.
Status build_tray_menu(platform::Tray& tray, ShellState& state, bool paused, std::string_view version);

// Brings the tick, the clip slots (text and image clips only, newest first, at most 8) and the send
// slots (the first 16 contacts) up to date; failed menu edits are ignored.
void tray_menu_refresh(ShellState& state, bool paused, const std::vector<TrayClip>& recent,
                       const std::vector<std::string>& contact_emails);

// The "Send files..." submenu sends to contacts and opens the internet send, both over the account
// server: where none is named it is taken out of the main menu, and put back at its place once one
// is. Nothing changes while it already stands as asked.
void tray_send_menu_offer(ShellState& state, bool account_server);

// A menu click, on the window thread.
void tray_menu_event(AppHandle& handle, ShellState& state, const TrayMenuHooks& hooks, std::string_view id);

}  // namespace kst::desktop::shell
