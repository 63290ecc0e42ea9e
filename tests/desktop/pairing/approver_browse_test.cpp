#include "desktop/pairing/approver_browse.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/child_process.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// The browse thread sleeps until a re-query or expiry is due by the clock; the tests' clock moves
// by hand, so the thread is told to look at it this often.
constexpr auto kLookEvery = 20ms;

// A responder whose browses the test feeds by hand: what a joiner that left without a goodbye
// looks like (nothing answers a re-query), and a browse that cannot start again.
class ScriptedBrowseResponder final : public platform::MdnsResponder {
 public:
  Result<std::unique_ptr<platform::MdnsHandle>> register_service(const platform::MdnsService&) override {
    return Error("not registered here");
  }
  Result<std::unique_ptr<platform::MdnsHandle>> browse(std::string_view type,
                                                       std::shared_ptr<platform::MdnsEvents> events) override {
    std::lock_guard lock(m_);
    if (refuse_) return Error("Daemon connection failed");
    types_.emplace_back(type);
    events_ = std::move(events);
    struct Closes final : platform::MdnsHandle {
      explicit Closes(std::shared_ptr<platform::MdnsEvents> e) : events(std::move(e)) {}
      ~Closes() override { events->close(); }
      std::shared_ptr<platform::MdnsEvents> events;
    };
    return std::unique_ptr<platform::MdnsHandle>(new Closes(events_));
  }
  Result<std::vector<std::string>> resolve_host(std::string_view, std::chrono::milliseconds) override {
    return Error("not resolved here");
  }
  Result<std::unique_ptr<platform::MdnsHandle>> publish_host(std::string_view,
                                                             const std::vector<std::string>&) override {
    return Error("not published here");
  }
  Result<std::unique_ptr<platform::MdnsHandle>> watch_others(std::shared_ptr<std::atomic<bool>>) override {
    return Error("not watched here");
  }

  void push(platform::MdnsBrowseEvent e) {
    std::lock_guard lock(m_);
    events_->push(std::move(e));
  }
  std::size_t browses() const {
    std::lock_guard lock(m_);
    return types_.size();
  }
  void refuse() {
    std::lock_guard lock(m_);
    refuse_ = true;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> types_;
  std::shared_ptr<platform::MdnsEvents> events_;
  bool refuse_ = false;
};

platform::MdnsResolved announced_joiner(std::string instance, std::string name, std::vector<std::string> addresses) {
  return {instance + "._kestralon-pair._tcp.local",
          name + ".local",
          std::move(addresses),
          41000,
          {{"name", std::move(name)}, {"pv", "6"}}};
}

struct BrowseFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<ScriptedBrowseResponder> responder = std::make_shared<ScriptedBrowseResponder>();
  ~BrowseFixture() override { set_log_sink(previous); }

  std::size_t lines(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : log->lines()) n += line == text;
    return n;
  }
  static std::vector<std::string> names(ApproverBrowse& b) {
    std::vector<std::string> out;
    for (const auto& r : b.resolved()) out.push_back(r.full_name);
    return out;
  }
};

