/*
 * Runs numbered items through fill, work and drain and checks what comes out at the end. Stages
 * share a byte buffer per item and report failure through a Status. Whatever order the work
 * finishes in, drain must see the items in sequence, and a failure ends the run at its item.
 */
#include "core/base/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kst {
namespace {

// Fill writes the item's number, work doubles every byte, drain checks and records it; a stage
// may be told to fail at one item. Work on even items is slowed a little so later items finish
// first and the drain must put them back in order.
struct Case {
  std::string name;
  bool caller_drains = false;
  // The item at which that stage fails; empty means it never does.
  std::optional<std::uint64_t> fail_fill, fail_work, fail_drain;
  // The first item that was not drained: a failure at 17 leaves 0 to 16 drained, so 17.
  std::uint64_t want_drained_to;
  std::string want_error;  // empty: success
};

TEST(OrderedPipeline, ItemsLeaveInOrderAndAFailureEndsTheRunAtItsItem) {
  // In the last row fill would fail at 20 and work at 5. The lower item decides, so the run
  // reports "work 5" and drains 0 to 4.
  const std::vector<Case> cases = {
      {"all", false, {}, {}, {}, 40, ""},
      {"all, drained on the caller", true, {}, {}, {}, 40, ""},
      {"fill breaks at 17", false, 17, {}, {}, 17, "fill 17"},
      {"work breaks at 9", false, {}, 9, {}, 9, "work 9"},
      {"drain breaks at 30", true, {}, {}, 30, 30, "drain 30"},
      {"work at 5 before fill at 20", false, 20, 5, {}, 5, "work 5"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> drained;
    std::mutex lock;
    std::vector<std::thread::id> workers;
    const auto fail_at = [](const std::optional<std::uint64_t>& at, std::uint64_t i, const char* stage) -> Status {
      if (at && *at == i) return Error(std::string(stage) + " " + std::to_string(i));
      return {};
    };
    PipelineStages stages{[&](std::uint64_t i, Bytes& b) -> Status {
                            KST_TRY_STATUS(fail_at(c.fail_fill, i, "fill"));
                            // Sets the size and every byte, so the result does not depend on what
                            // the buffer held before.
                            b.assign(1000, static_cast<std::uint8_t>(i));
                            return Status{};
                          },
                          [&](std::uint64_t i, Bytes& b) -> Status {
                            KST_TRY_STATUS(fail_at(c.fail_work, i, "work"));
                            if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                            for (auto& x : b) x = static_cast<std::uint8_t>(x * 2);
                            // Work may run on several threads at once, so the shared list needs
                            // the lock.
                            std::lock_guard hold(lock);
                            workers.push_back(std::this_thread::get_id());
                            return Status{};
                          },
                          [&](std::uint64_t i, Bytes& b) -> Status {
                            KST_TRY_STATUS(fail_at(c.fail_drain, i, "drain"));
                            // Shows that the buffer belongs to this item and was doubled exactly
                            // once: item 9 must arrive as 1000 bytes of 18.
                            if (b != Bytes(1000, static_cast<std::uint8_t>(i * 2))) return Error("wrong bytes");
                            // Written without the lock, which relies on drain never running for
                            // two items at the same time.
                            drained.push_back(i);
                            return Status{};
                          }};
    OrderedPipeline pipeline({3, 5, c.caller_drains}, stages);
    // The end is exclusive: items 0 to 39, so a full run reports 40.
    const PipelineOutcome out = pipeline.run(0, 40);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.drained_to, c.want_drained_to);
    EXPECT_EQ(pipeline.drained_to(), c.want_drained_to);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < c.want_drained_to; ++i) expected.push_back(i);
    EXPECT_EQ(drained, expected);
    if (c.want_error.empty()) {
      EXPECT_TRUE(out.status.ok()) << out.status.error().message();
    } else {
      ASSERT_FALSE(out.status.ok());
      EXPECT_EQ(out.status.error().message(), c.want_error);
    }
  }
}

TEST(OrderedPipeline, AnEmptyRunAndARunFromTheMiddle) {
  std::vector<std::uint64_t> drained;
  PipelineStages stages{[](std::uint64_t, Bytes&) { return Status{}; }, [](std::uint64_t, Bytes&) { return Status{}; },
                        [&](std::uint64_t i, Bytes&) {
                          drained.push_back(i);
                          return Status{};
                        }};
  OrderedPipeline pipeline({2, 4, false}, stages);
  // An empty range succeeds without calling drain and reports its start. The same pipeline is then
  // run again, from 7 up to but not including 10.
  EXPECT_EQ(pipeline.run(7, 7).drained_to, 7u);
  EXPECT_TRUE(drained.empty());
  EXPECT_EQ(pipeline.run(7, 10).drained_to, 10u);
  EXPECT_EQ(drained, (std::vector<std::uint64_t>{7, 8, 9}));
}

}  // namespace
}  // namespace kst
