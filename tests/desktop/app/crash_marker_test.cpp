/*
 * Drives the panic hook by calling it directly with made-up panics, then reads back what it left:
 * log lines, the recent error list and the marker file. Taking the marker is tested as the other
 * half, since it both decodes the file and removes it, and the splitting of a stored backtrace
 * into lines is tested on its own. The hook tests share a fixture that swaps the process-wide log
 * sink, so it must be put back after each one.
 */
#include "desktop/app/crash_marker.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

namespace fs = std::filesystem;

struct HookFixture : ::testing::Test {
  test::TempDir tmp;
  ManualClock clock{1'700'000'000'123};
  std::atomic<bool> quitting{false};
  std::vector<std::pair<std::string, std::string>> recent;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_sink;
  bool previous_ran = false;

  void SetUp() override { previous_sink = set_log_sink(log); }
  void TearDown() override { set_log_sink(previous_sink); }

  // The hook keeps pointers into the fixture and a captured this, so it must not outlive the test.
  // The fixed pid makes the temporary file's name predictable: .crash.json.4312.tmp.
  PanicHook hook(bool capture = false) {
    PanicHookConfig cfg;
    cfg.clock = &clock;
    cfg.marker_path = tmp / "kestralon" / "crash.json";
    cfg.version = "0.21.56";
    cfg.capture_backtrace = capture;
    cfg.quitting = &quitting;
    cfg.recent_error = [this](std::string_view c, std::string_view m) { recent.emplace_back(c, m); };
    cfg.pid = 4312;
    return make_panic_hook(cfg, [this](const PanicInfo&) { previous_ran = true; });
  }
};

TEST_F(HookFixture, WritesTheMarkerLogsListsAndRunsThePreviousHook) {
  hook()(PanicInfo{"X", "F", 12});
  EXPECT_EQ(log->lines(), std::vector<std::string>{"panic: X at F:12"});
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], (std::pair<std::string, std::string>("panic", "X at F:12")));
  EXPECT_TRUE(previous_ran);
  const std::string stored = test::read_file(tmp / "kestralon" / "crash.json");
  EXPECT_EQ(stored,
            "{\n  \"at_ms\": 1700000000123,\n  \"message\": \"X at F:12\",\n  \"backtrace\": \"disabled backtrace\",\n"
            "  \"version\": \"0.21.56\"\n}");
  // The temporary name must be gone once the marker is in place.
  EXPECT_FALSE(fs::exists(tmp / "kestralon" / ".crash.json.4312.tmp"));
}

TEST_F(HookFixture, ALeftoverTemporaryOfTheSamePidIsReplaced) {
  // The stale file needs its directory before the hook has run; in the test above the hook makes
  // it itself.
  fs::create_directories(tmp / "kestralon");
  test::write_file(tmp / "kestralon" / ".crash.json.4312.tmp", "stale");
  hook()(PanicInfo{"Y", "G", 1});
  auto info = crash_marker_take(tmp / "kestralon" / "crash.json");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->message, "Y at G:1");
}

TEST_F(HookFixture, DuringShutdownOnlyLogsAndLists) {
  // The hook holds a pointer to this flag, and with it set a panic leaves no marker for a later
  // start to take.
  quitting = true;
  hook()(PanicInfo{"late", "F", 3});
  EXPECT_EQ(log->lines(), std::vector<std::string>{"panic during shutdown: late at F:3"});
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].first, "panic-at-exit");
  EXPECT_FALSE(fs::exists(tmp / "kestralon" / "crash.json"));
  EXPECT_TRUE(previous_ran);
}

TEST_F(HookFixture, ACapturedTraceHasNumberedFrameHeaders) {
  hook(true)(PanicInfo{"Z", "F", 9});
  auto info = crash_marker_take(tmp / "kestralon" / "crash.json");
  ASSERT_TRUE(info);
  // rfind limited to position 0 is a prefix test: the trace must begin with frame 0.
  EXPECT_EQ(info->backtrace.rfind("0: ", 0), 0u) << info->backtrace;
  EXPECT_FALSE(crash_backtrace_lines(info->backtrace).empty());
}

TEST(CrashMarkerTake, ReadsBothFormsAndAlwaysDeletesTheFile) {
  test::TempDir tmp;
  const auto p = tmp / "crash.json";
  // The object form tolerates an unknown key but not a missing version; the array form gives the
  // same four values by position.
  struct Case {
    std::string text;
    bool decodes;
  } cases[] = {
      {"  {\"at_ms\":5,\"message\":\"m\",\"backtrace\":\"b\",\"version\":\"v\",\"extra\":1}", true},
      {"[5,\"m\",\"b\",\"v\"]", true},
      {"{\"at_ms\":5,\"message\":\"m\",\"backtrace\":\"b\"}", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    test::write_file(p, c.text);
    auto info = crash_marker_take(p);
    EXPECT_EQ(info.has_value(), c.decodes) << c.text;
    if (info) {
      EXPECT_EQ(*info, (CrashInfo{5, "m", "b", "v"}));
    }
    // Checked for undecodable text as well, so a broken marker cannot come back at each take.
    EXPECT_FALSE(fs::exists(p)) << c.text;
  }
  // The loop's last take removed the file, so this covers a missing marker, and the next line the
  // case of no path at all.
  EXPECT_FALSE(crash_marker_take(p));
  EXPECT_FALSE(crash_marker_take(std::nullopt));
}

TEST(CrashBacktraceLines, KeepsAtMostFortyFramesWithTheirDetailLines) {
  EXPECT_EQ(crash_backtrace_lines("disabled backtrace"), std::vector<std::string>{"disabled backtrace"});
  std::string trace;
  // Each frame is a header, a detail line ending in a carriage return, and a blank line that must
  // be dropped. Forty frames of two lines give 80, and frame n's header sits at 2n, so index 78 is
  // frame 39.
  for (int i = 0; i < 50; ++i)
    trace += "  " + std::to_string(i) + ": f" + std::to_string(i) + "\r\n      at x.cpp:1\n\n";
  const auto lines = crash_backtrace_lines(trace);
  ASSERT_EQ(lines.size(), 80u);
  EXPECT_EQ(lines.front(), "0: f0");
  EXPECT_EQ(lines[1], "at x.cpp:1");
  EXPECT_EQ(lines[78], "39: f39");
  // A colon after something other than digits is not a frame header.
  EXPECT_EQ(crash_backtrace_lines(":x\na1: y").size(), 2u);
}

}  // namespace
}  // namespace kst::desktop::app