// The pair browse asks the network afresh every 15 s and forgets a joiner 60 s after it was last
// resolved; a goodbye removes it at once. Found, resolved (only when its addresses change) and
// removed are each said.
TEST_F(BrowseFixture, ThePairBrowseRequeriesEvery15sAndForgetsAJoinerUnheardFor60s) {
  auto started = ApproverBrowse::start(responder, platform::linux_thread_launcher(), clock, kPairServiceType,
                                       {.requery_and_expire = true, .look_every = kLookEvery});
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto& browse = **started;
  responder->push(announced_joiner("ab12cd34", "Laptop", {"192.168.1.5"}));
  responder->push(announced_joiner("ef56ab78", "Tablet", {"192.168.1.7"}));
  ASSERT_TRUE(test::wait_until([&] { return browse.resolved().size() == 2; }, 10s));
  EXPECT_EQ(lines("pair: browse found ab12cd34._kestralon-pair._tcp.local"), 1u);
  EXPECT_EQ(lines("pair: browse resolved Laptop at 192.168.1.5"), 1u);

  // The same addresses again say nothing; a changed address list is said.
  responder->push(announced_joiner("ab12cd34", "Laptop", {"192.168.1.5"}));
  responder->push(announced_joiner("ab12cd34", "Laptop", {"192.168.1.6"}));
  ASSERT_TRUE(test::wait_until([&] { return lines("pair: browse resolved Laptop at 192.168.1.6") == 1; }, 10s));
  EXPECT_EQ(lines("pair: browse resolved Laptop at 192.168.1.5"), 1u);
  EXPECT_EQ(lines("pair: browse found ab12cd34._kestralon-pair._tcp.local"), 1u);

  // 14 s: no re-query yet; 15 s: a fresh browse of the same type.
  clock.advance(14s);
  std::this_thread::sleep_for(10 * kLookEvery);
  EXPECT_EQ(responder->browses(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(test::wait_until([&] { return responder->browses() == 2; }, 10s));
  // Only Laptop answers the re-query; Tablet left without a goodbye.
  responder->push(announced_joiner("ab12cd34", "Laptop", {"192.168.1.6"}));
  clock.advance(44s);  // Tablet last resolved 59 s ago
  ASSERT_TRUE(test::wait_until([&] { return responder->browses() == 3; }, 10s));
  EXPECT_EQ(browse.resolved().size(), 2u);
  responder->push(announced_joiner("ab12cd34", "Laptop", {"192.168.1.6"}));
  clock.advance(1s);  // 60 s: Tablet goes; Laptop was resolved 1 s ago
  ASSERT_TRUE(test::wait_until([&] { return browse.resolved().size() == 1; }, 10s)) << browse.resolved().size();
  EXPECT_EQ(names(browse), std::vector<std::string>{"ab12cd34._kestralon-pair._tcp.local"});
  EXPECT_EQ(lines("pair: browse removed ef56ab78._kestralon-pair._tcp.local"), 0u) << "expired, not removed";

  // A goodbye removes at once.
  responder->push(platform::MdnsRemoved{"_kestralon-pair._tcp", "ab12cd34._kestralon-pair._tcp.local"});
  ASSERT_TRUE(test::wait_until([&] { return browse.resolved().empty(); }, 10s));
  EXPECT_EQ(lines("pair: browse removed ab12cd34._kestralon-pair._tcp.local"), 1u);
  EXPECT_TRUE(browse.alive());

  // A re-query that cannot start ends the browse: the next start sees it dead.
  responder->refuse();
  clock.advance(15s);
  ASSERT_TRUE(test::wait_until([&] { return !browse.alive(); }, 10s));
  EXPECT_EQ(lines("error: pair re-query: Daemon connection failed"), 1u);
}

// The joiner's browse of devices already set up keeps what its responder reports: no re-query,
// no expiry, no lines.
TEST_F(BrowseFixture, TheSetUpDevicesBrowseKeepsWhatItsResponderReports) {
  auto started = ApproverBrowse::start(responder, platform::linux_thread_launcher(), clock, "_kestralon._tcp",
                                       BrowseRefresh{.look_every = kLookEvery});
  ASSERT_TRUE(started.ok());
  auto& browse = **started;
  responder->push(announced_joiner("0a1b2c3d", "Desk", {"192.168.1.4"}));
  ASSERT_TRUE(test::wait_until([&] { return browse.resolved().size() == 1; }, 10s));
  clock.advance(120s);
  std::this_thread::sleep_for(10 * kLookEvery);
  EXPECT_EQ(responder->browses(), 1u);
  EXPECT_EQ(browse.resolved().size(), 1u);
  EXPECT_EQ(log->lines().size(), 0u);
}

// By the system's clock the thread sleeps between events until the next re-query or expiry, and
// wakes for each of them.
TEST_F(BrowseFixture, BetweenEventsTheBrowseSleepsUntilItsNextRequeryOrExpiry) {
  auto started = ApproverBrowse::start(responder, platform::linux_thread_launcher(), system_clock(), kPairServiceType,
                                       {.requery_and_expire = true, .requery = 50ms, .expiry = 120ms});
  ASSERT_TRUE(started.ok());
  auto& browse = **started;
  responder->push(announced_joiner("ab12cd34", "Laptop", {"192.168.1.5"}));
  // Told by its line: the row itself lasts only the 120 ms to its expiry, which a loaded machine
  // may let pass between two looks.
  ASSERT_TRUE(test::wait_until([&] { return lines("pair: browse resolved Laptop at 192.168.1.5") == 1; }, 10s));
  ASSERT_TRUE(test::wait_until([&] { return browse.resolved().empty(); }, 10s)) << "never expired";
  ASSERT_TRUE(test::wait_until([&] { return responder->browses() >= 3; }, 10s))
      << "re-queried " << responder->browses();
}

// The table alone: a resolution without a port or an address is no row.
TEST(BrowseTable, APartialResolutionIsNoRow) {
  BrowseTable table({.requery_and_expire = true});
  const auto now = std::chrono::steady_clock::time_point{};
  auto no_port = announced_joiner("a", "A", {"192.168.1.5"});
  no_port.port = 0;
  table.seen(no_port, now);
  table.seen(announced_joiner("b", "B", {}), now);
  EXPECT_TRUE(table.resolved().empty());
  table.seen(announced_joiner("c", "C", {"192.168.1.9"}), now);
  EXPECT_EQ(table.next_expiry(), now + 60s);
  table.expire(now + 59s);
  EXPECT_EQ(table.resolved().size(), 1u);
  table.expire(now + 60s);
  EXPECT_TRUE(table.resolved().empty());
  EXPECT_EQ(table.next_expiry(), std::nullopt);
}

}  // namespace
}  // namespace kst::desktop::pairing
