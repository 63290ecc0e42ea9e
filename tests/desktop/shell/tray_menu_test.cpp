/*
 * Checks the tray menu's building blocks directly against an in-memory tray that keeps a list of
 * the edits made to it. The menu is built once, and later refreshes reach it through the
 * ShellState, so the build has to come first. A refresh also writes into that state which clip
 * stands in which slot, and a menu event reads it back to turn a slot id into a clip id or a
 * contact. The tooltip text is tested on its own, from status records alone.
 */
#include "desktop/shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "desktop/shell/tray_slots.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/tray_memory.hpp"

namespace kst::desktop::shell {
namespace {

// Runs jobs at once and counts how often the main window is asked for, which is all the event test
// needs from the application.
struct TrayHandle final : AppHandle {
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  int shown = 0;
  bool post(std::function<void()> job) override {
    job();
    return true;
  }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override { ++shown; }
  void record_main_window_state() override {}
};

struct TrayMenuFixture : ::testing::Test {
  platform::MemoryTray tray;
  ShellState state;

  // The menu is built first because the icon is created with that menu's id.
  void SetUp() override {
    ASSERT_TRUE(build_tray_menu(tray, state, false, "9.8.7").ok());
    ASSERT_TRUE(tray.create_icon(kTrayIconId, "Kestralon", tray_icon_fallback(), kTrayMainMenu).ok());
  }
  // Gives ids from 100 up and labels "clip 0", "clip 1" and so on, so a slot's number can be read
  // off both its id and its text. All are plain text, so none is filtered out.
  static std::vector<TrayClip> clips(std::size_t n) {
    std::vector<TrayClip> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({100 + i, "text/plain", "clip " + std::to_string(i)});
    return out;
  }
};

TEST_F(TrayMenuFixture, BuildsTheFixedLayout) {
  EXPECT_EQ(tray.labels(kTrayMainMenu),
            (std::vector<std::string>{"Kestralon v9.8.7", "Open Kestralon", "Send files...", "Settings",
                                      "Troubleshoot Kestralon", "About Kestralon", "---", "Recent clips", "---",
                                      "Pause clipboard syncing", "Quit Kestralon"}));
  // With no contact yet a placeholder line holds the place of the send slots.
  EXPECT_EQ(tray.labels(kTraySendMenu),
            (std::vector<std::string>{"No contacts yet", "---", "Send to someone else..."}));
  // These two lines are headings, not commands, and so cannot be clicked.
  EXPECT_FALSE(tray.item("version")->spec.enabled);
  EXPECT_FALSE(tray.item("recent-clips")->spec.enabled);
  EXPECT_EQ(tray.icon_id, "main-tray");
  EXPECT_EQ(tray.tooltip, "Kestralon");

  const auto img = tray_icon_fallback();
  // 32 rows of 32 pixels with 4 bytes each make 4096 bytes.
  ASSERT_EQ(img.rgba.size(), 4096u);
  // Reads the fourth byte of a pixel, its alpha: 255 is solid and 0 is see-through. Row 10, column
  // 3 is pixel 323, so its bytes start at 1292 and the alpha is byte 1295.
  auto px = [&](int r, int c) { return img.rgba[static_cast<std::size_t>((r * 32 + c) * 4 + 3)]; };
  EXPECT_EQ(px(10, 3), 255);  // body
  EXPECT_EQ(px(2, 11), 255);  // clip
  EXPECT_EQ(px(5, 15), 0);    // hole, inside the body's rows
  EXPECT_EQ(px(1, 15), 0);    // above the clip
  EXPECT_EQ(px(31, 10), 0);   // below the body
  // Without the + 3 this is the first byte of the same pixel, its red value.
  EXPECT_EQ(img.rgba[static_cast<std::size_t>((10 * 32 + 3) * 4)], 90);
}

// The tooltip's state, the worst first: what the user chose (paused) before what is wrong, and
// the page heading's words for the rest.
TEST(TrayTooltip, SaysTheStateTheStatusRecordGives) {
  // Starts from a record that reads as "syncing" and lets each case change only the fields it is
  // about, so the text that comes out can be put down to those fields.
  const auto snapshot = [](auto fill) {
    commands::StatusSnapshot s;
    s.running = true;
    s.sync_ok = true;
    s.last_sync_ms = 1;
    s.other_devices_seen = true;
    s.peers_connected = 1;
    s.sync_mode = "folder";
    fill(s);
    return s;
  };
  using S = commands::StatusSnapshot;
  const std::pair<S, std::string> cases[] = {
      {snapshot([](S& s) { s.running = false; }), "Kestralon - waiting for set-up"},
      {snapshot([](S& s) {
         // Both states hold at once, which pins down their order: paused wins over a clipboard
         // that cannot be reached.
         s.paused = true;
         s.clipboard_attention = "no X display";
       }),
       "Kestralon - paused"},
      {snapshot([](S& s) { s.clipboard_attention = "no X display"; }), "Kestralon - the clipboard cannot be reached"},
      {snapshot([](S& s) { s.sync_ok = false; }), "Kestralon - sync error: the folder or server cannot be reached"},
      {snapshot([](S& s) {
         // The same sync_ok = false as in the case before, but nothing has synced and no other
         // device has been seen, so it reads as ready and not as an error.
         s.sync_ok = false;
         s.last_sync_ms = 0;
         s.other_devices_seen = false;
       }),
       "Kestralon - ready"},
      {snapshot([](S& s) {
         // In this mode the missing peers decide the text, and the false sync_ok does not turn it
         // into a sync error.
         s.sync_mode = "lan_only";
         s.sync_ok = false;
         s.peers_connected = 0;
       }),
       "Kestralon - waiting for your devices on the network"},
      {snapshot([](S&) {}), "Kestralon - syncing"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(tray_tooltip(s), text);
}

TEST_F(TrayMenuFixture, ClipSlotsInsertAtTheirPositionsAndLeaveFromTheEnd) {
  tray_menu_refresh(state, false, clips(3), {});
  // Drops the edits of the first refresh, so the list compared below holds only what going from
  // three clips to five needs.
  tray.clear_edits();
  // The first slot stands at index 8, right under its heading at 7, so slots 3 and 4 go in at 8 +
  // 3 = 11 and 8 + 4 = 12. Slots 0 to 2 are relabelled even though their text is the same.
  tray_menu_refresh(state, false, clips(5), {});
  // Every relabel addresses an entry already in the menu (the memory tray refuses any other).
  EXPECT_EQ(tray.edits(),
            (std::vector<std::string>{"text clip-slot-0 clip 0", "text clip-slot-1 clip 1", "text clip-slot-2 clip 2",
                                      "insert clip-slot-3 @11", "text clip-slot-3 clip 3", "insert clip-slot-4 @12",
                                      "text clip-slot-4 clip 4"}));
  const auto menu = tray.menu(kTrayMainMenu);
  EXPECT_EQ(menu[8], "clip-slot-0");
  EXPECT_EQ(menu[12], "clip-slot-4");
  // The separator stood at 8 in the empty layout and has been pushed down by five slots.
  EXPECT_EQ(menu[13], "separator-1");

  tray.clear_edits();
  // Going down to two clips relabels the slots that stay and then removes 4, 3 and 2, the last one
  // first.
  tray_menu_refresh(state, false, clips(2), {});
  EXPECT_EQ(tray.edits(), (std::vector<std::string>{"text clip-slot-0 clip 0", "text clip-slot-1 clip 1",
                                                    "remove clip-slot-4", "remove clip-slot-3", "remove clip-slot-2"}));
  EXPECT_EQ((*state.clip_slots.lock())[1], std::optional<std::uint64_t>(101));
  // The id of a removed slot is cleared too, so a late click on it cannot reach the clip it used
  // to hold.
  EXPECT_EQ((*state.clip_slots.lock())[2], std::nullopt);
}

TEST_F(TrayMenuFixture, OnlyTextAndImageClipsGetSlots) {
  std::vector<TrayClip> recent = {
      {1, "application/x-kestralon-file", "a.txt"}, {2, "image/png", "  shot\t1 "}, {3, "text/html", "<b>"}};
  // With the picture above, this makes eleven clips that may be shown, three more than there are
  // slots.
  for (std::uint64_t i = 0; i < 10; ++i) recent.push_back({10 + i, "text/plain", ""});
  tray_menu_refresh(state, false, recent, {});
  const auto menu = tray.labels(kTrayMainMenu);
  EXPECT_EQ(menu[7], "Recent clips");
  EXPECT_EQ(menu[8], "shot 1");
  EXPECT_EQ(menu[9], "(clip)");
  EXPECT_EQ(menu[16], "---");  // 8 slots at most
  // Slots count only the clips shown. The file at the front takes none, so slot 0 belongs to id 2.
  EXPECT_EQ((*state.clip_slots.lock())[0], std::optional<std::uint64_t>(2));

  // A list with nothing to show empties all eight slots, and the separator is back at index 8.
  tray_menu_refresh(state, false, {{1, "application/x-kestralon-file", "a.txt"}}, {});
  EXPECT_EQ(tray.labels(kTrayMainMenu)[8], "---");
}

TEST_F(TrayMenuFixture, SendSlotsReplaceTheNoContactsLine) {
  tray_menu_refresh(state, false, {}, {"ann@example.org"});
  EXPECT_EQ(tray.labels(kTraySendMenu),
            (std::vector<std::string>{"ann@example.org", "---", "Send to someone else..."}));
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("c" + std::to_string(i) + "@example.org");
  // 16 of the 20 contacts fit, and the separator and the last command make 18 lines. The contacts
  // that come first are the ones kept.
  tray_menu_refresh(state, false, {}, many);
  const auto labels = tray.labels(kTraySendMenu);
  ASSERT_EQ(labels.size(), 18u);
  EXPECT_EQ(labels[15], "c15@example.org");
  // The placeholder returns once the last contact has gone, above the separator as before.
  tray_menu_refresh(state, false, {}, {});
  EXPECT_EQ(tray.labels(kTraySendMenu),
            (std::vector<std::string>{"No contacts yet", "---", "Send to someone else..."}));
}

// Without an account server there is no one to send to from the tray: the submenu leaves the main
// menu, the clip slots still sit right under "Recent clips", and it comes back where it was.
TEST_F(TrayMenuFixture, TheSendSubmenuStandsOnlyWithAnAccountServer) {
  tray_send_menu_offer(state, false);
  // With the submenu gone the lines below it move up by one, so the first clip must go in at index
  // 7 and not 8.
  tray_menu_refresh(state, false, clips(2), {});
  EXPECT_EQ(tray.labels(kTrayMainMenu),
            (std::vector<std::string>{"Kestralon v9.8.7", "Open Kestralon", "Settings", "Troubleshoot Kestralon",
                                      "About Kestralon", "---", "Recent clips", "clip 0", "clip 1", "---",
                                      "Pause clipboard syncing", "Quit Kestralon"}));
  tray.clear_edits();
  // Offering what already stands makes no edit at all, so the call may be repeated freely.
  tray_send_menu_offer(state, false);
  EXPECT_TRUE(tray.edits().empty());
  // The two clip slots are already in the menu when the submenu returns above them, so the third
  // clip has to go in one place further down than before.
  tray_send_menu_offer(state, true);
  tray_menu_refresh(state, false, clips(3), {});
  EXPECT_EQ(tray.labels(kTrayMainMenu),
            (std::vector<std::string>{"Kestralon v9.8.7", "Open Kestralon", "Send files...", "Settings",
                                      "Troubleshoot Kestralon", "About Kestralon", "---", "Recent clips", "clip 0",
                                      "clip 1", "clip 2", "---", "Pause clipboard syncing", "Quit Kestralon"}));
}

TEST_F(TrayMenuFixture, TheTickFollowsPausedAndClicksReachTheirActions) {
  // The second argument is the pause state, and the tick follows it on every refresh in either
  // direction.
  tray_menu_refresh(state, true, {}, {});
  EXPECT_TRUE(tray.item("pause")->spec.checked);
  tray_menu_refresh(state, false, clips(1), {"ann@example.org"});
  EXPECT_FALSE(tray.item("pause")->spec.checked);

  TrayHandle handle;
  std::vector<std::string> calls;
  TrayMenuHooks hooks;
  // Each hook leaves one line in calls, so that list shows both which action ran and with which
  // clip or contact.
  hooks.toggle_pause = [&] { calls.push_back("pause"); };
  hooks.send_files = [&](std::string email) { calls.push_back("send " + email); };
  hooks.quick_clip = [&](std::uint64_t id) { calls.push_back("clip " + std::to_string(id)); };
  hooks.quit = [&] { calls.push_back("quit"); };
  tray.on_activate([&](std::string_view id) { tray_menu_event(handle, state, hooks, id); });

  // One clip and one contact are in the menu, so send-slot-1 and clip-slot-5 have nothing behind
  // them and must add no call. The results of click are dropped because those two are part of the
  // test.
  for (auto id : {"settings", "pause", "clip-slot-0", "send-slot-0", "send-slot-1", "clip-slot-5"})
    (void)tray.click(id);
  EXPECT_EQ(calls, (std::vector<std::string>{"pause", "clip 100", "send ann@example.org"}));
  // Settings has no hook: the event leaves the tab's name in pending_tab and shows the window.
  EXPECT_EQ(shell_slot_read(state.pending_tab), std::optional<std::string>("settings"));
  EXPECT_EQ(handle.shown, 2);  // settings, then the send slot
  // Hands the id over directly, without the tray. The tab's name is "help", which differs from the
  // item's id.
  tray_menu_event(handle, state, hooks, "troubleshoot");
  EXPECT_EQ(shell_slot_read(state.pending_tab), std::optional<std::string>("help"));
  tray_menu_event(handle, state, hooks, "quit");
  EXPECT_EQ(calls.back(), "quit");
}

}  // namespace
}  // namespace kst::desktop::shell
