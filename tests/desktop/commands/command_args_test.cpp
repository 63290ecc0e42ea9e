/*
 * Feeds JSON arguments to command_args and compares the decoded struct, or the exact sentence of
 * the refusal, with what a caller should get. An argument struct is paired with a kst_record
 * overload that names its JSON keys, and command_args reaches that description through the struct
 * type given as template argument. The tables hold one input per row, with nullptr as the failure
 * when the input must decode. A call may also come without a JSON value, or with its original text
 * beside the parsed value, and both forms change what can be refused.
 */
#include "desktop/commands/command_args.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/settings/settings_records.hpp"

namespace kst::desktop::commands {
namespace {

struct LimitsArgs {
  std::uint64_t max_clip_mb = 0;
  std::size_t history_limit = 0;
  // The optional type makes this the one key that may be left out or null: the first row of the
  // table omits it, the second gives null, and both decode. A missing value for the others is a
  // failure.
  std::optional<std::string> path;
  std::uint16_t port = 0;
  bool enabled = false;
};
json::RecordSpec kst_record(const LimitsArgs*) {
  using namespace kst::json;
  // The order of the fields is the order of checking, so it decides which failure is reported. The
  // row with "path":5 also lacks port and enabled, yet its answer names path, because path stands
  // before them. Moving a field here changes the expected sentences.
  return record("LimitsArgs", field("maxClipMb", &LimitsArgs::max_clip_mb),
                field("historyLimit", &LimitsArgs::history_limit), field("path", &LimitsArgs::path),
                field("port", &LimitsArgs::port), field("enabled", &LimitsArgs::enabled));
}

TEST(CommandArgs, KeysAreReadInOrderAndTheFirstFailureIsTheAnswer) {
  struct Case {
    const char* args;
    const char* failure;  // nullptr: decodes
  };
  // Keys match by their JSON spelling, so max_clip_mb counts as an unknown member and maxClipMb is
  // reported missing. Numbers are checked against the field's width: 65535 still fits port, while
  // 70000 is refused instead of wrapping to 4464. Nothing is converted to a boolean, neither 1 nor
  // "true" nor null.
  const Case kCases[] = {
      {R"({"maxClipMb":5,"historyLimit":7,"port":1,"enabled":true,"debug":true})", nullptr},
      {R"({"maxClipMb":5,"historyLimit":7,"path":null,"port":65535,"enabled":false})", nullptr},
      {R"({"maxClipMb":-1,"historyLimit":100})",
       "invalid args `maxClipMb` for command `set_limits`: invalid value: integer `-1`, expected u64"},
      {R"({"max_clip_mb":5})",
       "invalid args `maxClipMb` for command `set_limits`: command set_limits missing required key maxClipMb"},
      {R"({"maxClipMb":1.5})",
       "invalid args `maxClipMb` for command `set_limits`: invalid type: floating point "
       "`1.5`, expected u64"},
      {R"({"maxClipMb":5,"historyLimit":7,"path":5})",
       "invalid args `path` for command `set_limits`: invalid type: integer `5`, expected a string"},
      {R"({"maxClipMb":5,"historyLimit":7,"port":70000,"enabled":true})",
       "invalid args `port` for command `set_limits`: invalid value: integer `70000`, expected u16"},
      {R"({"maxClipMb":5,"historyLimit":7,"port":1,"enabled":1})",
       "invalid args `enabled` for command `set_limits`: invalid type: integer `1`, expected a boolean"},
      {R"({"maxClipMb":5,"historyLimit":7,"port":1,"enabled":"true"})",
       "invalid args `enabled` for command `set_limits`: invalid type: string \"true\", expected a boolean"},
      {R"({"maxClipMb":5,"historyLimit":7,"port":1,"enabled":null})",
       "invalid args `enabled` for command `set_limits`: invalid type: null, expected a boolean"},
  };
  for (const Case& c : kCases) {
    auto decoded = command_args<LimitsArgs>("set_limits", json::parse(c.args).value());
    if (!c.failure) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a result that decoded.
      EXPECT_TRUE(decoded.ok()) << c.args << ": " << decoded.error().message();
      continue;
    }
    // ASSERT leaves the test here, which keeps error() below from being called on a success.
    ASSERT_FALSE(decoded.ok()) << c.args;
    EXPECT_EQ(decoded.error().message(), c.failure) << c.args;
  }
  auto ok = command_args<LimitsArgs>("set_limits", json::parse(R"({"maxClipMb":5,"historyLimit":7,"path":"/x",)"
                                                               R"("port":9,"enabled":true})")
                                                       .value());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().path, "/x");
  EXPECT_EQ(ok.value().port, 9u);

