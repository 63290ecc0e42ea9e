#pragma once
// The tray in memory, for tests: menus as lists of item ids, and a log of every menu change.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace kst::platform {

class MemoryTray final : public Tray {
 public:
  struct Item {
    TrayItemSpec spec;
    std::string in_menu;  // the submenu that holds it; empty when in none
  };

  Status create_icon(std::string_view icon_id, std::string_view tooltip, const TrayImage& image,
                     std::string_view menu) override;
  void remove_icon(std::string_view icon_id) override;
  Status set_tooltip(std::string_view icon_id, std::string_view tooltip) override;
  Status add_item(const TrayItemSpec& spec) override;
  Status menu_insert(std::string_view menu, std::size_t position, std::string_view item) override;
  Status menu_append(std::string_view menu, std::string_view item) override;
  Status menu_remove(std::string_view menu, std::string_view item) override;
  // Like a real menu entry, an item that sits in no menu cannot be relabelled.
  Status set_text(std::string_view item, std::string_view label) override;
  Status set_checked(std::string_view item, bool checked) override;
  void on_activate(std::function<void(std::string_view item)> handler) override;

  // Test side.
  bool click(std::string_view item);
  std::vector<std::string> menu(std::string_view menu) const;
  // The labels of a menu's entries (separators as "---").
  std::vector<std::string> labels(std::string_view menu) const;
  std::optional<Item> item(std::string_view id) const;
  // "insert <id> @<position>", "remove <id>", "text <id> <label>", in order.
  std::vector<std::string> edits() const;
  void clear_edits();
  std::string icon_id;
  std::string tooltip;
  TrayImage image;
  std::string icon_menu;

 private:
  mutable std::mutex m_;
  std::map<std::string, Item, std::less<>> items_;
  std::map<std::string, std::vector<std::string>, std::less<>> menus_;
  std::vector<std::string> edits_;
  std::function<void(std::string_view)> handler_;
};

}  // namespace kst::platform
