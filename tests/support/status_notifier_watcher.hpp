#pragma once
// A stand-in StatusNotifierWatcher in the test's own process, on a private session bus: it owns
// org.kde.StatusNotifierWatcher with a host registered (as a panel's tray does), takes the items
// that register, and reads an item's properties as a host does.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kst::test {

// An item as a host reads it (org.kde.StatusNotifierItem's properties).
struct StatusNotifierItemView {
  std::string id, title, status, icon_name, icon_theme_path;
  std::string tooltip_icon, tooltip_title, tooltip_text;  // empty without a ToolTip property
  bool has_tooltip = false;
  // IconPixmap: each image's width and height, and its ARGB32 bytes in network order.
  struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
  };
  std::vector<Pixmap> icon_pixmaps;
  std::string menu;  // the Menu object path
};

class StatusNotifierWatcher {
 public:
  // Nothing, with the reason in `why`, when the bus did not take it.
  static std::unique_ptr<StatusNotifierWatcher> start(const std::string& bus_address, std::string* why);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // The items registered so far, each "<bus name><object path>", in order.
  std::vector<std::string> items() const;
  // Reads `item` (as `items` names it); nothing, with the reason in `why`, when it does not answer.
  std::optional<StatusNotifierItemView> read(const std::string& item, std::string* why) const;
  // Clicks the entry labelled `label` of the item's menu (com.canonical.dbusmenu, as a host
  // exports it for the item): false, with the reason in `why`, when there is none.
  bool click_menu(const std::string& item, const std::string& label, std::string* why) const;

  struct State;

 private:
  explicit StatusNotifierWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kst::test
