/*
 * Checks how a second launch finds the running copy, passes its arguments over and what the
 * running copy does with them. The launch packs its working directory and arguments into one
 * NUL-separated message, and the receiver parses it and posts a job to its loop, which acts on a
 * link or shows a window. Two in-memory instances share one world that stands for the system, so
 * the mutex and the receiver need no second process. Waiting goes through a pause callback that
 * advances a manual clock, so the fifteen-second timeout passes without sleeping. Log lines are
 * compared exactly, so changing a message's wording breaks these tests.
 */
#include "desktop/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/single_instance_memory.hpp"

namespace kst::desktop::shell {
namespace {

TEST(HandoverMessage, EachPieceEndsWithANulAndABarStaysInsideItsPiece) {
  const auto msg = handover_message_build("/home/u", {"/usr/bin/kestralon", "kestralon://link?code=1"});
  // The length is given because a plain C string would stop at the first NUL. It is 8 bytes for
  // the directory, 19 and 24 for the arguments with their NULs, and 1 for the empty piece that
  // ends the message: 52.
  EXPECT_EQ(msg, std::string("/home/u\0/usr/bin/kestralon\0kestralon://link?code=1\0\0", 52));
  auto h = handover_message_parse(msg);
  EXPECT_EQ(h.working_dir, "/home/u");
  EXPECT_EQ(h.args, (std::vector<std::string>{"/usr/bin/kestralon", "kestralon://link?code=1"}));

  EXPECT_TRUE(h.complete);

  struct Case {
    std::string bytes;
    std::string dir;
    std::vector<std::string> args;
    bool complete;
  };
  // The first piece is the working directory and may be empty, so two NULs alone are a complete
  // message with no arguments, while no bytes at all are an incomplete one. A cut message still
  // yields the pieces that arrived, so callers must look at complete before they use them.
  const Case cases[] = {
      // One argument holding two links stays one argument.
      {handover_message_build("/a|b", {"/p", "kestralon://link?code=A|kestralon://link?code=B"}),
       "/a|b",
       {"/p", "kestralon://link?code=A|kestralon://link?code=B"},
       true},
      // The empty piece ends the message; bad UTF-8 becomes U+FFFD; a message without it was cut.
      {std::string("/w\xff\0x\0\0ignored\0", 16), "/w\xEF\xBF\xBD", {"x"}, true},
      {std::string("/w\0x\0kestralon://link?co", 24), "/w", {"x", "kestralon://link?co"}, false},
      {std::string("/w\0x\0", 5), "/w", {"x"}, false},
      {"", "", {}, false},
      {std::string("\0\0", 2), "", {}, true},
  };
  for (const auto& c : cases) {
    h = handover_message_parse(c.bytes);
    EXPECT_EQ(h.working_dir, c.dir);
    EXPECT_EQ(h.args, c.args);
    EXPECT_EQ(h.complete, c.complete) << testing::PrintToString(c.bytes);
  }
}

// Runs display jobs at once and counts main window requests; posted jobs are accepted but dropped,
// so a test using it sees only what happens directly in the call.
struct HandleSpy final : AppHandle {
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  int shown = 0;
  bool post(std::function<void()>) override { return true; }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override { ++shown; }
  void record_main_window_state() override {}
};

TEST(SecondLaunch, TheFirstExactLinkArgumentGoesToTheDeepLinkHandlerThenTheWindowShows) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  HandleSpy handle;
  std::vector<std::string> links;
  single_instance_second_launch(handle,
                                {"/usr/bin/kestralon", "kestralon://", "kestralon:/", "KESTRALON://link?code=2",
                                 "kestralon://link?code=1", "kestralon://link?code=3"},
                                "/w", [&](std::string_view l) { links.emplace_back(l); });
  set_log_sink(previous);
  EXPECT_EQ(links, (std::vector<std::string>{"kestralon://"}));
  EXPECT_EQ(handle.shown, 1);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"second launch: 2 more deep link(s) ignored; one is opened per launch",
                                      "second launch attempt; focusing existing window"}));
}

