/*
 * Feeds hand-made browse events to setup_browser_thread and checks the device list, the log lines
 * and the flags it leaves behind. The fixture owns the shared pointers that connect test and
 * thread function: events go in through the queue, results come back through the list and the
 * flags. Two tests run the function on the test's own thread with the queue already closed, and
 * one starts a real thread to see the stop flag work.
 */
#include "desktop/app/setup_browser.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"

namespace kst::desktop::app {
namespace {

using Kind = SetupBrowseEvent::Kind;

SetupBrowseEvent resolved(std::string fullname, std::string id, std::vector<std::string> addrs,
                          std::uint16_t port = 4040, std::string name = "Desk") {
  SetupBrowseEvent e;
  e.kind = Kind::kResolved;
  e.fullname = std::move(fullname);
  // An empty id leaves the key out of the TXT data altogether, which is how the "noid" event below
  // is made.
  if (!id.empty()) e.txt["id"] = std::move(id);
  e.txt["name"] = std::move(name);
  e.addresses = std::move(addrs);
  e.port = port;
  return e;
}

TEST(SetupBrowseAddresses, IPv4FirstThenByValueInStandardForm) {
  EXPECT_EQ(setup_browse_sorted_addresses({"fe80::1", "192.168.1.20", "10.0.0.9", "2001:db8:0:0::1", "192.168.1.3"}),
            (std::vector<std::string>{"10.0.0.9", "192.168.1.3", "192.168.1.20", "2001:db8::1", "fe80::1"}));
}

struct SetupBrowserFixture : ::testing::Test {
  SetupBrowserEnv env;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  void SetUp() override {
    env.own_device_id = "self";
    env.running = std::make_shared<std::atomic<bool>>(true);
    env.stop = std::make_shared<std::atomic<bool>>(false);
    env.browse = std::make_shared<ClosableQueue<SetupBrowseEvent>>();
    env.heard = std::make_shared<std::atomic<bool>>(false);
    env.devices = std::make_shared<SetupDeviceList>();
    previous = set_log_sink(log);
  }
  void TearDown() override { set_log_sink(previous); }
  // Feeds the events, closes the browse and runs the thread to its end.
  void run(std::vector<SetupBrowseEvent> events) {
    for (auto& e : events) env.browse->push(std::move(e));
    // The function runs on this thread, so the queue must be closed first; the stop flag stays
    // false and would not end it.
    env.browse->close();
    setup_browser_thread(env);
  }
};

TEST_F(SetupBrowserFixture, KeepsOtherDevicesAndLogsOnlyChangedAddresses) {
  SetupBrowseEvent other_kind;
  // The first three events are dropped: own device id, port 0, no id. Desk and lap remain.
  run({resolved("own._kestralon._tcp.local.", "self", {"10.0.0.2"}),
       resolved("nul._kestralon._tcp.local.", "x", {"10.0.0.3"}, 0),
       resolved("noid._kestralon._tcp.local.", "", {"10.0.0.4"}),
       resolved("desk._kestralon._tcp.local.", "d1", {"fe80::2", "10.0.0.5"}),
       resolved("desk._kestralon._tcp.local.", "d1", {"10.0.0.5", "fe80::2"}),
       resolved("desk._kestralon._tcp.local.", "d1", {"10.0.0.6"}),
       resolved("lap._kestralon._tcp.local.", "l1", {"10.0.0.7"}, 4041, "La\ntop"), other_kind});
  auto list = *env.devices->lock();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list["desk._kestralon._tcp.local."], (SetupBrowseEntry{"Desk", "d1", {"10.0.0.6"}, 4040}));
  // The second desk event holds the same addresses in another order, so it adds no line. The
  // newline in the name is logged as an escape, which keeps one device on one line.
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"pair: found existing device Desk (d1) at 10.0.0.5",
                                                    "pair: found existing device Desk (d1) at 10.0.0.6",
                                                    "pair: found existing device La\\ntop (l1) at 10.0.0.7"}));
  EXPECT_TRUE(*env.heard);
  EXPECT_FALSE(*env.running);  // a closed browse ended it
}

TEST_F(SetupBrowserFixture, RemovalsAndIgnoredEventsStillCountAsHeard) {
  SetupBrowseEvent gone;
  gone.kind = Kind::kRemoved;
  gone.fullname = "never-listed._kestralon._tcp.local.";
  run({gone});
  EXPECT_TRUE(*env.heard);
  EXPECT_TRUE(env.devices->lock()->empty());

  // The first run closed the queue, so a second run needs a new one.
  SetUp();
  gone.fullname = "desk._kestralon._tcp.local.";
  run({resolved("desk._kestralon._tcp.local.", "d1", {"10.0.0.5"}), gone});
  EXPECT_TRUE(env.devices->lock()->empty());
}

TEST_F(SetupBrowserFixture, TheStopFlagEndsItWithinItsWait) {
  // The queue stays open and empty here, so only the stop flag can end the thread.
  std::thread t([&] { setup_browser_thread(env); });
  env.stop->store(true);
  t.join();  // the 300 ms wait bounds this
  EXPECT_FALSE(*env.running);
}

}  // namespace
}  // namespace kst::desktop::app
