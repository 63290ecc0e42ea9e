#pragma once
// The menu record kept in the state's tray-menu slot: which tray shows the menu and how many
// clip and send slots it shows now, and whether it offers the send submenu.

#include <cstddef>

#include "platform/tray.hpp"

namespace kst::desktop::shell {

struct TrayMenu {
  platform::Tray* tray = nullptr;
  std::size_t shown_clips = 0;
  std::size_t shown_sends = 0;
  bool send_none_shown = true;
  bool send_menu_shown = true;  // "Send files..." stands in the main menu
};

}  // namespace kst::desktop::shell