  // With no JSON value at all, the first field in order is the one named, and the sentence speaks
  // of a bytes payload instead of a missing key.
  auto bytes = command_args<LimitsArgs>("set_limits", std::nullopt);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(),
            "invalid args `maxClipMb` for command `set_limits`: command set_limits expected a value for key "
            "maxClipMb but the IPC call used a bytes payload");
  // A command without arguments has no field to look up, so the same absent value decodes.
  EXPECT_TRUE(command_args<CommandNoArgs>("get_status", std::nullopt).ok());
}

struct ModeArgs {
  // The default differs from the value the test expects, so kAlwaysAsk can only come from
  // decoding.
  settings::ReceivingMode mode = settings::ReceivingMode::kPromptWithTrustedAutoAccept;
};
json::RecordSpec kst_record(const ModeArgs*) { return json::record("ModeArgs", json::field("mode", &ModeArgs::mode)); }

// An enumeration argument: the variant's text, or an object naming it with null.
struct PulseArgs {
  diagnostics::Pulse pulse;
};
json::RecordSpec kst_record(const PulseArgs*) {
  return json::record("PulseArgs", json::field("pulse", &PulseArgs::pulse));
}

// The parsed object keeps only the later of two equal keys; the text the call came in as still
// shows both, and the record reader refuses them, at the top and inside an argument's record.
TEST(CommandArgs, AMemberGivenTwiceIsRefusedFromTheArgumentsText) {
  // The record is complete and well typed, which leaves a repeated member as the only possible
  // reason for a refusal.
  const std::string pulse = R"({"visible":true,"focused":true,"header_has_layout":true,"frame_callback":false,)"
                            R"("script_errors":0,"rejected_promises":2})";
  struct Case {
    std::string args;
    const char* failure;  // nullptr: decodes
  };
  // A repeat at the top is reported without a position, one inside the record with it. The column
  // counts from the start of the inner object: in {"visible":true,"visible" the closing quote of
  // the second name is character 25, while in the whole text it would be character 34.
  const Case kCases[] = {
      {R"({"pulse":)" + pulse + "}", nullptr},
      {R"({"pulse":)" + pulse + R"(,"other":1,"other":2})", nullptr},  // members no field names stay ignored
      {R"({"pulse":)" + pulse + R"(,"pulse":)" + pulse + "}",
       "invalid args `pulse` for command `ui_diagnostic_pulse`: duplicate field `pulse`"},
      {R"({"pulse":{"visible":true,"visible":false,"focused":true,"header_has_layout":true,)"
       R"("frame_callback":false,"script_errors":0,"rejected_promises":2}})",
       "invalid args `pulse` for command `ui_diagnostic_pulse`: duplicate field `visible` at line 1 column 25"},
  };
  for (const auto& c : kCases) {
    auto value = json::parse(c.args);
    ASSERT_TRUE(value.ok()) << c.args;
    auto without_text = command_args<PulseArgs>("ui_diagnostic_pulse", value.value());
    EXPECT_TRUE(without_text.ok()) << c.args;  // what the parsed object alone lets through
    // The parsed value is the same as in the call above, so a refusal here must come from the text
    // passed as third argument.
    auto got = command_args<PulseArgs>("ui_diagnostic_pulse", value.value(), c.args);
    if (!c.failure) {
      EXPECT_TRUE(got.ok()) << c.args << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.ok()) << c.args;
      EXPECT_EQ(got.error().message(), c.failure);
    }
  }
}

TEST(CommandArgs, EnumerationsByTextOrByOneMemberObject) {
  for (const char* ok : {R"({"mode":"always_ask"})", R"({"mode":{"always_ask":null}})"}) {
    auto r = command_args<ModeArgs>("set_receiving_mode", json::parse(ok).value());
    ASSERT_TRUE(r.ok()) << ok << ": " << r.error().message();
    EXPECT_EQ(r->mode, settings::ReceivingMode::kAlwaysAsk);
  }
  // Variant names are matched with their case, and the refusal lists the accepted ones.
  auto caps = command_args<ModeArgs>("set_receiving_mode", json::parse(R"({"mode":"ALWAYS_ASK"})").value());
  ASSERT_FALSE(caps.ok());
  EXPECT_EQ(caps.error().message(),
            "invalid args `mode` for command `set_receiving_mode`: unknown variant `ALWAYS_ASK`, expected one of "
            "`prompt_with_trusted_auto_accept`, `always_ask`, `auto_accept_any_verified`");
}

}  // namespace
}  // namespace kst::desktop::commands
