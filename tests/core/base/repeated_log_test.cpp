#include "core/base/repeated_log.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst {
namespace {

using namespace std::chrono_literals;

struct RepeatedLogCapture {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(sink);
  ~RepeatedLogCapture() { set_log_sink(previous); }
};

// A failure every 500 ms pass for 100 s: the line once, one count after the minute, the rest when it stops.
TEST(RepeatedLog, AFailureEveryPassIsOneLineThenCounts) {
  RepeatedLogCapture log;
  RepeatedLog repeated;
  const std::chrono::steady_clock::time_point t0{};
  for (int tick = 0; tick < 200; ++tick)
    repeated.note("error: capture: io error: No space left on device", t0 + tick * 500ms);
  repeated.clear();
  repeated.clear();  // nothing more is owed
  EXPECT_EQ(
      log.sink->lines(),
      (std::vector<std::string>{"error: capture: io error: No space left on device",
                                "error: capture: io error: No space left on device (120 more times in the last 60 s)",
                                "error: capture: io error: No space left on device (79 more times, then it stopped)"}));
}

TEST(RepeatedLog, ADifferentFailureClosesTheCountAndIsLoggedAtOnce) {
  RepeatedLogCapture log;
  RepeatedLog repeated;
  const std::chrono::steady_clock::time_point t0{};
  repeated.note("error: a", t0);
  repeated.note("error: a", t0 + 1s);
  repeated.note("error: b", t0 + 2s);
  repeated.clear();
  repeated.note("error: b", t0 + 3s);  // after a success the same failure is news again
  EXPECT_EQ(log.sink->lines(),
            (std::vector<std::string>{"error: a", "error: a (1 more time, then it stopped)", "error: b", "error: b"}));
  // Lines that differ only in what the key leaves out count as one failure.
  repeated.note("put Io", "error: put .tmp-1 failed", t0 + 4s);
  repeated.note("put Io", "error: put .tmp-2 failed", t0 + 5s);
  repeated.clear();
  EXPECT_EQ(log.sink->lines().back(), "error: put .tmp-1 failed (1 more time, then it stopped)");
}

}  // namespace
}  // namespace kst
