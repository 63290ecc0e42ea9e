/*
 * Covers the pure helpers behind the tray's slots, without any tray: the items and their ids, the
 * way back from an id to an index, the label made from a clip's preview, and the list of edits
 * that takes a menu from one number of slots to another.
 */
#include "desktop/shell/tray_slots.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::shell {
namespace {

TEST(TraySlots, RangesAndIds) {
  const auto clips = tray_clip_slot_items();
  const auto sends = tray_send_slot_items();
  ASSERT_EQ(clips.size(), 8u);
  ASSERT_EQ(sends.size(), 16u);
  EXPECT_EQ(clips.front().id, "clip-slot-0");
  EXPECT_EQ(clips.back().id, "clip-slot-7");
  EXPECT_EQ(sends.back().id, "send-slot-15");
  for (const auto& item : clips) {
    EXPECT_TRUE(item.enabled);
    // A slot has no text of its own; the label comes with the edit that inserts it.
    EXPECT_TRUE(item.label.empty());
    EXPECT_FALSE(item.accelerator);
  }
  EXPECT_EQ(sends[10], tray_send_slot_item(10));
}

TEST(TraySlots, IndexOfAMenuEvent) {
  struct Case {
    std::string_view id;
    std::optional<std::size_t> clip;
    std::optional<std::size_t> send;
  };
  // An id counts only when its number is in range and written in the plain form: 8 is one past the
  // last clip slot, "03" has a leading zero, and signs or trailing letters are refused. The
  // 20-digit number does not fit in 64 bits and must give no index rather than a wrapped one.
  const Case cases[] = {
      {"clip-slot-0", 0, std::nullopt},
      {"clip-slot-7", 7, std::nullopt},
      {"clip-slot-8", {}, {}},
      {"send-slot-15", std::nullopt, 15},
      {"send-slot-16", {}, {}},
      {"send-slot-03", {}, {}},
      {"clip-slot-", {}, {}},
      {"clip-slot-+1", {}, {}},
      {"clip-slot-1x", {}, {}},
      {"quit", {}, {}},
      {"clip-slot-99999999999999999999", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_clip_slot_index(c.id), c.clip) << c.id;
    EXPECT_EQ(tray_send_slot_index(c.id), c.send) << c.id;
  }
}

TEST(TraySlots, ClipLabels) {
  // One character over the limit of 44: it is cut to 44 and gets the dots, while a text of exactly
  // 44 stays whole.
  const std::string long_text(45, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"  a\tb  ", "a b"},
      {"a\r\n\nb", "a   b"},  // each break is one space, runs are kept
      {long_text, std::string(44, 'x') + "..."},
      {std::string(44, 'y'), std::string(44, 'y')},
      {"", "(clip)"},
      {" \t\n\u3000", "(clip)"},  // Unicode white space too
  };
  for (const auto& [preview, label] : cases) {
    EXPECT_EQ(tray_clip_label(preview), label) << preview;
  }
  // 44 characters, not bytes.
  std::string accents;
  // Each of these letters takes two bytes in UTF-8, so 44 of them are the first 88 bytes. A cut at
  // 44 bytes would keep only 22 letters.
  for (int i = 0; i < 45; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(tray_clip_label(accents), accents.substr(0, 88) + "...");
}

TEST(TraySlots, DiffRelabelsThenInsertsWithLabelsThenRemovesFromTheEnd) {
  using K = TraySlotEdit::Kind;
  // 3 -> 5: the two new slots go in at 11 and 12 with their labels; no edit names them before.
  EXPECT_EQ(tray_slot_diff(3, {"a", "b", "c", "d", "e"}, 8), (std::vector<TraySlotEdit>{{K::kSetText, 0, 0, "a"},
                                                                                        {K::kSetText, 1, 0, "b"},
                                                                                        {K::kSetText, 2, 0, "c"},
                                                                                        {K::kInsert, 3, 11, "d"},
                                                                                        {K::kInsert, 4, 12, "e"}}));
  // 5 -> 2: relabel 0 and 1, remove 4, 3, 2 in that order.
  EXPECT_EQ(tray_slot_diff(5, {"x", "y"}, 8), (std::vector<TraySlotEdit>{{K::kSetText, 0, 0, "x"},
                                                                         {K::kSetText, 1, 0, "y"},
                                                                         {K::kRemove, 4, 0, ""},
                                                                         {K::kRemove, 3, 0, ""},
                                                                         {K::kRemove, 2, 0, ""}}));
  // The last argument is the menu position of slot 0, and a slot goes in at that position plus its
  // index: 0 + 0 here, 8 + 3 = 11 above.
  EXPECT_EQ(tray_slot_diff(0, {"m"}, 0), (std::vector<TraySlotEdit>{{K::kInsert, 0, 0, "m"}}));
  EXPECT_TRUE(tray_slot_diff(0, {}, 8).empty());
}

}  // namespace
}  // namespace kst::desktop::shell
