#include "desktop/app/log_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "core/testing/manual_clock.hpp"
#include "tests/support/descriptor_shortage.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

namespace fs = std::filesystem;

void make_file_of_size(const fs::path& p, std::uint64_t size) {
  test::write_file(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

struct LogFileFixture : ::testing::Test {
  test::TempDir tmp;
  ManualClock clock{1'700'000'123'456};
  fs::path dir = tmp / "logs";
  fs::path current = dir / "kestralon.log";
  fs::path older = dir / "kestralon.log.1";
};

TEST_F(LogFileFixture, WritesSecondsAndTextAndEchoesOnStandardError) {
  std::FILE* echo = std::tmpfile();
  LogFile log(clock, echo);
  log.write_line("before start");  // only the echo
  log.start(dir);
  log.write_line("startup: one");
  log.write_line("two\nlines");
  EXPECT_EQ(test::read_file(current), "1700000123 startup: one\n1700000123 two\nlines\n");
  std::rewind(echo);
  char buf[256] = {};
  const auto n = std::fread(buf, 1, sizeof buf - 1, echo);
  std::fclose(echo);
  EXPECT_EQ(std::string(buf, n),
            "[kestralon 1700000123] before start\n[kestralon 1700000123] startup: one\n"
            "[kestralon 1700000123] two\nlines\n");
}

TEST_F(LogFileFixture, AClockBefore1970AndNoFolderAreNotFailures) {
  ManualClock early(-5000);
  LogFile log(early, nullptr);
  log.start(std::nullopt);
  log.write_line("nowhere");
  EXPECT_FALSE(log.path());
  log.start(dir);
  log.write_line("x");
  EXPECT_EQ(test::read_file(current), "0 x\n");
}

TEST_F(LogFileFixture, RotatesOnlyOnceTheTrackedSizeReachesFiveMebibytes) {
  fs::create_directories(dir);
  make_file_of_size(current, kLogRotateBytes - 1);
  test::write_file(older, "the generation before");
  LogFile log(clock, nullptr);
  log.start(dir);
  log.write_line("a");  // 5,242,879 tracked: appended, the file crosses the mark by this line
  EXPECT_EQ(fs::file_size(current), kLogRotateBytes - 1 + 13);
  EXPECT_EQ(test::read_file(older), "the generation before");
  log.write_line("b");  // now over the mark: moved aside first, replacing the older file
  EXPECT_EQ(test::read_file(current), "1700000123 b\n");
  EXPECT_EQ(fs::file_size(older), kLogRotateBytes - 1 + 13);
}

TEST_F(LogFileFixture, AFileOfExactlyFiveMebibytesRotatesAtStart) {
  fs::create_directories(dir);
  make_file_of_size(current, kLogRotateBytes);
  LogFile log(clock, nullptr);
  log.start(dir);
  EXPECT_EQ(fs::file_size(current), 0u);
  EXPECT_EQ(fs::file_size(older), kLogRotateBytes);
  log.write_line("first");
  EXPECT_EQ(test::read_file(current), "1700000123 first\n");
}

// Out of descriptors every line still reaches the file, a rotation's among them: the line after
// the move goes on in the older file, and the next one after a descriptor frees starts the new.
TEST_F(LogFileFixture, ADescriptorShortageCostsNoLine) {
  if (test::rerun_in_child("KST_TEST_LOG_SHORTAGE_CHILD")) return;
  fs::create_directories(dir);
  make_file_of_size(current, kLogRotateBytes - 200 * 21);
  LogFile log(clock, nullptr);
  log.start(dir);
  std::string want;
  {
    test::DescriptorShortage shortage;
    ASSERT_GT(shortage.taken(), 0u);
    for (int i = 0; i < 200; ++i) {
      const std::string text = "line " + std::to_string(1000 + i);  // 21 bytes in the file
      log.write_line(text);
      want += "1700000123 " + text + "\n";
    }
    log.write_line("after the mark");  // moved aside first; no descriptor for the new file
    EXPECT_FALSE(fs::exists(current));
    shortage.free_one();
    log.write_line("in the new file");
  }
  const std::string kept = test::read_file(older);
  ASSERT_EQ(kept.size(), kLogRotateBytes + 26);
  EXPECT_EQ(kept.substr(kLogRotateBytes - want.size()), want + "1700000123 after the mark\n");
  EXPECT_EQ(test::read_file(current), "1700000123 in the new file\n");
}

// A file moved away or deleted under the running log is made again at the next line.
TEST_F(LogFileFixture, AFileMovedAwayOrDeletedIsMadeAgain) {
  LogFile log(clock, nullptr);
  log.start(dir);
  log.write_line("one");
  fs::rename(current, dir / "moved.log");
  log.write_line("two");
  EXPECT_EQ(test::read_file(dir / "moved.log"), "1700000123 one\n");
  EXPECT_EQ(test::read_file(current), "1700000123 two\n");
  fs::remove(current);
  log.write_line("three");
  EXPECT_EQ(test::read_file(current), "1700000123 three\n");
}

TEST_F(LogFileFixture, DebugLinesOnlyWhileVerbose) {
  auto sink = std::make_shared<LogFile>(clock, nullptr);
  sink->start(dir);
  auto previous = set_log_sink(sink);
  log_debug("hidden");
  verbose_logging().store(true);
  log_debug("shown");
  verbose_logging().store(false);
  set_log_sink(previous);
  EXPECT_EQ(test::read_file(current), "1700000123 debug: shown\n");
}

TEST_F(LogFileFixture, ReportTailSpansBothGenerationsAndStartsAtAWholeLine) {
  fs::create_directories(dir);
  std::string old_text;
  for (int i = 0; old_text.size() < 300'000; ++i) old_text += "old line " + std::to_string(i) + "\n";
  std::string cur_text(99'999, 'c');
  cur_text += "\n";
  test::write_file(older, old_text);
  test::write_file(current, cur_text);
  const std::string tail = log_tail_for_report(dir, kReportLogTailBytes);
  const std::string joined = old_text.substr(old_text.size() - 162'144) + cur_text;
  const auto first_break = joined.find('\n');
  EXPECT_EQ(tail, joined.substr(first_break + 1));
  EXPECT_EQ(log_tail_for_report(std::nullopt, 10), "");
}

TEST_F(LogFileFixture, ReportTailReplacesInvalidUtf8) {
  fs::create_directories(dir);
  test::write_file(current, "ok \xff\xfe end\n");
  EXPECT_EQ(log_tail_for_report(dir, kReportLogTailBytes), "ok \xEF\xBF\xBD\xEF\xBF\xBD end\n");
}

TEST(ReportLogTail, CutsAtCharacterThenLineBoundaries) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"short", 10, "short"},
      {"abc\ndef", 5, "def"},  // partial first line dropped
      {"\xC3\xA9"
       "abc",
       4, "abc"},  // start inside a character moves forward
      {std::string(600, 'x') + "\nrest", 604, std::string(599, 'x') + "\nrest"},  // break past 512: kept
      {"abcdef\n", 4, "def\n"},  // the only break is the last byte: nothing is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(report_log_tail(c.text, c.n), c.want) << c.text.substr(0, 20);
}

}  // namespace
}  // namespace kst::desktop::app
