#include "desktop/history/recent_list.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kst::desktop::history {
namespace {

HistoryEntry recent_entry(std::uint64_t id, std::string name, std::uint8_t content, bool pinned = false) {
  HistoryEntry e;
  e.id = id;
  e.name = std::move(name);
  e.mime = "text/plain";
  e.content.fill(content);
  e.pinned = pinned;
  return e;
}

std::vector<std::uint64_t> recent_ids(const RecentList& list) {
  std::vector<std::uint64_t> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

TEST(RecentList, LookupsAnswerTheNewestEntryAndForgetRemovedOnes) {
  RecentList list{recent_entry(2, "b", 2), recent_entry(3, "c", 2)};
  list.push_front(recent_entry(1, "a", 1));
  EXPECT_EQ(recent_ids(list), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(list.find_content("text/plain", list.front().content)->id, 1u);
  crypto::Bytes32 two;
  two.fill(2);
  EXPECT_EQ(list.find_content("text/plain", two)->id, 2u);  // the newer of two equal contents
  EXPECT_EQ(list.find_content("text/html", two), nullptr);
  EXPECT_EQ(list.find_name("c")->id, 3u);
  EXPECT_EQ(list.find_name(""), nullptr);
  EXPECT_EQ(list.find_id(2)->name, "b");
  EXPECT_EQ(list.erase_content("text/plain", two), 2u);
  EXPECT_EQ(list.find_id(2), nullptr);
  EXPECT_EQ(list.find_name("c"), nullptr);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.unpinned(), 1u);
}

TEST(RecentList, TrimDropsTheOldestUnpinnedAndKeepsPins) {
  RecentList list;
  for (std::uint64_t i = 1; i <= 6; ++i)
    list.push_front(recent_entry(i, "n" + std::to_string(i), static_cast<std::uint8_t>(i), i == 1 || i == 4));
  ASSERT_EQ(list.unpinned(), 4u);
  EXPECT_EQ(list.trim_unpinned(2), 2u);
  EXPECT_EQ(recent_ids(list), (std::vector<std::uint64_t>{6, 5, 4, 1}));
  EXPECT_TRUE(list.set_pinned("n6", true));
  EXPECT_FALSE(list.set_pinned("gone", true));
  EXPECT_EQ(list.unpinned(), 1u);
  EXPECT_EQ(list.trim_unpinned(0), 1u);
  EXPECT_EQ(recent_ids(list), (std::vector<std::uint64_t>{6, 4, 1}));
  EXPECT_EQ(list.set_saved_path(4, "/tmp/x"), "n4");
  EXPECT_EQ(list.find_id(4)->saved_path, "/tmp/x");
  EXPECT_TRUE(list.find_id(4)->saved);
  EXPECT_EQ(list.set_saved_path(99, "/tmp/y"), std::nullopt);
}

// Random pushes, renames, pins and removals: every lookup agrees with a walk of the list.
TEST(RecentList, IndexesAgreeWithAWalkOfTheListAfterRandomChanges) {
  std::mt19937 rng(42);
  RecentList list;
  std::uint64_t next = 1;
  for (int step = 0; step < 3000; ++step) {
    const auto content = static_cast<std::uint8_t>(rng() % 40);
    const std::string name = rng() % 4 == 0 ? "" : "n" + std::to_string(rng() % 60);
    switch (rng() % 6) {
      case 0:
        list.erase_name(name);
        break;
      case 1:
        list.set_pinned(name, rng() % 2 == 0);
        break;
      case 2:
        list.push_back(recent_entry(next++, name, content));
        break;
      default:
        list.push_front(recent_entry(next++, name, content, rng() % 10 == 0));
        list.trim_unpinned(25);
    }
    std::size_t unpinned = 0;
    for (const auto& e : list) unpinned += e.pinned ? 0 : 1;
    ASSERT_EQ(list.unpinned(), unpinned);
    crypto::Bytes32 probe;
    probe.fill(content);
    const HistoryEntry* walked = nullptr;
    for (const auto& e : list)
      if (e.content == probe) {
        walked = &e;
        break;
      }
    ASSERT_EQ(list.find_content("text/plain", probe), walked) << "step " << step;
    const HistoryEntry* named = nullptr;
    for (const auto& e : list)
      if (!name.empty() && e.name == name) {
        named = &e;
        break;
      }
    ASSERT_EQ(list.find_name(name), named) << "step " << step;
  }
}

}  // namespace
}  // namespace kst::desktop::history
