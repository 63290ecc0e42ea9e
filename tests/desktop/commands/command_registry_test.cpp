/*
 * Exercises CommandRegistry directly, without threads: a call goes in, and the replies and any
 * tasks it posts are collected in vectors. Synchronous commands answer during the dispatch, while
 * asynchronous ones hand over a task that the test runs when it chooses. A reply is a result, an
 * error record or a plain text, and the tests check which one each outcome gives. They also check
 * which failures reach the log and the problems callback. The sample table counts the bodies that
 * ran, which shows when a call was refused before reaching its body.
 */
#include "desktop/commands/command_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/base/log.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/json/path.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/commands/pairing_errors.hpp"

namespace kst::desktop::commands {
namespace {

// Captured by reference in the handlers of the sample table, so it must outlive a registry built
// from them.
struct Counter {
  int calls = 0;
};

struct PeersArgs {
  std::string filter;
};
json::RecordSpec kst_record(const PeersArgs*) {
  return json::record("PeersArgs", json::field("filter", &PeersArgs::filter));
}

// A small table: one synchronous command per kind of answer, one asynchronous command.
std::vector<CommandEntry> sample_table(Counter& counter) {
  constexpr auto kSync = CommandDispatch::kSync;
  std::vector<CommandEntry> t;
  t.push_back(command_entry<PeersArgs>("get_peers", kSync,
                                       [&c = counter](const PeersArgs& a) -> CmdResult<std::vector<std::string>> {
                                         ++c.calls;
                                         return std::vector<std::string>{a.filter, "say \"hi\""};
                                       }));
  t.push_back(command_entry<CommandNoArgs>("fail_twice_over", kSync, [&c = counter](const CommandNoArgs&) {
    ++c.calls;
    return CmdStatus(command_error("fail_twice_over", Error("disk on fire").context("write config.json")));
  }));
  t.push_back(command_entry<CommandNoArgs>("bad_path", kSync, [](const CommandNoArgs&) {
    // The byte 0xff never occurs in valid UTF-8, so this path exists but cannot be written as
    // JSON. The body succeeds and the failure arises while its result is encoded.
    return CmdResult<std::filesystem::path>(std::filesystem::path("/tmp/\xff"));
  }));
  // The second template argument makes the handler receive the call itself after the decoded
  // arguments, which is how the body gets at the window's label.
  t.push_back(command_entry<CommandNoArgs, const CommandCall>(
      "which_window", kSync,
      [](const CommandNoArgs&, const CommandCall& call) -> CmdResult<std::string> { return call.window; }));
  t.push_back(command_entry<PeersArgs>("probe_later", CommandDispatch::kAsync, [&c = counter](const PeersArgs&) {
    ++c.calls;
    return cmd_ok();
  }));
  return t;
}

struct RegistryFixture {
  RegistryFixture() { previous = set_log_sink(log); }
  ~RegistryFixture() { set_log_sink(previous); }

