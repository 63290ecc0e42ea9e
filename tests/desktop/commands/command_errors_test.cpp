#include "desktop/commands/command_errors.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"

namespace kst::desktop::commands {
namespace {

// The builders only build: logging and the recent-problems list belong to the command registry.
TEST(CommandErrors, BuildersFillTheRecordAndNothingElse) {
  auto sink = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(sink);

  Error plain = Error("disk on fire").context("write config.json");
  CmdError a = command_error("set_paused", plain);
  EXPECT_EQ(a.kind, ErrorKind::Internal);
  EXPECT_EQ(a.message, "write config.json");
  EXPECT_EQ(a.detail, "write config.json: disk on fire");
  EXPECT_FALSE(a.retryable);
  EXPECT_EQ(command_error_shown_text(a), "write config.json: disk on fire");

  CmdError b = command_error("set_paused", core_error(CoreError::plain(CoreErrorCode::NoVault)).context("outer"));
  EXPECT_EQ(b.kind, core_error_category(CoreError::plain(CoreErrorCode::NoVault)));
  EXPECT_EQ(b.message, core_error_fmt(CoreError::plain(CoreErrorCode::NoVault)));
  EXPECT_EQ(b.detail.rfind("outer: ", 0), 0u);

  CmdError c = command_error_with_kind("set_hotkey", ErrorKind::Network, "offline");
  EXPECT_TRUE(c.retryable);
  EXPECT_EQ(c.detail, "");
  EXPECT_EQ(command_error_shown_text(c), "offline");
  EXPECT_FALSE(command_error_with_kind("x", ErrorKind::Validation, "m").retryable);

  CmdError d = command_error_from_message("Invalid pattern");
  EXPECT_EQ(d.context, "command");
  EXPECT_EQ(d.detail, "Invalid pattern");
  EXPECT_FALSE(d.pairing);

  CmdError e = command_error_internal("set_autostart", "no session bus");
  EXPECT_EQ(e, (CmdError{ErrorKind::Internal, "no session bus", "no session bus", false, "set_autostart", {}}));

  set_log_sink(previous);
  EXPECT_TRUE(sink->lines().empty());
}

}  // namespace
}  // namespace kst::desktop::commands
