#include "desktop/shell/tray_menu.hpp"

#include <array>

#include "desktop/shell/main_window.hpp"
#include "desktop/shell/tray_slots.hpp"

namespace kst::desktop::shell {
namespace {

using Kind = platform::TrayItemSpec::Kind;

class TrayPauseCheck final : public settings::TrayPauseItem {
 public:
  explicit TrayPauseCheck(platform::Tray& tray) : tray_(tray) {}
  void set_checked(bool checked) override { (void)tray_.set_checked("pause", checked); }

 private:
  platform::Tray& tray_;
};

void tray_apply_edits(platform::Tray& tray, std::string_view menu, const std::vector<TraySlotEdit>& edits,
                      TraySlotItem (*slot_item)(std::size_t)) {
  for (const auto& e : edits) {
    const std::string id = slot_item(e.slot).id;
    switch (e.kind) {
      case TraySlotEdit::Kind::kSetText:
        (void)tray.set_text(id, e.label);
        break;
      case TraySlotEdit::Kind::kInsert:
        // Labelled before it joins the menu, so it never shows an old or empty text.
        (void)tray.menu_insert(menu, e.position, id);
        (void)tray.set_text(id, e.label);
        break;
      case TraySlotEdit::Kind::kRemove:
        (void)tray.menu_remove(menu, id);
        break;
    }
  }
}

}  // namespace

platform::TrayImage tray_icon_fallback() {
  platform::TrayImage img;
  img.width = 32;
  img.height = 32;
  img.rgba.assign(32 * 32 * 4, 0);
  auto paint = [&](int r0, int r1, int c0, int c1, bool on) {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        const auto at = static_cast<std::size_t>((r * 32 + c) * 4);
        const std::array<std::uint8_t, 4> px =
            on ? std::array<std::uint8_t, 4>{90, 90, 95, 255} : std::array<std::uint8_t, 4>{0, 0, 0, 0};
        for (std::size_t k = 0; k < 4; ++k) img.rgba[at + k] = px[k];
      }
  };
  paint(5, 30, 3, 28, true);
  paint(2, 6, 11, 20, true);
  paint(4, 6, 13, 18, false);
  return img;
}

std::string tray_tooltip(const commands::StatusSnapshot& s) {
  const auto with = [](std::string_view state) { return "Kestralon - " + std::string(state); };
  // The program runs; what is stopped is syncing, and the window then shows the set-up screen.
  if (!s.running) return with("waiting for set-up");
  if (s.paused) return with("paused");
  if (s.clipboard_attention) return with("the clipboard cannot be reached");
  const bool lan = s.sync_mode == "lan_only";
  if (!lan && !s.sync_ok && s.last_sync_ms != 0) return with("sync error: the folder or server cannot be reached");
  if (!s.other_devices_seen) return with("ready");
  if (lan && s.peers_connected == 0) return with("waiting for your devices on the network");
  return with("syncing");
}

Status build_tray_menu(platform::Tray& tray, ShellState& state, bool paused, std::string_view version) {
  std::vector<platform::TrayItemSpec> specs = {
      {Kind::kPlain, "version", "Kestralon v" + std::string(version), false},
      {Kind::kPlain, "open", "Open Kestralon", true},
      {Kind::kPlain, "settings", "Settings", true},
      {Kind::kPlain, "troubleshoot", "Troubleshoot Kestralon", true},
      {Kind::kPlain, "about", "About Kestralon", true},
      {Kind::kCheck, "pause", "Pause clipboard syncing", true, paused},
      {Kind::kPlain, "quit", "Quit Kestralon", true},
      {Kind::kSeparator, "separator-0", "", true},
      {Kind::kSeparator, "separator-1", "", true},
      {Kind::kPlain, "recent-clips", "Recent clips", false},
  };
  for (const auto& slot : tray_clip_slot_items()) specs.push_back({Kind::kPlain, slot.id, slot.label, slot.enabled});
  for (const auto& slot : tray_send_slot_items()) specs.push_back({Kind::kPlain, slot.id, slot.label, slot.enabled});
  specs.push_back({Kind::kPlain, "send-none", "No contacts yet", false});
  specs.push_back({Kind::kSeparator, "separator-2", "", true});
  specs.push_back({Kind::kPlain, "send-other", "Send to someone else...", true});
  specs.push_back({Kind::kSubmenu, std::string(kTraySendMenu), "Send files...", true});
  specs.push_back({Kind::kSubmenu, std::string(kTrayMainMenu), "Kestralon", true});
  for (const auto& spec : specs)
    if (auto st = tray.add_item(spec); !st) return st;

  const std::string_view main_layout[] = {"version",      "open",  "send-files",  "settings",
                                          "troubleshoot", "about", "separator-0", "recent-clips",
                                          "separator-1",  "pause", "quit"};
  for (auto id : main_layout)
    if (auto st = tray.menu_append(kTrayMainMenu, id); !st) return st;
  for (auto id : {"send-none", "separator-2", "send-other"})
    if (auto st = tray.menu_append(kTraySendMenu, id); !st) return st;

  {
    auto l = state.pause_item.lock();
    *l = std::make_shared<TrayPauseCheck>(tray);
  }
  auto menu = std::make_shared<TrayMenu>();
  menu->tray = &tray;
  auto l = state.tray_menu.lock();
  *l = std::move(menu);
  return {};
}