  // Dispatches a call; `answers` collects what its reply channel got.
  bool call(std::string name, std::optional<std::string> args) {
    CommandCall c{std::move(name), std::nullopt, "main"};
    // Without args the call carries no JSON value at all, which differs from "{}". The text must
    // be valid JSON, as value() is taken unchecked.
    if (args) c.args = json::parse(*args).value();
    // The returned flag tells whether the name was found, not whether the command succeeded. Tasks
    // are stored instead of run, so a test can look at the state before an asynchronous command
    // has done anything.
    return registry.dispatch(
        std::move(c), [this](CommandReply r) { answers.push_back(std::move(r)); },
        [this](std::function<void()> task) { tasks.push_back(std::move(task)); });
  }

  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  std::vector<std::string> problems;
  Counter counter;
  // Declared after counter, which its initialiser passes to the table by reference. The callback
  // joins context and text with "|", so a test compares a single string.
  CommandRegistry registry =
      CommandRegistry::build(sample_table(counter), [this](std::string_view ctx, std::string_view text) {
        problems.push_back(std::string(ctx) + "|" + std::string(text));
      }).value();
  std::vector<CommandReply> answers;
  std::vector<std::function<void()>> tasks;
};

TEST(CommandRegistry, NamesMatchExactly) {
  RegistryFixture f;
  for (const char* miss : {"Get_Peers", " get_peers", "get_peers ", "", "get_peer", "save_all_settings"}) {
    // An unknown name is reported by the return value alone: no reply is sent and no body runs, so
    // the caller has to answer it.
    EXPECT_FALSE(f.call(miss, "{}")) << miss;
  }
  EXPECT_TRUE(f.answers.empty());
  EXPECT_EQ(f.counter.calls, 0);
  // The member debug belongs to no field and is ignored, so the call decodes.
  ASSERT_TRUE(f.call("get_peers", R"({"filter":"a","debug":true})"));
  ASSERT_EQ(f.answers.size(), 1u);
  EXPECT_EQ(f.answers[0].kind, CommandReply::Kind::kResult);
  EXPECT_EQ(f.answers[0].json, R"(["a","say \"hi\""])");
  EXPECT_EQ(f.registry.size(), 5u);
  ASSERT_TRUE(f.call("which_window", "{}"));
  EXPECT_EQ(f.answers[1].json, R"("main")");
}

TEST(CommandRegistry, FailuresAnswerTheirRecordLoggedOnce) {
  RegistryFixture f;
  ASSERT_TRUE(f.call("fail_twice_over", "{}"));
  ASSERT_EQ(f.answers.size(), 1u);
  EXPECT_EQ(f.answers[0].kind, CommandReply::Kind::kError);
  EXPECT_EQ(f.answers[0].json,
            R"({"context":"fail_twice_over","detail":"write config.json: disk on fire","kind":"internal",)"
            R"("message":"write config.json","pairing":null,"retryable":false})");
  // One failure gives exactly one log line and one listed problem. Both carry the detail, but the
  // "error: " mark belongs to the log line only.
  EXPECT_EQ(f.log->lines(), std::vector<std::string>{"error: fail_twice_over: write config.json: disk on fire"});
  EXPECT_EQ(f.problems, std::vector<std::string>{"fail_twice_over|write config.json: disk on fire"});

  // An argument that does not decode: a plain text, the body not run, nothing logged or listed.
  ASSERT_TRUE(f.call("get_peers", R"({"filter":7})"));
  ASSERT_EQ(f.answers.size(), 2u);
  EXPECT_EQ(f.answers[1].kind, CommandReply::Kind::kText);
  EXPECT_EQ(f.answers[1].json,
            R"("invalid args `filter` for command `get_peers`: invalid type: integer `7`, expected a string")");
  // Still the one call of fail_twice_over: the refused arguments never reached the body of
  // get_peers.
  EXPECT_EQ(f.counter.calls, 1);
  EXPECT_EQ(f.log->lines().size(), 1u);
  EXPECT_EQ(f.problems.size(), 1u);

  // A result the writer refuses is a plain text with the writer's message.
  ASSERT_TRUE(f.call("bad_path", std::nullopt));
  EXPECT_EQ(f.answers[2].kind, CommandReply::Kind::kText);
  EXPECT_EQ(f.answers[2].json, R"("path contains invalid UTF-8 characters")");
}

// A code the user mistyped is theirs to try again: its line is no "error:" line; a dead code is.
TEST(CommandRegistry, AMistypedPairingCodeIsLoggedWithoutTheErrorMark) {
  RegistryFixture f;
  // Both records have the same network kind, so it is the pairing code that decides about the
  // mark. The empty second argument means that no problems callback is given.
  command_error_log(command_error_pairing("pair_lan_confirm", ErrorKind::kNetwork, {PairCode::kWrongCode, 4}), {});
  command_error_log(command_error_pairing("pair_lan_confirm", ErrorKind::kNetwork, {PairCode::kCodeBurned, 0}), {});
  const auto lines = f.log->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "pair_lan_confirm: " + pair_code_user_text(PairCode::kWrongCode, 4));
  EXPECT_EQ(lines[1], "error: pair_lan_confirm: " + pair_code_user_text(PairCode::kCodeBurned, 0));
}

