/*
 * Runs the control commands through a registry built from control_command_entries() and compares
 * the kind and JSON text of each reply with fixed strings. ControlFixture holds the registry, a
 * log in memory and the list that the registry's callback fills, so a test sees the reply and its
 * side effects together. One test covers calls whose arguments decode, where a query gets a fixed
 * value and a change gets "control unavailable". The other covers arguments that do not decode,
 * which must be turned down as plain text before anything is logged.
 */
#include "desktop/input_sharing/input_sharing_commands.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::desktop::input_sharing {
namespace {

// The replies are compared as whole strings, so key order, spacing and explicit nulls are part of
// what is checked.
constexpr const char* kUnavailableStatus =
    R"({"enabled":false,"available":false,"controlling":null,"controlledBy":null,"permission":{"listen":null,)"
    R"("post":null,"accessibility":false,"controllerReady":false,"receiverReady":false},"lastNotice":null})";
constexpr const char* kUnavailablePermissions =
    R"({"listen":null,"post":null,"accessibility":false,"controllerReady":false,"receiverReady":false})";
constexpr const char* kEmptyWorkspace =
    R"({"schemaVersion":1,"revision":0,"participants":[],"placements":[],"userArranged":false,)"
    R"("edgeMapping":"stretch"})";
constexpr const char* kControlUnavailable =
    R"({"context":"command","detail":"control unavailable","kind":"internal","message":"control unavailable",)"
    R"("pairing":null,"retryable":false})";

// Members are initialised before the constructor body runs, so the registry is built while the
// former log sink is still in place, and only the calls themselves log into this one. The
// registry's callback holds `this`, so a fixture must stay where it was built.
struct ControlFixture {
  ControlFixture() { previous = set_log_sink(log); }
  ~ControlFixture() { set_log_sink(previous); }
  commands::CommandReply call(const std::string& name, std::string_view args) {
    // Both value() and the dereferenced find() need good input: args must be valid JSON and name a
    // registered command.
    commands::CommandCall c{name, json::parse(args).value(), "main"};
    return registry.run(*registry.find(name), c);
  }
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  std::vector<std::string> problems;
  commands::CommandRegistry registry =
      commands::CommandRegistry::build(control_command_entries(), [this](std::string_view c, std::string_view t) {
        // The two strings are joined with a bar, so "command" and "control unavailable" are kept
        // as "command|control unavailable".
        problems.push_back(std::string(c) + "|" + std::string(t));
      }).value();
};

TEST(ControlCommands, AnswerTheirFixedValuesByteForByte) {
  struct Case {
    const char* name;
    const char* args;
    commands::CommandReply::Kind kind;
    const char* answer;
  };
  using K = commands::CommandReply::Kind;
  // Some rows show how lenient decoding is: control_start_with takes a null devicePub or no keys
  // at all, control_workspace_set takes its workspace as an array, and control_request_permission
  // takes an unknown role.
  const Case kCases[] = {
      {"control_status", "{}", K::kResult, kUnavailableStatus},
      {"control_metrics", "{}", K::kResult, "null"},
      {"control_set_enabled", R"({"enabled":true})", K::kError, kControlUnavailable},
      {"control_set_enabled", R"({"enabled":false})", K::kError, kControlUnavailable},
      {"control_devices", "{}", K::kResult, "[]"},
      {"control_set_grant", R"({"devicePub":"AAAA","enabled":true})", K::kError, kControlUnavailable},
      {"control_start_with", R"({"devicePub":null,"meshId":"m1"})", K::kError, kControlUnavailable},
      {"control_start_with", "{}", K::kError, kControlUnavailable},
      {"control_start_with", R"({"devicePub":"p","meshId":"m"})", K::kError, kControlUnavailable},
      {"control_stop", "{}", K::kResult, kUnavailableStatus},
      {"control_release", "{}", K::kResult, kUnavailableStatus},
      {"control_workspace_get", "{}", K::kResult, kEmptyWorkspace},
      {"control_workspace_set", R"({"workspace":{"participants":[],"placements":[],"edgeMapping":"exact"}})", K::kError,
       kControlUnavailable},
      {"control_workspace_set", R"({"workspace":[[],[],null]})", K::kError, kControlUnavailable},
      {"control_local_displays", "{}", K::kResult, "[]"},
      {"control_request_permission", R"({"role":"controller"})", K::kResult, kUnavailablePermissions},
      {"control_request_permission", R"({"role":"anything"})", K::kResult, kUnavailablePermissions},
  };
  for (const Case& c : kCases) {
    // A new fixture for each row keeps one row's log lines and problems out of the next row's
    // exact comparison.
    ControlFixture f;
    const commands::CommandReply r = f.call(c.name, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.name << " " << c.args;
    EXPECT_EQ(r.json, c.answer) << c.name << " " << c.args;
    if (c.kind == K::kError) {
      EXPECT_EQ(f.log->lines(), std::vector<std::string>{"error: command: control unavailable"});
      EXPECT_EQ(f.problems, std::vector<std::string>{"command|control unavailable"});
    }
  }
  // The 17 rows above name 12 different commands; a command added to the entries breaks this count
  // until it is given a row.
  EXPECT_EQ(control_command_entries().size(), 12u);
}

TEST(ControlCommands, ArgumentsStillDecode) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // The answers are JSON strings, so the outer quotes belong to the expected text and inner quotes
  // appear escaped. The first row has a value of the wrong type, the other two lack a required
  // key.
  const Case kCases[] = {
      {"control_set_enabled", R"({"enabled":"true"})",
       R"("invalid args `enabled` for command `control_set_enabled`: invalid type: string \"true\", expected a boolean")"},
      {"control_set_grant", R"({"devicePub":"AAAA"})",
       R"("invalid args `enabled` for command `control_set_grant`: command control_set_grant missing required key enabled")"},
      {"control_request_permission", "{}",
       R"("invalid args `role` for command `control_request_permission`: command control_request_permission missing required key role")"},
  };
  for (const Case& c : kCases) {
    ControlFixture f;
    const commands::CommandReply r = f.call(c.name, c.args);
    EXPECT_EQ(r.kind, commands::CommandReply::Kind::kText) << c.name;
    EXPECT_EQ(r.json, c.answer) << c.name;
    EXPECT_TRUE(f.log->lines().empty());
  }
  // A workspace that does not decode is a plain text, not "control unavailable", and nothing is logged.
  ControlFixture f;
  // The number 5 is neither of the two forms accepted above, object or array. Only the start of
  // the message is compared, which leaves the decoder's own wording free to change.
  const commands::CommandReply r = f.call("control_workspace_set", R"({"workspace":5})");
  EXPECT_EQ(r.kind, commands::CommandReply::Kind::kText);
  EXPECT_NE(r.json.find("invalid args `workspace` for command `control_workspace_set`: "), std::string::npos) << r.json;
  EXPECT_TRUE(f.log->lines().empty());
  EXPECT_TRUE(f.problems.empty());
}

}  // namespace
}  // namespace kst::desktop::input_sharing
