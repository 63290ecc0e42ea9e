/*
 * Runs a pairing advert against an in-memory mDNS network whose responder can be told to refuse
 * registrations, and follows the renewals through the log and the number of live registrations.
 * The advert renews on another thread while the test waits for log lines, flips the refusal on and
 * off, and finally drops the advert.
 */
#include "desktop/pairing/pair_advert.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/memory/mdns_memory.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// The memory responder, refusing registrations while told to.
class RefusingResponder final : public platform::MdnsResponder {
 public:
  explicit RefusingResponder(std::unique_ptr<platform::MdnsResponder> inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<platform::MdnsHandle>> register_service(const platform::MdnsService& s) override {
    // Only registration is refused; the other calls always go on to the inner responder.
    if (refuse.load()) return Error("register: Daemon not running");
    return inner_->register_service(s);
  }
  Result<std::unique_ptr<platform::MdnsHandle>> browse(std::string_view type,
                                                       std::shared_ptr<platform::MdnsEvents> events) override {
    return inner_->browse(type, std::move(events));
  }
  Result<std::vector<std::string>> resolve_host(std::string_view host, std::chrono::milliseconds timeout) override {
    return inner_->resolve_host(host, timeout);
  }
  Result<std::unique_ptr<platform::MdnsHandle>> publish_host(std::string_view host,
                                                             const std::vector<std::string>& addresses) override {
    return inner_->publish_host(host, addresses);
  }
  Result<std::unique_ptr<platform::MdnsHandle>> watch_others(std::shared_ptr<std::atomic<bool>> heard) override {
    return inner_->watch_others(std::move(heard));
  }
  // Atomic because the test flips it while the advert's renewals read it from another thread.
  std::atomic<bool> refuse{false};

 private:
  std::unique_ptr<platform::MdnsResponder> inner_;
};

std::size_t count(const MemoryLogSink& log, std::string_view line) {
  std::size_t n = 0;
  // Counts whole-line matches, so an error line that merely mentions a re-announcement is not
  // taken for a successful one.
  for (const auto& l : log.lines()) n += l == line;
  return n;
}

// Each renewal says "pair: re-announced"; one the responder refuses is said as an error and tried
// again at the next renewal, so the joiner is announced again once the responder takes it.
TEST(PairAdvert, EachRenewalIsSaidAndARefusedOneIsTriedAgain) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  auto network = platform::memory_mdns_network();
  auto responder = std::make_shared<RefusingResponder>(network->responder("laptop", {"192.168.1.5"}));
  auto advert = PairAdvert::start(responder, platform::linux_thread_launcher(), "ab12cd34", "Laptop", 41000, 6, 20ms);
  ASSERT_TRUE(advert.ok()) << advert.error().message();
  // Polls every 5 ms for at most 10 s and evaluates the condition once more at the end, so a
  // change during the last sleep still counts.
  const auto until = [&](auto f) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!f() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return f();
  };
  EXPECT_TRUE(until([&] { return count(*log, "pair: re-announced") >= 1; }));
  responder->refuse = true;
  // Two refusals are needed: the first could be a single failed renewal, the second shows that the
  // advert kept trying.
  EXPECT_TRUE(until([&] { return count(*log, "error: pair re-announce: register: Daemon not running") >= 2; }));
  EXPECT_EQ(network->registrations(), 0u) << "withdrawn before the refused registration";
  // Taken while renewals are being refused, so a higher count afterwards can only come from a
  // renewal that succeeded again.
  const std::size_t before = count(*log, "pair: re-announced");
  responder->refuse = false;
  EXPECT_TRUE(until([&] { return count(*log, "pair: re-announced") > before && network->registrations() == 1; }));
  advert->reset();
  // Checked without polling: the registration has to be gone by the time the reset returns.
  EXPECT_EQ(network->registrations(), 0u);
  set_log_sink(previous);
}

}  // namespace
}  // namespace kst::desktop::pairing