TEST(CommandRegistry, AsynchronousCommandsAnswerFromTheirTask) {
  RegistryFixture f;
  ASSERT_TRUE(f.call("probe_later", "{}"));  // its key is missing: the task will say so
  ASSERT_TRUE(f.call("probe_later", R"({"filter":""})"));
  // Both dispatches returned true, even the one whose key is missing: an asynchronous command's
  // arguments produce no answer until its task runs.
  EXPECT_TRUE(f.answers.empty());
  ASSERT_EQ(f.tasks.size(), 2u);
  for (auto& t : f.tasks) t();
  ASSERT_EQ(f.answers.size(), 2u);
  EXPECT_EQ(f.answers[0].json,
            R"("invalid args `filter` for command `probe_later`: command probe_later missing required key filter")");
  // A command that succeeds without a value answers null. The empty filter is a value like others,
  // so this call decoded and ran.
  EXPECT_EQ(f.answers[1].json, "null");
  // Only the second task reached the body; the first ended at its missing key.
  EXPECT_EQ(f.counter.calls, 1);
}

TEST(CommandRegistry, TheTableRefusesRepeatedOrEmptyNames) {
  Counter counter;
  auto twice = sample_table(counter);
  // A second copy of row 0 brings get_peers into the table twice.
  twice.push_back(sample_table(counter)[0]);
  auto r = CommandRegistry::build(std::move(twice), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "command table: repeated name get_peers");
  auto unnamed = sample_table(counter);
  // Only the name of the second row is cleared; its handler stays, so the empty name alone causes
  // the refusal.
  unnamed[1].name.clear();
  EXPECT_FALSE(CommandRegistry::build(std::move(unnamed), nullptr).ok());
}

// Rows whose failures are sentences of their own: a plain failure answers its message as plain
// text and a body that throws the row's sentence, neither logged nor listed; a result already in
// JSON form goes out as it came.
TEST(CommandRegistry, PlainFailureRowsAnswerTextNeverARecord) {
  constexpr auto kAsync = CommandDispatch::kAsync;
  // The sentence is used only when a body throws. A returned Error answers its own message, and
  // arguments that do not decode keep their usual sentence.
  const CommandEntryOptions plain{.thrown_text = "The operation could not finish."};
  std::vector<CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>(
      "plain_fail", kAsync, [](const CommandNoArgs&) -> Result<int> { return Error("The folder is gone."); }, plain));
  // The exception's own text must not show in the reply: "index out of range" is replaced by the
  // row's sentence.
  t.push_back(command_entry<CommandNoArgs>(
      "plain_throw", kAsync,
      [](const CommandNoArgs&) -> Result<int> { throw std::runtime_error("index out of range"); }, plain));
  // The member b stands before a on purpose to be seen unchanged in the reply: JsonText is passed
  // on as written, not encoded again as a string.
  t.push_back(command_entry<CommandNoArgs>(
      "plain_json", kAsync, [](const CommandNoArgs&) -> Result<JsonText> { return JsonText{R"({"b":1,"a":[]})"}; },
      plain));
  t.push_back(command_entry<PeersArgs>(
      "plain_value", kAsync, [](const PeersArgs& a) -> Result<std::string> { return a.filter; }, plain));
  std::vector<std::string> problems;
  auto registry = CommandRegistry::build(std::move(t), [&](std::string_view ctx, std::string_view) {
                    problems.emplace_back(ctx);
                  }).value();
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  // Calls run directly, which returns the reply at once even though the rows are asynchronous.
  // find gives a null pointer for an unknown name, so the name must be one of the rows above.
  auto answer = [&](const char* name, const char* args) {
    return registry.run(*registry.find(name), CommandCall{name, json::parse(args).value(), "main"});
  };
  struct Case {
    const char* name;
    const char* args;
    CommandReply::Kind kind;
    const char* json;
  };
  const Case kCases[] = {
      {"plain_fail", "{}", CommandReply::Kind::kText, R"("The folder is gone.")"},
      {"plain_throw", "{}", CommandReply::Kind::kText, R"("The operation could not finish.")"},
      {"plain_json", "{}", CommandReply::Kind::kResult, R"({"b":1,"a":[]})"},
      {"plain_value", R"({"filter":"x"})", CommandReply::Kind::kResult, R"("x")"},
      {"plain_value", "{}", CommandReply::Kind::kText,
       R"("invalid args `filter` for command `plain_value`: command plain_value missing required key filter")"},
  };
  for (const Case& c : kCases) {
    const CommandReply r = answer(c.name, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.json, c.json) << c.name;
  }
  // The sink goes back before the checks; the log is still held here, and it must be empty after
  // all five cases.
  set_log_sink(previous);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace kst::desktop::commands
