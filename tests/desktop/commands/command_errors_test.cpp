/*
 * Checks the functions that turn an internal failure into the CmdError record a command answers
 * with. Each builder is given an error, a kind or a plain text, and the whole record is compared:
 * kind, message, detail, retry answer, context and pairing. The inputs differ in whether a core
 * error lies beneath the added contexts, since that decides the kind and the message. A memory log
 * sink stands in during the first test to show that building a record writes no log line.
 */
#include "desktop/commands/command_errors.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::desktop::commands {
namespace {

// The builders only build: logging and the recent-problems list belong to the command registry.
TEST(CommandErrors, BuildersFillTheRecordAndNothingElse) {
  auto sink = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(sink);

  // For a plain error the message is its outermost context alone, while the detail is the whole
  // chain, from the outside in, joined with ": ".
  Error plain = Error("disk on fire").context("write config.json");
  CmdError a = command_error("set_paused", plain);
  EXPECT_EQ(a.kind, ErrorKind::kInternal);
  EXPECT_EQ(a.message, "write config.json");
  EXPECT_EQ(a.detail, "write config.json: disk on fire");
  EXPECT_FALSE(a.retryable);
  // The shown text is the detail when there is one. The record c further down has an empty detail,
  // so its message is shown instead.
  EXPECT_EQ(command_error_shown_text(a), "write config.json: disk on fire");

  // A core error below a context supplies both kind and message, so "outer" does not become the
  // message; it appears only at the front of the detail.
  CmdError b = command_error("set_paused", core_error(CoreError::plain(CoreErrorCode::kNoVault)).context("outer"));
  EXPECT_EQ(b.kind, core_error_kind(CoreError::plain(CoreErrorCode::kNoVault)));
  EXPECT_EQ(b.message, core_error_fmt(CoreError::plain(CoreErrorCode::kNoVault)));
  // rfind with position 0 can match only at the start, which makes this a starts-with check.
  EXPECT_EQ(b.detail.rfind("outer: ", 0), 0u);

  // No retry flag is passed: it follows from the kind, true for a network failure and false for a
  // validation one.
  CmdError c = command_error_with_kind("set_hotkey", ErrorKind::kNetwork, "offline");
  EXPECT_TRUE(c.retryable);
  EXPECT_EQ(c.detail, "");
  EXPECT_EQ(command_error_shown_text(c), "offline");
  EXPECT_FALSE(command_error_with_kind("x", ErrorKind::kValidation, "m").retryable);

  // This builder takes no command name, so the context is the fixed word "command".
  CmdError d = command_error_from_message("Invalid pattern");
  EXPECT_EQ(d.context, "command");
  EXPECT_EQ(d.detail, "Invalid pattern");
  EXPECT_FALSE(d.pairing);

  CmdError e = command_error_internal("set_autostart", "no session bus");
  EXPECT_EQ(e, (CmdError{ErrorKind::kInternal, "no session bus", "no session bus", false, "set_autostart", {}}));

  // The earlier sink is put back before the check, and sink stays readable through its own
  // pointer.
  set_log_sink(previous);
  EXPECT_TRUE(sink->lines().empty());
}

// Each builder's kind, retry answer, message and detail.
TEST(CommandErrors, BuilderTable) {
  const CoreError wrong = CoreError::plain(CoreErrorCode::kWrongPassphrase);
  // The first two rows share this error. command_error keeps "wrong passphrase" and the chain,
  // whereas command_error_vault answers a sentence for the user and leaves the detail empty.
  const Error wrong_under_context = core_error(wrong).context("unlocking with the old password");
  const CoreError lost = CoreError::plain(CoreErrorCode::kVaultWriteLost);
  const CoreError no_vault = CoreError::plain(CoreErrorCode::kNoVault);
  // Both records are aggregates, so the values of want must follow the order given beside it; a
  // swapped message and detail would still compile.
  struct Case {
    const char* what;
    CmdError got;
    CmdError want;  // kind, message, detail, retryable, context, pairing
  };
  // Of the io rows only the timeout becomes a network failure that can be retried; an unreachable
  // host falls under storage with the missing file. The retry answer has two sources: the lost
  // vault write takes it from the kind, through error_kind_retryable, while the lone core error
  // takes it from core_error_is_transient. An error without a core error beneath it is internal.
  const Case kCases[] = {
      {"core error under a context",
       command_error("unlock_vault", wrong_under_context),
       {ErrorKind::kPermission,
        "wrong passphrase",
        "unlocking with the old password: wrong passphrase",
        false,
        "unlock_vault",
        {}}},
      {"the same as a vault failure",
       command_error_vault("unlock_vault", wrong_under_context),
       {ErrorKind::kPermission, "That older setup password is not correct.", "", false, "unlock_vault", {}}},
      {"vault failure without a core error",
       command_error_vault("join_vault", Error("bad bundle").context("reading")),
       {ErrorKind::kInternal, "reading", "", false, "join_vault", {}}},
      {"vault write lost",
       command_error_vault("pair_new_device", core_error(lost)),
       {core_error_kind(lost),
        "Another device changed your vault at the same moment, so this change was NOT saved. Wait a few seconds and "
        "try again.",
        "",
        error_kind_retryable(core_error_kind(lost)),
        "pair_new_device",
        {}}},
      {"core error alone",
       command_error_with_context("vault_exists", no_vault),
       {core_error_kind(no_vault),
        core_error_fmt(no_vault),
        core_error_fmt(no_vault),
        core_error_is_transient(no_vault),
        "vault_exists",
        {}}},
      {"timed out",
       command_error_from_io("open_url", io_failure(IoKind::kTimedOut, "timed out")),
       {ErrorKind::kNetwork, "timed out", "timed out", true, "open_url", {}}},
      {"permission denied",
       command_error_from_io("open_url", io_failure(IoKind::kPermissionDenied, "denied")),
       {ErrorKind::kPermission, "denied", "denied", false, "open_url", {}}},
      {"not found",
       command_error_from_io("open_url", io_failure(IoKind::kNotFound, "no such file")),
       {ErrorKind::kStorage, "no such file", "no such file", false, "open_url", {}}},
      {"host unreachable is storage",
       command_error_from_io("x", io_failure(IoKind::kHostUnreachable, "h")),
       {ErrorKind::kStorage, "h", "h", false, "x", {}}},
      {"updater",
       command_error_from_updater("update_available", "manifest unreadable"),
       {ErrorKind::kInternal, "manifest unreadable", "manifest unreadable", false, "update_available", {}}},
      {"blocking job broke off: its outermost context, not the chain",
       command_error_from_host_error("probe_lan_vault", Error("socket closed").context("browse ended early")),
       {ErrorKind::kInternal, "browse ended early", "browse ended early", false, "probe_lan_vault", {}}},
      {"server kind",
       command_error_with_kind("sign_in", ErrorKind::kServer, "busy"),
       {ErrorKind::kServer, "busy", "", true, "sign_in", {}}},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
  // Together with the network and server records above, which are retryable, this pins the retry
  // answer for these kinds.
  for (ErrorKind k : {ErrorKind::kValidation, ErrorKind::kPermission, ErrorKind::kStorage, ErrorKind::kInternal})
    EXPECT_FALSE(command_error_with_kind("x", k, "m").retryable);
  // Without a core error in the chain there is nothing to take a kind from, so it falls back to
  // internal.
  EXPECT_EQ(command_error_kind(Error("plain")), ErrorKind::kInternal);
}

}  // namespace
}  // namespace kst::desktop::commands
