#pragma once
// The notification-area icon and its menu. Items are created once, by id, and then placed into
// (and taken out of) one of the icon's menus by position; an item lives while the icon lives,
// whether it sits in a menu or not. The Linux tray may be called from any thread: it carries each
// change to the window thread itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::platform {

struct TrayItemSpec {
  enum class Kind : std::uint8_t { kPlain, kCheck, kSeparator, kSubmenu };
  Kind kind = Kind::kPlain;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;  // for kCheck
};

// The icon's image: RGBA rows top to bottom, 4 bytes a pixel.
struct TrayImage {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon. `menu` names the item that is the icon's menu: a kSubmenu item made before.
  virtual Status create_icon(std::string_view icon_id, std::string_view tooltip, const TrayImage& image,
                             std::string_view menu) = 0;
  virtual void remove_icon(std::string_view icon_id) = 0;
  // The text a host shows for the icon while the pointer rests on it (set first by create_icon).
  virtual Status set_tooltip(std::string_view icon_id, std::string_view tooltip) = 0;
  // A new item; its id is unique among the tray's items.
  virtual Status add_item(const TrayItemSpec& spec) = 0;
  // Places the item into the submenu `menu` at `position` (0 first; at most the menu's length).
  virtual Status menu_insert(std::string_view menu, std::size_t position, std::string_view item) = 0;
  virtual Status menu_append(std::string_view menu, std::string_view item) = 0;
  virtual Status menu_remove(std::string_view menu, std::string_view item) = 0;
  virtual Status set_text(std::string_view item, std::string_view label) = 0;
  virtual Status set_checked(std::string_view item, bool checked) = 0;
  // Menu clicks, with the item's id, on the window thread.
  virtual void on_activate(std::function<void(std::string_view item)> handler) = 0;
};

// The StatusNotifier tray (Ayatana AppIndicator) with GTK menus. Without a StatusNotifier host no
// icon is made and the tray says so once in the log; the menus are still built and kept. The
// library exports no ToolTip property: the tooltip is the item's Title, which hosts show in its
// place (Plasma's tray as the tooltip's heading).
std::unique_ptr<Tray> make_linux_tray();

}  // namespace kst::platform
