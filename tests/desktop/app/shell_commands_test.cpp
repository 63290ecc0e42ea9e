#include "desktop/app/shell_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/desktop/app/shell_host_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

// Each test makes its own, so recorded calls and flags start fresh; the constructor installs the
// memory log and the destructor puts the earlier sink back, even when an assertion ends the test
// early.
struct ShellCommandsFixture {
  ShellCommandsFixture() { previous = set_log_sink(log); }
  ~ShellCommandsFixture() { set_log_sink(previous); }
  // The name must be a registered command and args valid JSON, since neither lookup nor parse
  // result is checked before use. The window is the caller's label, which matters for the pulse.
  commands::CommandReply call(const std::string& name, std::string_view args, std::string window = "main") {
    commands::CommandCall c{name, json::parse(args).value(), std::move(window)};
    return registry.run(*registry.find(name), c);
  }
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  // Declared before the registry, whose initialiser builds the command entries from it.
  test_support::MemoryShellHost host;
  commands::CommandRegistry registry = commands::CommandRegistry::build(shell_command_entries(host), nullptr).value();
};

TEST(ShellCommands, VerboseLoggingAnswersTheFlagAndLogsEachChange) {
  ShellCommandsFixture f;
  EXPECT_EQ(f.call("set_verbose_logging", R"({"on":false})").json, "false");
  EXPECT_EQ(f.call("set_verbose_logging", R"({"on":true})").json, "true");
  EXPECT_EQ(f.call("set_verbose_logging", R"({"on":true})").json, "true");
  EXPECT_TRUE(f.host.verbose.load());
  // The number 1 is not taken as true: the reply is a text error and the flag keeps its value.
  const commands::CommandReply bad = f.call("set_verbose_logging", R"({"on":1})");
  EXPECT_EQ(bad.kind, commands::CommandReply::Kind::kText);
  EXPECT_TRUE(f.host.verbose.load());  // unchanged
  // A line is written for each accepted call, even when the flag already had that value; the
  // second "on" repeats the line and the refused call adds none.
  EXPECT_EQ(f.log->lines(), (std::vector<std::string>{"verbose logging off", "verbose logging on (until restart)",
                                                      "verbose logging on (until restart)"}));
}

TEST(ShellCommands, PulsesP2pProjectPageAndQuitReachTheShell) {
  ShellCommandsFixture f;
  const char* pulse = R"({"pulse":{"visible":true,"focused":true,"header_has_layout":true,"frame_callback":false,)"
                      R"("script_errors":0,"rejected_promises":2}})";
  // The reply is null for a pulse from the picker too, so the page cannot tell from it that the
  // pulse was dropped.
  EXPECT_EQ(f.call("ui_diagnostic_pulse", pulse, "picker").json, "null");
  EXPECT_FALSE(f.host.last_pulse);  // only the main window's pulse is kept
  // The pulse may also come as an array in field order, where the third value is
  // header_has_layout.
  EXPECT_EQ(f.call("ui_diagnostic_pulse", R"({"pulse":[true,true,true,false,0,0]})").json, "null");
  ASSERT_TRUE(f.host.last_pulse);
  EXPECT_TRUE(f.host.last_pulse->header_has_layout);
  // Three refusals: a count of 4294967296, one more than an unsigned 32-bit number can hold; a
  // pulse without "focused"; and one with an unknown field.
  for (const char* bad : {R"({"pulse":{"visible":true,"focused":true,"header_has_layout":true,"frame_callback":false,)"
                          R"("script_errors":4294967296,"rejected_promises":0}})",
                          R"({"pulse":{"visible":true,"header_has_layout":true,"frame_callback":false,)"
                          R"("script_errors":0,"rejected_promises":0}})",
                          R"({"pulse":{"visible":true,"focused":true,"header_has_layout":true,"frame_callback":false,)"
                          R"("script_errors":0,"rejected_promises":0,"extra":1}})"}) {
    const commands::CommandReply r = f.call("ui_diagnostic_pulse", bad);
    EXPECT_EQ(r.kind, commands::CommandReply::Kind::kText) << bad;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix; the
    // wording after it is left open. The escaped quote is there because the reply is itself a JSON
    // string.
    EXPECT_EQ(r.json.rfind("\"invalid args `pulse` for command `ui_diagnostic_pulse`: ", 0), 0u) << r.json;
  }

  EXPECT_EQ(f.call("p2p_window", R"({"open":true})").json, "null");
  EXPECT_EQ(f.host.p2p, std::vector<bool>{true});

  EXPECT_EQ(f.call("open_project_page", "{}").json, "null");
  EXPECT_EQ(f.host.opened, std::vector<std::string>{std::string(kProjectPageUrl)});
  // From here on opening fails, and the host's error comes back as an object whose context is
  // "open_url", the name of the helper and not of the command.
  f.host.open_fails = true;
  EXPECT_EQ(f.call("open_project_page", "{}").json,
            R"({"context":"open_url","detail":"no such program","kind":"storage","message":"no such program",)"
            R"("pairing":null,"retryable":false})");

  // The drawing comes from the memory host; what is checked is that the command returns it as a
  // JSON string.
  EXPECT_EQ(f.call("render_qr", R"({"text":"hello"})").json, R"("<svg/>")");
  EXPECT_EQ(f.call("quit_app", "{}").json, "null");
  EXPECT_EQ(f.host.quits.load(), 1);
}