// The picker link shows or hides the picker alone, as the hotkey does, with no main window over it.
TEST(SecondLaunch, ThePickerLinkTogglesThePickerAlone) {
  struct PickerSpy final : AppHandle {
    bool display_waiting() const override { return false; }
    void when_display(std::function<void()> job) override { job(); }

    std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
    platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
    int shown = 0;
    std::vector<std::string> calls;
    bool visible = false;
    bool post(std::function<void()>) override { return true; }
    void exit(int) override {}
    void remove_tray_icon(std::string_view) override {}
    void show_main_window() override { ++shown; }
    void record_main_window_state() override {}
    void open_window(std::string_view label) override {
      calls.push_back("open " + std::string(label));
      visible = true;
    }
    void hide_window(std::string_view label) override {
      calls.push_back("hide " + std::string(label));
      visible = false;
    }
    // The toggle depends on this answer: open_window and hide_window keep the flag current, so the
    // first link finds the picker hidden and the second finds it visible.
    std::optional<bool> window_visible(std::string_view) override { return visible; }
  };
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  PickerSpy handle;
  std::vector<std::string> links;
  const auto handler = [&](std::string_view l) { links.emplace_back(l); };
  single_instance_second_launch(handle, {"/usr/bin/kestralon", "kestralon://picker"}, "/w", handler);
  // The trailing slash names the same picker link, so this call hides what the one before it
  // opened.
  single_instance_second_launch(handle, {"/usr/bin/kestralon", "kestralon://picker/"}, "/w", handler);
  set_log_sink(previous);
  EXPECT_EQ(handle.calls, (std::vector<std::string>{"open picker", "hide picker"}));
  EXPECT_EQ(handle.shown, 0);
  EXPECT_TRUE(links.empty());
  EXPECT_TRUE(log->contains("second launch: the picker link; showing or hiding the picker"));
}

// Starts with first holding the singleton and second refused, which is the state a second launch
// finds. No receiver listens yet; a test that needs one starts it on first.
struct HandoverFixture : ::testing::Test {
  std::shared_ptr<platform::MemorySingletonWorld> world = std::make_shared<platform::MemorySingletonWorld>();
  std::unique_ptr<platform::SingleInstance> first = platform::make_memory_single_instance(world);
  std::unique_ptr<platform::SingleInstance> second = platform::make_memory_single_instance(world);
  ManualClock clock;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  int pauses = 0;
  // Stands in for sleeping: time moves only when the code under test pauses, and the count shows
  // how often it did.
  std::function<void(std::chrono::milliseconds)> pause = [this](std::chrono::milliseconds d) {
    ++pauses;
    clock.advance(d);
  };
  void SetUp() override {
    // The sink is swapped before the assertions because TearDown runs even when one of them fails,
    // and it must have the old sink to restore.
    previous = set_log_sink(log);
    ASSERT_TRUE(acquire_singleton_mutex(*first));
    ASSERT_FALSE(acquire_singleton_mutex(*second));
  }
  void TearDown() override { set_log_sink(previous); }
};

TEST_F(HandoverFixture, HandsOverOnceTheReceiverAppears) {
  std::vector<std::string> got;
  int looks = 0;
  auto delayed = [&](std::chrono::milliseconds d) {
    pause(d);
    // The receiver appears during the third pause, so the earlier attempts find nobody listening
    // and the launch has to keep trying.
    if (++looks == 3) (void)first->listen([&](std::string m) { got.push_back(std::move(m)); }, 1 << 16);
  };
  EXPECT_EQ(launch_handover(*second, clock, "/w", {"/p", "x"}, delayed), HandoverOutcome::kHandedOver);
  EXPECT_EQ(got, std::vector<std::string>{std::string("/w\0/p\0x\0\0", 9)});
  EXPECT_EQ(log->lines(), std::vector<std::string>{"handed this launch to the running copy"});
}

TEST_F(HandoverFixture, GivesUpAfterFifteenSecondsOfSilence) {
  EXPECT_EQ(launch_handover(*second, clock, "/w", {"/p"}, pause), HandoverOutcome::kGaveUp);
  // 150 pauses within fifteen seconds come to 100 ms each.
  EXPECT_EQ(pauses, 150);
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{
                "a copy holds the singleton but never answered; exiting rather than starting a second one"});
}

TEST_F(HandoverFixture, TakesOverWhenTheOtherCopyFinishesExiting) {
  auto exiting = [&](std::chrono::milliseconds d) {
    pause(d);
    // Destroying the first instance on the fifth pause frees the singleton, and the waiting launch
    // can then acquire it for itself.
    if (pauses == 5) first.reset();
  };
  EXPECT_EQ(launch_handover(*second, clock, "/w", {"/p"}, exiting), HandoverOutcome::kTookOver);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"previous copy finished exiting; taking over as the singleton"});
}

