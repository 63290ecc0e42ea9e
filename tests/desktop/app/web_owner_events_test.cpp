/*
 * Drives the pass that turns queued web session events into page emits and notifications, using a
 * scripted source and one list that keeps both in order. A pass takes the waiting events,
 * refreshes the status at most once and returns the delay before the next pass. The caller keeps
 * the pass counter, which decides when queued log lines are written. The last test runs the real
 * thread instead, where a gate shared with the source holds it while web access is off.
 */
#include "desktop/app/web_owner_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/thread_owner.hpp"
#include "platform/memory/sleep_inhibitor_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "platform/notifier.hpp"
#include "tests/support/child_process.hpp"

namespace kst::desktop::app {
namespace {

using ::kst::web::WebOwnerEvent;
using ::kst::web::WebOwnerEventKind;

struct FakeWebSource final : WebOwnerEventSource {
  std::deque<WebOwnerEvent> events;
  std::vector<std::string> pending;
  std::atomic<bool> is_running{true};
  std::optional<WebOwnerEvent> try_next() override {
    // Counted before the queue is looked at, so a pass over an empty queue adds one as well. The
    // thread test relies on this to see passes from outside, which is why the counter is atomic.
    ++polled;
    if (events.empty()) return std::nullopt;
    auto e = events.front();
    events.pop_front();
    return e;
  }
  // Stays null unless a test sets it; the tests that call the pass directly need no gate.
  std::shared_ptr<WebRunningGate> gate;
  std::atomic<int> polled{0};
  std::shared_ptr<WebRunningGate> running_gate() override { return gate; }
  bool running() override { return is_running.load(); }
  std::string status_json() override { return R"({"running":true})"; }
  // The exchange leaves the queue empty, so each line is handed over once.
  std::vector<std::string> take_pending_log_lines() override { return std::exchange(pending, {}); }
};

WebOwnerEvent connected(std::string ip, std::string agent) {
  return WebOwnerEvent{WebOwnerEventKind::kSessionConnected, "s-" + ip, ip, std::move(agent), {}};
}
WebOwnerEvent of_kind(WebOwnerEventKind k) {
  WebOwnerEvent e;
  e.kind = k;
  return e;
}

struct WebEventsFixture : ::testing::Test {
  std::shared_ptr<AppState> state = app_state_new(nullptr, nullptr, nullptr);
  std::shared_ptr<FakeWebSource> source = std::make_shared<FakeWebSource>();
  std::vector<std::string> out;  // emits and notifications in order
  WebOwnerEventsEnv env;
  // Has to live across calls: the pass advances it, and a fresh counter for each call would never
  // reach the eighth pass.
  std::uint32_t passes = 0;
  void SetUp() override {
    env.state = state;
    env.source = source;
    env.emit = [this](std::string_view e, std::string p) { out.push_back("emit " + std::string(e) + " " + p); };
    env.notify_if_enabled = [this](std::string_view t, std::string_view b) {
      out.push_back("notify " + std::string(t) + " | " + std::string(b));
    };
  }
};

TEST_F(WebEventsFixture, TwoSessionsInOnePassGiveOneStatusRefresh) {
  source->events = {connected("192.168.1.5", "Phone"), connected("192.168.1.6", "Tablet")};
  // With the source running the next pass is due after 250 ms; the stopped source in the next test
  // gives 1000 ms.
  EXPECT_EQ(web_owner_events_pass(env, passes), std::chrono::milliseconds(250));
  EXPECT_EQ(
      out,
      (std::vector<std::string>{
          R"(emit web-session-connected {"id":"s-192.168.1.5","ip":"192.168.1.5","agent":"Phone","connected_ms":0,"last_active_ms":0})",
          "notify Kestralon Web | Phone on 192.168.1.5 connected to Kestralon Web",
          R"(emit web-session-connected {"id":"s-192.168.1.6","ip":"192.168.1.6","agent":"Tablet","connected_ms":0,"last_active_ms":0})",
          "notify Kestralon Web | Tablet on 192.168.1.6 connected to Kestralon Web",
          R"(emit web-status-changed {"running":true})"}));
  out.clear();
  web_owner_events_pass(env, passes);
  EXPECT_TRUE(out.empty());  // nothing changed
}

// The hold itself is web access's: its source lets go of it as it hands over the end (see the
// web service's tests).
TEST_F(WebEventsFixture, AStopAndAChangeRefreshTheStatus) {
  // Two ends in one pass still give one refresh, and neither raises a notification.
  source->events = {of_kind(WebOwnerEventKind::kSessionEnded), of_kind(WebOwnerEventKind::kAllEnded)};
  // Only running() changes; status_json() returns fixed text, so the refresh below still says
  // running is true.
  source->is_running = false;
  EXPECT_EQ(web_owner_events_pass(env, passes), std::chrono::milliseconds(1000));
  EXPECT_EQ(out, (std::vector<std::string>{R"(emit web-status-changed {"running":true})"}));

  out.clear();
  source->events = {of_kind(WebOwnerEventKind::kChanged)};
  web_owner_events_pass(env, passes);
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(WebEventsFixture, TheBrowsersTextsAreBoundedAndEscapedOnce) {
  // The body stays plain text; the notifier escapes it once on its way to the desktop.
  const std::string evil =
      web_session_notify_body({WebOwnerEventKind::kSessionConnected, "", "10.0.0.1", "<b>Evil</b> & \"co\"", {}});
  EXPECT_EQ(evil, "<b>Evil</b> & \"co\" on 10.0.0.1 connected to Kestralon Web");
  EXPECT_EQ(platform::notifier_escape_body(evil),
            "&lt;b&gt;Evil&lt;/b&gt; &amp; &quot;co&quot; on 10.0.0.1 connected to Kestralon Web");
  // The agent text is cut to the character limit, and the line break after the address is dropped,
  // so the body stays on one line.
  const std::string body = web_session_notify_body(
      {WebOwnerEventKind::kSessionConnected, "", "10.0.0.1\n", std::string(500, 'a') + "\x01", {}});
  EXPECT_EQ(body, std::string(kWebNotifyAgentMaxChars, 'a') + " on 10.0.0.1 connected to Kestralon Web");
}

TEST_F(WebEventsFixture, QueuedLogLinesAreWrittenEveryEighthPassWithControlsEscaped) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  source->pending = {"web: started on 0.0.0.0:8080", "web: sign-in from agent\nforged: line"};
  // The counter starts at 0: seven passes leave the lines queued, and the eighth call below writes
  // them.
  for (int i = 0; i < 7; ++i) web_owner_events_pass(env, passes);
  EXPECT_TRUE(log->lines().empty());
  web_owner_events_pass(env, passes);
  set_log_sink(previous);
  // The line break inside the second entry is written as a backslash and an n, so one queued entry
  // cannot pass for two log lines.
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"web: started on 0.0.0.0:8080", "web: sign-in from agent\\nforged: line"}));
}