TEST(ShellCommands, LinksLogFolderAndLicencesOpenWhatTheyName) {
  ShellCommandsFixture f;
  for (const char* target : {"website", "support", "github"})
    EXPECT_EQ(f.call("open_link", fmt::format(R"({{"target":"{}"}})", target)).json, "null") << target;
  EXPECT_EQ(f.host.opened, (std::vector<std::string>{std::string(kWebsiteUrl), std::string(kSupportUrl),
                                                     std::string(kProjectPageUrl)}));
  // Link names must match exactly, so another letter case or an empty name is refused, and the
  // message repeats what was asked for.
  for (const char* target : {"GitHub", ""}) {
    const auto r = f.call("open_link", fmt::format(R"({{"target":"{}"}})", target));
    EXPECT_NE(r.json.find(fmt::format(R"("message":"unknown link target: {}")", target)), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"("context":"open_link")"), std::string::npos) << r.json;
  }
  // Still the three from the first loop: the refused names opened nothing.
  EXPECT_EQ(f.host.opened.size(), 3u);

  // The host has no log folder until one is set below, and the command then answers with an error.
  const auto none = f.call("open_log_folder", "{}");
  EXPECT_NE(none.json.find(R"("message":"This computer has no log folder.")"), std::string::npos) << none.json;
  f.host.logs = "/home/u/.local/share/kestralon/logs";
  EXPECT_EQ(f.call("open_log_folder", "{}").json, "null");
  EXPECT_EQ(f.host.opened.back(), "/home/u/.local/share/kestralon/logs");

  // Without a local licence file the command opens the web address; once the host names a file,
  // that path is opened instead.
  EXPECT_EQ(f.call("open_third_party_licenses", "{}").json, "null");
  EXPECT_EQ(f.host.opened.back(), kThirdPartyLicensesUrl);
  f.host.licenses = "/opt/kestralon/THIRD-PARTY-LICENSES.md";
  EXPECT_EQ(f.call("open_third_party_licenses", "{}").json, "null");
  EXPECT_EQ(f.host.opened.back(), "/opt/kestralon/THIRD-PARTY-LICENSES.md");
  EXPECT_EQ(f.call("email_support", "{}").json, "null");
  EXPECT_EQ(f.host.opened.back(), f.host.mail_link);
  f.host.open_fails = true;
  // Here the error context is the command's own name, unlike for open_project_page, so each
  // command's context has to be checked by itself.
  const auto failed = f.call("open_third_party_licenses", "{}");
  EXPECT_NE(failed.json.find(R"("context":"open_third_party_licenses")"), std::string::npos) << failed.json;
  const auto no_mail = f.call("email_support", "{}");
  EXPECT_NE(no_mail.json.find(R"("context":"email_support")"), std::string::npos) << no_mail.json;
}

// Once the log file exists it is shown selected in its folder; before, the folder opens. Either
// failure answers under the command's own context.
TEST(ShellCommands, TheLogFolderShowsTheLogFileOnceItExists) {
  ShellCommandsFixture f;
  test::TempDir tmp;
  f.host.logs = tmp / "logs";
  std::filesystem::create_directories(tmp / "logs");
  EXPECT_EQ(f.call("open_log_folder", "{}").json, "null");
  // The folder exists but holds no log file yet, so the folder itself is opened and nothing is
  // revealed.
  EXPECT_EQ(f.host.opened, std::vector<std::string>{(tmp / "logs").string()});
  EXPECT_TRUE(f.host.revealed.empty());

  test::write_file(tmp / "logs" / "kestralon.log", "a line\n");
  EXPECT_EQ(f.call("open_log_folder", "{}").json, "null");
  EXPECT_EQ(f.host.revealed, std::vector<std::filesystem::path>{tmp / "logs" / "kestralon.log"});
  // The count stays at one, which shows that revealing the file replaces opening the folder and is
  // not done on top of it.
  EXPECT_EQ(f.host.opened.size(), 1u);
  // The log file exists by now, so this failure comes from revealing it.
  f.host.open_fails = true;
  const auto failed = f.call("open_log_folder", "{}");
  EXPECT_NE(failed.json.find(R"("context":"open_log_folder","detail":"no such program")"), std::string::npos)
      << failed.json;
}

TEST(ShellCommands, UpdateChecksAnswerTheVersionOrTheUpdatersErrorUnderTheirContext) {
  ShellCommandsFixture f;
  // With no newer version set, the answer is null and not an empty string.
  EXPECT_EQ(f.call("update_available", "{}").json, "null");
  f.host.newer = "1.4.0";
  EXPECT_EQ(f.call("check_updates_now", "{}").json, R"("1.4.0")");
  // The order of the recorded checks ties each command to its kind: update_available only peeks,
  // check_updates_now makes a manual check.
  EXPECT_EQ(f.host.checks, (std::vector<UpdateCheck>{UpdateCheck::kPeek, UpdateCheck::kManual}));
  f.host.update_error = "signature does not verify";
  // The pairs are needed because check_updates_now reports under the context "update_available"
  // instead of its own name.
  for (auto [name, context] :
       {std::pair{"check_for_update", "check_for_update"}, std::pair{"update_available", "update_available"},
        std::pair{"check_updates_now", "update_available"}}) {
    // Doubled braces stand for single ones in the format string; only the context is filled in.
    EXPECT_EQ(f.call(name, "{}").json, fmt::format(R"({{"context":"{}","detail":"signature does not verify",)"
                                                   R"("kind":"internal","message":"signature does not verify",)"
                                                   R"("pairing":null,"retryable":false}})",
                                                   context))
        << name;
  }
}

}  // namespace
}  // namespace kst::desktop::app
