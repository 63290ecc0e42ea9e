/*
 * Checks the path from the logging calls to the installed sink. The sink is global to the process,
 * so each test swaps in its own and puts the previous one back.
 */
#include "core/base/log.hpp"

#include <gtest/gtest.h>

#include "core/testing/memory_log_sink.hpp"

namespace kst {
namespace {

TEST(Log, LinesReachTheInstalledSink) {
  auto mem = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(mem);
  log_line("warn: disk almost full");
  log_fmt("pair: attempt {} of {}", 2, 3);
  // Restored before the checks, so a failing one cannot leave this test's sink installed.
  set_log_sink(previous);
  EXPECT_EQ(mem->lines(), (std::vector<std::string>{"warn: disk almost full", "pair: attempt 2 of 3"}));
  EXPECT_TRUE(mem->contains("attempt 2"));
}

// Each line reaches the sink with its level and component beside its text, which stays as given.
TEST(Log, LevelAndComponentTravelBesideTheText) {
  auto mem = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(mem);
  // log_line takes the level from the start of the text, "error:" or "warn:", and otherwise uses
  // info. The prefix stays in the text and the component stays empty.
  log_line("error: load config: denied");
  log_line("warn: disk almost full");
  log_line("autostart enabled");
  log_at(LogLevel::kWarn, "clip_store", "kestralon: resetting");
  log_fmt_at(LogLevel::kDebug, "vault", "probe {}", 3);
  set_log_sink(previous);
  const auto e = mem->entries();
  // Must stop the test on a mismatch, since the arrays below hold five entries.
  ASSERT_EQ(e.size(), 5u);
  const LogLevel levels[] = {LogLevel::kError, LogLevel::kWarn, LogLevel::kInfo, LogLevel::kWarn, LogLevel::kDebug};
  const char* components[] = {"", "", "", "clip_store", "vault"};
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].level, levels[i]) << i;
    EXPECT_EQ(e[i].component, components[i]) << i;
  }
  EXPECT_EQ(e[3].text, "kestralon: resetting");
  EXPECT_EQ(e[4].text, "probe 3");
}

// Without a sink of its own the program writes the bare text to standard error.
TEST(Log, TheDefaultSinkWritesTheTextToStandardError) {
  // Null selects the default sink.
  auto previous = set_log_sink(nullptr);
  // Has to start before the line is logged; fetching the text ends the capture.
  testing::internal::CaptureStderr();
  log_at(LogLevel::kWarn, "clip_store", "kestralon: resetting unreadable clip store (old cipher or corrupt)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: resetting unreadable clip store (old cipher or corrupt)\n");
  set_log_sink(previous);
}

}  // namespace
}  // namespace kst
