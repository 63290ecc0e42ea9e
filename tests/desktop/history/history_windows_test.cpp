#include "desktop/history/history_windows.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/base/log.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

using test_support::FakeWindows;

TEST(PickerWindow, ShortcutTogglesAndBuildsOnce) {
  FakeWindows w;
  show_picker_window(w);  // built, shown
  show_picker_window(w);  // visible: hidden
  show_picker_window(w);  // hidden: shown and focused
  EXPECT_EQ(w.ops, (std::vector<std::string>{"build picker", "hide picker", "show picker", "focus picker"}));
  ASSERT_EQ(w.built.size(), 1u);
  EXPECT_EQ(w.built[0], (HistoryWindowSpec{"picker", "picker.html", "Kestralon Clips", 380, 440, 0, 0}));
  w.visibility_fails = true;
  show_picker_window(w);  // no answer: nothing
  EXPECT_EQ(w.ops.size(), 4u);
}

TEST(PickerWindow, FailuresAreLoggedOrIgnored) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  FakeWindows w;
  w.build_fails = true;
  show_picker_window(w);
  EXPECT_TRUE(log->contains("error: open picker: no display"));
  hide_picker(w);          // no picker: nothing asked
  close_dedupe_window(w);  // no dedupe window: nothing asked
  EXPECT_EQ(w.ops, (std::vector<std::string>{"build picker"}));
  w.open["dedupe"] = true;
  close_dedupe_window(w);
  EXPECT_FALSE(w.exists("dedupe"));
  set_log_sink(previous);
}

TEST(TrayClipLabels, OneLineTrimmedAndCut) {
  struct Case {
    std::string preview, label;
  };
  const Case cases[] = {
      {"a\tb\n\nc", "a b  c"},
      {std::string(45, 'x'), std::string(44, 'x') + "..."},
      {std::string(44, 'x'), std::string(44, 'x')},
      {" \t\r\n ", "(clip)"},
      {"  \xc3\xa9t\xc3\xa9  ", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    HistoryEntry e;
    e.preview = c.preview;
    EXPECT_EQ(tray_clip_label(e), c.label) << c.preview;
  }
}

TEST(TrayClipLabels, OnlyTextAndPngUpToTheLimit) {
  std::deque<HistoryEntry> q;
  for (std::uint64_t i = 0; i < 10; ++i) {
    HistoryEntry e;
    e.id = i;
    e.mime = i % 3 == 1 ? "application/x-kestralon-files" : (i % 2 ? "image/png" : "text/plain");
    e.preview = "p" + std::to_string(i);
    q.push_back(e);
  }
  const auto slots = tray_clip_slot_labels(q, 8);
  ASSERT_EQ(slots.size(), 7u);
  EXPECT_EQ(slots[0], (std::pair<std::uint64_t, std::string>{0, "p0"}));
  EXPECT_EQ(slots[1].first, 2u);
  for (auto& e : q) e.mime = "text/plain";
  q.push_back(q.front());
  q.push_back(q.front());
  EXPECT_EQ(tray_clip_slot_labels(q, 8).size(), 8u);
}

}  // namespace
}  // namespace kst::desktop::history