// While web access is off the thread waits on the gate instead of passing every second: no pass
// runs until web access starts, the lines its stop queued are written before the wait, and the
// owner's close ends the wait.
TEST_F(WebEventsFixture, WithWebAccessOffTheThreadWaitsOnTheGateUntilItStarts) {
  source->gate = std::make_shared<WebRunningGate>();
  source->is_running = false;
  source->pending = {"web: stopped"};
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  std::atomic<bool> quitting{false};
  ThreadOwner owner;  // the program's sleeper
  // The environment holds plain pointers to these locals, so the thread has to be joined before
  // the test returns.
  env.sleeper = &owner;
  env.quitting = &quitting;
  env.emit = nullptr;
  env.notify_if_enabled = nullptr;
  std::thread t([this] { web_owner_events_thread(env); });
  const auto within = [](auto done) { return test::wait_until(done, std::chrono::seconds(10)); };
  EXPECT_TRUE(within([&] { return source->gate->waiting() == 1; }));
  // One pass ran before the wait. It was not an eighth pass, yet the stop line is already in the
  // log.
  EXPECT_EQ(source->polled.load(), 1);
  EXPECT_TRUE(log->contains("web: stopped"));
  // Set before the gate opens, so the woken thread finds the source running.
  source->is_running = true;
  source->gate->set_running(true);
  // One poll came before the wait, so three means that at least two passes followed the start.
  EXPECT_TRUE(within([&] { return source->polled.load() >= 3; }));
  // Set before the gate closes, so that a thread woken by the close already sees the request to
  // quit.
  quitting = true;
  source->gate->close();
  t.join();
  set_log_sink(previous);
}

}  // namespace
}  // namespace kst::desktop::app
