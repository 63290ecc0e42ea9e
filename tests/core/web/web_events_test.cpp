/*
 * Checks the hub that hands web events to its subscribers and the text frames that carry them to a
 * browser. Events are published and then polled from a receiver in the same thread, so nothing has
 * to wait. A manual clock drives the window in which repeated additions are merged.
 */
#include "core/web/web_events.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"

namespace kst::web {
namespace {

using namespace std::chrono_literals;

WebEvent added(std::string id) {
  WebEvent e;
  e.kind = WebEventKind::kClipAdded;
  e.id = std::move(id);
  // The JSON names "x" whatever id is passed, which lets the frame test tell the two apart.
  e.item_json = R"({"id":"x"})";
  return e;
}

int drain(WebEventHub::EventReceiver& r) {
  int n = 0;
  while (r.poll().item) ++n;
  return n;
}

TEST(WebEventHubTest, RepeatedAdditionsWithin250MsAreOneEvent) {
  ManualClock clock;
  WebEventHub hub(clock);
  auto rx = hub.subscribe({});
  hub.publish(added("a"));  // off: dropped
  EXPECT_EQ(drain(*rx), 0);
  hub.set_enabled(true);
  hub.publish(added("a"));
  clock.advance(100ms);
  hub.publish(added("a"));
  EXPECT_EQ(drain(*rx), 1);
  // Now 300 ms after the delivered addition but only 200 ms after the suppressed one. The event
  // gets through, so a suppressed repeat does not extend the window.
  clock.advance(200ms);
  hub.publish(added("a"));
  EXPECT_EQ(drain(*rx), 1);
  WebEvent removed;
  removed.kind = WebEventKind::kClipRemoved;
  removed.id = "a";
  // Removals are not merged, even with the same id at the same instant.
  hub.publish(removed);
  hub.publish(removed);
  EXPECT_EQ(drain(*rx), 2);
  // Switching off forgets the recent additions.
  hub.set_enabled(false);
  hub.set_enabled(true);
  // The clock has not moved since the last delivered addition, so this one would be swallowed if
  // the hub still remembered it.
  hub.publish(added("a"));
  EXPECT_EQ(drain(*rx), 1);
}

TEST(WebEventHubTest, ALaggingReceiverIsToldAndGoesOnWithTheOldestHeld) {
  WebEventHub hub(system_clock());
  hub.set_enabled(true);
  int woken = 0;
  auto rx = hub.subscribe([&] { ++woken; });
  WebEvent e;
  e.kind = WebEventKind::kClipPinned;
  for (std::size_t i = 0; i < kWebEventRoom + 5; ++i) {
    e.id = std::to_string(i);
    hub.publish(e);
  }
  // The callback runs for each publish, also for those that push out an older event.
  EXPECT_EQ(woken, static_cast<int>(kWebEventRoom + 5));
  auto first = rx->poll();
  EXPECT_TRUE(first.lagged);
  // The poll that reported the lag consumed no event. Of the ids from 0 up, the first five were
  // pushed out, so "5" is the oldest held.
  auto next = rx->poll();
  ASSERT_TRUE(next.item);
  EXPECT_EQ(next.item->id, "5");
  EXPECT_EQ(drain(*rx), static_cast<int>(kWebEventRoom - 1));
}

TEST(WebEventHubTest, FramesAreOneLineOfJsonEach) {
  WebEvent e;
  e.kind = WebEventKind::kClipPinned;
  e.id = "w1";
  e.pinned = true;
  EXPECT_EQ(web_event_frame(e), "event: clip_pinned\ndata: {\"id\":\"w1\",\"pinned\":true}\n\n");
  // The event is reused with its old id and pinned flag, so the frames also show that each kind
  // writes only its own fields.
  e.kind = WebEventKind::kAddresses;
  e.urls = {"http://a:7777", "http://b:7777"};
  EXPECT_EQ(web_event_frame(e), "event: addresses\ndata: {\"urls\":[\"http://a:7777\",\"http://b:7777\"]}\n\n");
  e.kind = WebEventKind::kBye;
  e.reason = "web access off";
  EXPECT_EQ(web_event_frame(e), "event: bye\ndata: {\"reason\":\"web access off\"}\n\n");
  e.kind = WebEventKind::kResync;
  EXPECT_EQ(web_event_frame(e), "event: resync\ndata: {}\n\n");
  // The stored JSON goes out as it is, hence "x" and not "a".
  EXPECT_EQ(web_event_frame(added("a")), "event: clip_added\ndata: {\"id\":\"x\"}\n\n");
}

}  // namespace
}  // namespace kst::web
