/*
 * Models a tray as two maps under one mutex: items by id, and menus as ordered lists of those ids.
 * An item is added first and placed in a menu afterwards, and its in_menu field has to agree with
 * the list that holds it. Inserts, removals and relabels also go into a log, so a test can check
 * which edits were made as well as the final state. A click takes the path of a user's choice and
 * ends in the registered handler.
 */
#include "platform/memory/tray_memory.hpp"

#include <algorithm>

#include "platform/platform_error.hpp"

namespace kst::platform {

Status MemoryTray::create_icon(std::string_view id, std::string_view tip, const TrayImage& img, std::string_view menu) {
  std::lock_guard l(m_);
  // Checked before anything is stored, so a failed call leaves the previous icon as it was. The
  // icon's menu must already exist, which means a submenu item with that id was added earlier.
  if (!menus_.contains(menu)) return platform_error(PlatformFault::kInvalid, "no such menu");
  icon_id = std::string(id);
  tooltip = std::string(tip);
  image = img;
  icon_menu = std::string(menu);
  return {};
}

Status MemoryTray::set_tooltip(std::string_view id, std::string_view tip) {
  std::lock_guard l(m_);
  if (id != icon_id) return platform_error(PlatformFault::kInvalid, "no such icon");
  tooltip = std::string(tip);
  return {};
}

void MemoryTray::remove_icon(std::string_view id) {
  std::lock_guard l(m_);
  // Only the id is cleared; the tooltip, the image and the menu name keep their last values.
  if (icon_id == id) icon_id.clear();
}

Status MemoryTray::add_item(const TrayItemSpec& spec) {
  std::lock_guard l(m_);
  if (items_.contains(spec.id)) return platform_error(PlatformFault::kInvalid, "duplicate item " + spec.id);
  items_.emplace(spec.id, Item{spec, {}});
  // A submenu's item id doubles as its menu name, and this is the one place where menus come into
  // being.
  if (spec.kind == TrayItemSpec::Kind::kSubmenu) menus_.emplace(spec.id, std::vector<std::string>{});
  return {};
}

Status MemoryTray::menu_insert(std::string_view menu, std::size_t position, std::string_view id) {
  std::lock_guard l(m_);
  auto m = menus_.find(menu);
  auto it = items_.find(id);
  if (m == menus_.end() || it == items_.end()) return platform_error(PlatformFault::kInvalid, "no such menu or item");
  // An item sits in one menu at a time; moving it takes a menu_remove first.
  if (!it->second.in_menu.empty()) return platform_error(PlatformFault::kInvalid, "item already in a menu");
  // A position equal to the size appends: a menu of two entries accepts 0, 1 and 2 and refuses 3.
  if (position > m->second.size()) return platform_error(PlatformFault::kInvalid, "position past the end");
  m->second.insert(m->second.begin() + static_cast<std::ptrdiff_t>(position), std::string(id));
  it->second.in_menu = std::string(menu);
  edits_.push_back("insert " + std::string(id) + " @" + std::to_string(position));
  return {};
}

Status MemoryTray::menu_append(std::string_view menu, std::string_view id) {
  std::size_t size = 0;
  {
    // The lock ends with this block because menu_insert takes the same non-recursive mutex.
    std::lock_guard l(m_);
    auto m = menus_.find(menu);
    if (m == menus_.end()) return platform_error(PlatformFault::kInvalid, "no such menu");
    size = m->second.size();
  }
  return menu_insert(menu, size, id);
}

Status MemoryTray::menu_remove(std::string_view menu, std::string_view id) {
  std::lock_guard l(m_);
  auto m = menus_.find(menu);
  auto it = items_.find(id);
  if (m == menus_.end() || it == items_.end() || it->second.in_menu != menu)
    return platform_error(PlatformFault::kInvalid, "item not in that menu");
  std::erase(m->second, std::string(id));
  // The item itself stays in items_ with its label and check state, so it can be inserted again.
  it->second.in_menu.clear();
  edits_.push_back("remove " + std::string(id));
  return {};
}

Status MemoryTray::set_text(std::string_view id, std::string_view label) {
  std::lock_guard l(m_);
  auto it = items_.find(id);
  if (it == items_.end() || it->second.in_menu.empty())
    return platform_error(PlatformFault::kInvalid, "item " + std::string(id) + " is in no menu");
  it->second.spec.label = std::string(label);
  // Logged even when the label is unchanged, so needless relabels show up in a test.
  edits_.push_back("text " + std::string(id) + " " + std::string(label));
  return {};
}

Status MemoryTray::set_checked(std::string_view id, bool checked) {
  std::lock_guard l(m_);
  auto it = items_.find(id);
  // Unlike a relabel, this works on an item that sits in no menu, and it leaves no log entry.
  if (it == items_.end() || it->second.spec.kind != TrayItemSpec::Kind::kCheck)
    return platform_error(PlatformFault::kInvalid, "not a check item");
  it->second.spec.checked = checked;
  return {};
}

void MemoryTray::on_activate(std::function<void(std::string_view)> handler) {
  std::lock_guard l(m_);
  handler_ = std::move(handler);
}

bool MemoryTray::click(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard l(m_);
    auto it = items_.find(id);
    if (it == items_.end() || it->second.in_menu.empty() || !it->second.spec.enabled || !handler_) return false;
    // A check item flips before the handler runs, so a handler that reads the item sees the new
    // state.
    if (it->second.spec.kind == TrayItemSpec::Kind::kCheck) it->second.spec.checked = !it->second.spec.checked;
    handler = handler_;
  }
  // Called with the mutex released, so the handler may edit the tray.
  handler(id);
  return true;
}

std::vector<std::string> MemoryTray::menu(std::string_view menu) const {
  std::lock_guard l(m_);
  auto m = menus_.find(menu);
  return m == menus_.end() ? std::vector<std::string>{} : m->second;
}

std::vector<std::string> MemoryTray::labels(std::string_view menu) const {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  auto m = menus_.find(menu);
  if (m == menus_.end()) return out;
  for (const auto& id : m->second) {
    // The lookup needs no end check: an id enters a menu only through menu_insert, which requires
    // a known item, and items are never erased.
    const auto& spec = items_.find(id)->second.spec;
    out.push_back(spec.kind == TrayItemSpec::Kind::kSeparator ? "---" : spec.label);
  }
  return out;
}

std::optional<MemoryTray::Item> MemoryTray::item(std::string_view id) const {
  std::lock_guard l(m_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MemoryTray::edits() const {
  std::lock_guard l(m_);
  return edits_;
}

void MemoryTray::clear_edits() {
  std::lock_guard l(m_);
  edits_.clear();
}

}  // namespace kst::platform
