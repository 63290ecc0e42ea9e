// The reconnecting clipboard over memory clipboards: built at once, connected in the background,
// and connected again after a loss, with a sequence that keeps moving across connections.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/memory/clipboard_memory.hpp"
#include "platform/threads.hpp"
#include "tests/support/child_process.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectingClipboard, ConnectsInTheBackgroundAndAgainAfterALoss) {
  std::atomic<int> attempts{0};
  std::atomic<MemoryClipboard*> live{nullptr};
  // Two failed attempts, then a clipboard; after its loss one more failure, then another.
  auto connect = [&]() -> std::unique_ptr<Clipboard> {
    auto c = std::make_unique<MemoryClipboard>();
    const int n = ++attempts;
    if (n == 1 || n == 2 || n == 4) {
      c->set_faults({.unavailable = true});
      return c;
    }
    live.store(c.get());
    return c;
  };
  auto cb = make_reconnecting_clipboard(connect, linux_thread_launcher(), {10ms, 40ms, 10ms});
  auto wake = std::make_shared<ChangeWake>();
  cb->set_change_wake(wake);

  ASSERT_TRUE(test::wait_until([&] { return attempts.load() >= 1; }, 10s));
  if (!cb->available()) {
    EXPECT_EQ(cb->sequence(), 0u);
    EXPECT_EQ(clipboard_failure_of(cb->read_text().error()), ClipboardFailure::kNotSupported);
  }
  ASSERT_TRUE(test::wait_until([&] { return cb->available(); }, 10s)) << cb->status_text();
  EXPECT_EQ(attempts.load(), 3);
  EXPECT_EQ(cb->status_text(), "memory clipboard");
  const std::uint32_t first = cb->sequence();
  EXPECT_NE(first, 0u);

  // Copies on the connected clipboard are seen through it, and ring the wake.
  (void)wake->wait_until(std::chrono::steady_clock::now());
  live.load()->set_external({.text = "one"});
  EXPECT_TRUE(wake->wait_until(std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(cb->read_text().value(), "one");
  const std::uint32_t after_copy = cb->sequence();
  EXPECT_NE(after_copy, first);

  // The connection is lost: the clipboard says so, then connects again, and what shows whether it
  // is there hears both.
  const std::uint64_t rung = cb->availability_changes()->load();
  live.exchange(nullptr)->set_faults({.unavailable = true});
  ASSERT_TRUE(test::wait_until([&] { return attempts.load() >= 4; }, 10s));
  ASSERT_TRUE(test::wait_until([&] { return cb->available(); }, 10s)) << cb->status_text();
  EXPECT_EQ(attempts.load(), 5);
  EXPECT_GE(cb->availability_changes()->load(), rung + 2);
  // The new connection's first value is past every value read before.
  EXPECT_GT(cb->sequence(), after_copy);
  live.load()->set_external({.text = "two"});
  EXPECT_TRUE(test::wait_until([&] { return cb->read_text().ok() && cb->read_text().value() == "two"; }, 5s));
}

TEST(ReconnectingClipboard, SaysWhyAndWhenItTriesAgain) {
  auto connect = []() -> std::unique_ptr<Clipboard> {
    auto c = std::make_unique<MemoryClipboard>();
    c->set_faults({.unavailable = true});
    return c;
  };
  auto cb = make_reconnecting_clipboard(connect, linux_thread_launcher(), {30s, 60s, 1s});
  ASSERT_TRUE(test::wait_until([&] { return cb->status_text().find("trying again") != std::string::npos; }, 10s));
  EXPECT_EQ(cb->status_text(), "no clipboard (memory clipboard switched off); trying again in 30 s");
  EXPECT_FALSE(cb->available());
  EXPECT_FALSE(cb->offers_file_list());
  // Dropping it during a long pause ends at once.
}

}  // namespace
}  // namespace kst::platform