// The exiting copy's receiver still answers a look but takes nothing: the launch is not lost as
// "handed over", it waits and takes over once that copy is gone.
TEST_F(HandoverFixture, AReceiverThatTakesNothingIsWaitedOutNotHandedTo) {
  std::vector<std::string> got;
  ASSERT_TRUE(first->listen([&](std::string m) { got.push_back(std::move(m)); }, 1 << 16).ok());
  // The receiver is listening but takes no message, so finding one is not enough to count the
  // launch as handed over.
  world->receiver_deaf = true;
  auto exiting = [&](std::chrono::milliseconds d) {
    pause(d);
    if (pauses == 5) first.reset();
  };
  EXPECT_EQ(launch_handover(*second, clock, "/w", {"/p"}, exiting), HandoverOutcome::kTookOver);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(log->lines(), std::vector<std::string>{"previous copy finished exiting; taking over as the singleton"});
}

// What the receiver answers decides: a refusal ends the launch as failed and says why; a message
// delivered whole but unanswered is not sent again (the running copy may still act on it).
TEST_F(HandoverFixture, ARefusalOrAnUnansweredDeliveryEndsTheLaunchWithoutSendingAgain) {
  std::vector<std::string> got;
  // The limit of 8 bytes refuses the first message, which is 3 + 3 + 24 + 1 = 31 bytes long. The
  // second is 3 + 3 + 1 = 7 bytes and fits, so its outcome comes from the receiver's silence and
  // not from its size.
  ASSERT_TRUE(first->listen([&](std::string m) { got.push_back(std::move(m)); }, 8).ok());
  EXPECT_EQ(launch_handover(*second, clock, "/w", {"/p", "kestralon://link?code=1"}, pause), HandoverOutcome::kRefused);
  world->receiver_silent = true;
  EXPECT_EQ(launch_handover(*second, clock, "/w", {"/p"}, pause), HandoverOutcome::kHandedOver);
  // Neither launch waited: a refusal and an unanswered delivery both end it at the first attempt.
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "error: the running copy refused this launch (the message is too large); nothing was "
                              "handed over",
                              "warn: the running copy did not answer within 5000 ms",
                              "handed this launch to the running copy",
                          }));
}

// The running copy's side: each whole message becomes one second launch on the loop; one cut
// short (its sender gave up mid-way) is dropped with a line, its partial link never opened.
TEST_F(HandoverFixture, TheReceiverHandsEachWholeMessageToTheLoopOnceAndDropsACutOne) {
  // Keeps posted jobs instead of running them, so the test can tell what was queued from what has
  // run.
  struct LoopSpy final : AppHandle {
    bool display_waiting() const override { return false; }
    void when_display(std::function<void()> job) override { job(); }

    std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
    platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
    std::vector<std::function<void()>> jobs;
    bool post(std::function<void()> job) override {
      jobs.push_back(std::move(job));
      return true;
    }
    void exit(int) override {}
    void remove_tray_icon(std::string_view) override {}
    void show_main_window() override {}
    void record_main_window_state() override {}
  } loop;
  std::vector<std::vector<std::string>> launches;
  ASSERT_TRUE(handover_listen(*first, loop, [&](AppHandle&, const std::vector<std::string>& args, std::string_view) {
                launches.push_back(args);
              }).ok());
  // These bytes stop inside the link, before the empty piece that ends a message. The sender is
  // still told the message was taken; the cut shows only when it is parsed, and then no job is
  // posted.
  EXPECT_EQ(second->send(std::string("/w\0/p\0kestralon://link?co", 24), kHandoverSendTimeout).reply,
            platform::HandoverReply::kTaken);
  EXPECT_EQ(second->send(handover_message_build("/w", {"/p", "kestralon://picker"}), kHandoverSendTimeout).reply,
            platform::HandoverReply::kTaken);
  EXPECT_TRUE(launches.empty()) << "run on the loop, not on the receiver's thread";
  // Fatal on failure because the next line indexes the first job. One job for two messages shows
  // that the cut one never reached the loop.
  ASSERT_EQ(loop.jobs.size(), 1u);
  loop.jobs[0]();
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"/p", "kestralon://picker"}}));
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{"warn: second launch: a hand-over message that was cut short was dropped"});
}

TEST(AcquireSingletonMutex, AGuardThatCannotBeMadeRunsUnguarded) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  auto world = std::make_shared<platform::MemorySingletonWorld>();
  world->guard_unavailable = true;
  auto guard = platform::make_memory_single_instance(world);
  // True here means that startup may go on, not that the singleton is held. False is kept for the
  // case where another copy holds it, as in the fixture's SetUp.
  EXPECT_TRUE(acquire_singleton_mutex(*guard));
  set_log_sink(previous);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"warn: singleton mutex could not be created; starting unguarded"});
}

}  // namespace
}  // namespace kst::desktop::shell