void tray_menu_refresh(ShellState& state, bool paused, const std::vector<TrayClip>& recent,
                       const std::vector<std::string>& contact_emails) {
  if (auto item = *state.pause_item.lock()) item->set_checked(paused);

  std::vector<std::uint64_t> clip_ids;
  std::vector<std::string> clip_labels;
  for (const auto& clip : recent) {
    if (clip_ids.size() == kTrayClipSlots) break;
    if (!tray_clip_shown(clip.mime)) continue;
    clip_ids.push_back(clip.id);
    clip_labels.push_back(tray_clip_label(clip.preview));
  }
  std::vector<std::string> emails(
      contact_emails.begin(),
      contact_emails.begin() + static_cast<std::ptrdiff_t>(std::min(contact_emails.size(), kTraySendSlots)));
  {
    auto slots = state.clip_slots.lock();
    for (std::size_t n = 0; n < slots->size(); ++n)
      (*slots)[n] = n < clip_ids.size() ? std::optional<std::uint64_t>(clip_ids[n]) : std::nullopt;
  }
  {
    auto slots = state.send_slots.lock();
    for (std::size_t n = 0; n < slots->size(); ++n)
      (*slots)[n] = n < emails.size() ? std::optional<std::string>(emails[n]) : std::nullopt;
  }

  auto l = state.tray_menu.lock();
  TrayMenu* menu = l->get();
  if (!menu || !menu->tray) return;
  platform::Tray& tray = *menu->tray;
  // The slots follow "Recent clips", one place higher while the send submenu is out.
  const std::size_t clip_base = kTrayClipSlotBase - (menu->send_menu_shown ? 0 : 1);
  tray_apply_edits(tray, kTrayMainMenu, tray_slot_diff(menu->shown_clips, clip_labels, clip_base), tray_clip_slot_item);
  menu->shown_clips = clip_labels.size();
  if (!emails.empty() && menu->send_none_shown) {
    (void)tray.menu_remove(kTraySendMenu, "send-none");
    menu->send_none_shown = false;
  }
  tray_apply_edits(tray, kTraySendMenu, tray_slot_diff(menu->shown_sends, emails, 0), tray_send_slot_item);
  menu->shown_sends = emails.size();
  if (emails.empty() && !menu->send_none_shown) {
    (void)tray.menu_insert(kTraySendMenu, 0, "send-none");
    menu->send_none_shown = true;
  }
}

void tray_send_menu_offer(ShellState& state, bool account_server) {
  auto l = state.tray_menu.lock();
  TrayMenu* menu = l->get();
  if (!menu || !menu->tray || menu->send_menu_shown == account_server) return;
  constexpr std::size_t kSendMenuAt = 2;  // under "Open Kestralon"
  const Status done = account_server ? menu->tray->menu_insert(kTrayMainMenu, kSendMenuAt, kTraySendMenu)
                                     : menu->tray->menu_remove(kTrayMainMenu, kTraySendMenu);
  if (done.ok()) menu->send_menu_shown = account_server;
}

void tray_menu_event(AppHandle& handle, ShellState& state, const TrayMenuHooks& hooks, std::string_view id) {
  if (id == "open") return handle.show_main_window();
  if (id == "settings") return open_main_window_at(handle, state, "settings");
  if (id == "about") return open_main_window_at(handle, state, "about");
  if (id == "troubleshoot") return open_main_window_at(handle, state, "help");
  if (id == "send-other") return open_main_window_at(handle, state, "files");
  if (id == "pause") {
    if (hooks.toggle_pause) hooks.toggle_pause();
    return;
  }
  if (id == "quit") {
    if (hooks.quit) hooks.quit();
    return;
  }
  if (auto n = tray_send_slot_index(id)) {
    const auto email = (*state.send_slots.lock())[*n];
    if (!email) return;
    handle.show_main_window();
    if (hooks.send_files) hooks.send_files(*email);
    return;
  }
  if (auto n = tray_clip_slot_index(id)) {
    const auto entry = (*state.clip_slots.lock())[*n];
    if (entry && hooks.quick_clip) hooks.quick_clip(*entry);
  }
}

}  // namespace kst::desktop::shell
