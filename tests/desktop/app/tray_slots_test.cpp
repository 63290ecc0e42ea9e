/*
 * Checks the tray's fixed menu slots both ways: from a slot number to its item and id, and from a
 * menu event's id back to the number.
 */
#include "desktop/app/tray_slots.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::app {
namespace {

TEST(TraySlots, RangesAndIds) {
  const auto clips = tray_clip_slot_items();
  const auto sends = tray_send_slot_items();
  ASSERT_EQ(clips.size(), 8u);
  ASSERT_EQ(sends.size(), 16u);
  EXPECT_EQ(clips.front().id, "clip-slot-0");
  EXPECT_EQ(clips.back().id, "clip-slot-7");
  EXPECT_EQ(sends.back().id, "send-slot-15");
  // Clip slots start enabled but with no text or shortcut.
  for (const auto& item : clips) {
    EXPECT_TRUE(item.enabled);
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
  // An id counts only if it is written exactly as the items write it: "send-slot-03" is refused
  // though 3 is in range, and the twenty-digit number must not wrap round to a valid slot.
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
  // Both parsers see each id, so a clip id must also be refused as a send id.
  for (const Case& c : cases) {
    EXPECT_EQ(tray_clip_slot_index(c.id), c.clip) << c.id;
    EXPECT_EQ(tray_send_slot_index(c.id), c.send) << c.id;
  }
}

}  // namespace
}  // namespace kst::desktop::app
