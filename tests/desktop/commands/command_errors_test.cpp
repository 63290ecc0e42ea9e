#include "desktop/commands/command_errors.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"

namespace kst::desktop::commands {
namespace {

struct LogCapture {
  LogCapture() { previous = set_log_sink(sink); }
  ~LogCapture() {
    set_log_sink(previous);
    set_recent_problem_observer(nullptr);
  }
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
};

TEST(CommandErrors, BuildersFillTheRecordAndLogIt) {
  LogCapture log;
  std::vector<std::string> recent;
  set_recent_problem_observer([&](std::string_view ctx, std::string_view text) {
    recent.push_back(std::string(ctx) + "|" + std::string(text));
  });

  Error plain = Error("disk on fire").context("write config.json");
  CmdError a = command_error("set_paused", plain);
  EXPECT_EQ(a.kind, ErrorKind::Internal);
  EXPECT_EQ(a.message, "write config.json");
  EXPECT_EQ(a.detail, "write config.json: disk on fire");
  EXPECT_FALSE(a.retryable);
  EXPECT_TRUE(log.sink->contains("error: set_paused: write config.json: disk on fire"));

  CmdError b = command_error("set_paused", core_error(CoreError::plain(CoreErrorCode::NoVault)).context("outer"));
  EXPECT_EQ(b.kind, core_error_category(CoreError::plain(CoreErrorCode::NoVault)));
  EXPECT_EQ(b.message, core_error_fmt(CoreError::plain(CoreErrorCode::NoVault)));
  EXPECT_EQ(b.detail.rfind("outer: ", 0), 0u);

  CmdError c = command_error_with_kind("set_hotkey", ErrorKind::Network, "offline");
  EXPECT_TRUE(c.retryable);
  EXPECT_EQ(c.detail, "");
  EXPECT_FALSE(command_error_with_kind("x", ErrorKind::Validation, "m").retryable);
  EXPECT_TRUE(log.sink->contains("error: set_hotkey: offline"));

  CmdError d = command_error_from_message("Invalid pattern");
  EXPECT_EQ(d.context, "command");
  EXPECT_EQ(d.detail, "Invalid pattern");
  EXPECT_FALSE(d.pairing);

  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent[0], "set_paused|write config.json: disk on fire");
  EXPECT_EQ(recent[4], "command|Invalid pattern");
}

}  // namespace
}  // namespace kst::desktop::commands
