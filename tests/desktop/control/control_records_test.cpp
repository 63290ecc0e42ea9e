/*
 * Pins the exact JSON text the control records are written as, and the values and error texts that
 * come from reading a WorkspaceInput. The writing tests mostly compare whole strings, so a
 * renamed, moved or dropped key fails them. Reading goes through input when a value is wanted and
 * through decode_value_text when the error text is wanted. The tests share no state.
 */
#include "desktop/control/control_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "tests/support/record_check.hpp"

namespace kst::desktop::control {
namespace {

using test::decode_value_text;
using test::error_text;

// A parse error and a decode error come back through the same Result. The short checks below
// dereference it at once, so they may only pass text that reads well.
Result<WorkspaceInput> input(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return std::move(v).error();
  return json::record_decode_value<WorkspaceInput>(*v);
}

// Unknown and absent things are written as null and their keys stay in place. In the permissions,
// listen and post are null while the other three are plain false, so a reader has to accept null
// for those two.
TEST(ControlRecords, FixedAnswersOfThisPlatform) {
  EXPECT_EQ(json::record_encode(control_workspace_unavailable()),
            R"({"schemaVersion":1,"revision":0,"participants":[],"placements":[],"userArranged":false,)"
            R"("edgeMapping":"stretch"})");
  EXPECT_EQ(json::record_encode(control_status_unavailable()),
            R"({"enabled":false,"available":false,"controlling":null,"controlledBy":null,"permission":)"
            R"({"listen":null,"post":null,"accessibility":false,"controllerReady":false,"receiverReady":false},)"
            R"("lastNotice":null})");
  EXPECT_EQ(json::record_encode(control_permissions_unavailable()),
            R"({"listen":null,"post":null,"accessibility":false,"controllerReady":false,"receiverReady":false})");
  // An empty device list is an empty array, not null.
  EXPECT_EQ(json::record_encode(std::vector<ControlDevice>{}), "[]");
}

TEST(ControlRecords, OutputRecordsWriteEveryKey) {
  // The record is filled by position, and the four numbers differ, so two swapped fields would
  // show up as swapped values. A whole scale keeps its decimal point: 1.0f is written as 1.0.
  EXPECT_EQ(json::record_encode(PlacementView{"k", "d", -1, 2, 3, 4, 1.0f, true}),
            R"({"displayKey":"k","devicePub":"d","workspaceX":-1,"workspaceY":2,"logicalW":3,"logicalH":4,)"
            R"("scale":1.0,"available":true})");
  // JSON has no number for infinity, so a scale that is not finite is written as null.
  EXPECT_EQ(
      json::record_encode(LocalDisplay{"k", "n", 0, 0, 1, 1, std::numeric_limits<float>::infinity(), true, false}),
      R"({"key":"k","name":"n","logicalX":0,"logicalY":0,"logicalW":1,"logicalH":1,"scale":null,)"
      R"("primary":true,"builtin":false})");
  EXPECT_EQ(json::record_encode(ControlDevice{std::nullopt, "n", "m", true, false, false, true, false, 3, true}),
            R"({"devicePub":null,"name":"n","meshId":"m","online":true,"granted":false,"controllable":false,)"
            R"("capable":true,"keyBound":false,"candidateCount":3,"peerGrantsUs":true})");
  // With no samples the percentiles are null, while count and maxUs are 0.
  EXPECT_EQ(json::record_encode(LatencyStats{}), R"({"count":0,"p50Us":null,"p95Us":null,"p99Us":null,"maxUs":0})");
  ControlStatus s = control_status_unavailable();
  s.controlling = ControlPeer{"k", "Desk"};
  s.last_notice = "x";
  EXPECT_NE(json::record_encode(s).find(R"("controlling":{"devicePub":"k","name":"Desk"},"controlledBy":null)"),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start of the text, so this is a
  // prefix check. The second fragment ends in a closing brace, which makes reliableQueueDepth the
  // last key of its object.
  const std::string metrics = json::record_encode(ControlMetrics{});
  EXPECT_EQ(metrics.rfind(R"({"captureToSend":{"count":0,)", 0), 0u);
  EXPECT_NE(metrics.find(R"("framesRejected":0,"reliableQueueDepth":0})"), std::string::npos);
}

TEST(ControlRecords, WorkspaceInput) {
  const WorkspaceInput empty;
  // Each field may be left out, so an empty object and an empty array both read as the default
  // record.
  EXPECT_EQ(*input("{}"), empty);
  EXPECT_EQ(*input("[]"), empty);
  // Objects and positional arrays may be mixed in one list, and the unknown key "other" is
  // ignored. The second placement has six elements and no scale, so it gets the default of 1.0.
  auto full = input(R"({"participants":[{"devicePub":"a","enabled":true},["b",false]],)"
                    R"("placements":[{"displayKey":"k","devicePub":"a","workspaceX":-3,"workspaceY":4,"logicalW":5,)"
                    R"("logicalH":6,"scale":2},["k","a",1,2,3,4]],"edgeMapping":"exact","other":1})");
  ASSERT_TRUE(full.ok()) << error_text(full);
  EXPECT_EQ(full->participants, (std::vector<ParticipantInput>{{"a", true}, {"b", false}}));
  // The next lines index the list, so a wrong size has to end the test here.
  ASSERT_EQ(full->placements.size(), 2u);
  EXPECT_EQ(full->placements[0].scale, 2.0f);
  EXPECT_EQ(full->placements[1].scale, 1.0f);
  EXPECT_EQ(full->edge_mapping, "exact");
  EXPECT_EQ(input(R"({"edgeMapping":null})")->edge_mapping, std::nullopt);
  EXPECT_EQ(input(R"([[],[],"stretch"])")->edge_mapping, "stretch");
  // 1.25 has an exact binary form, so comparing the floats for equality is sound.
  EXPECT_EQ(input(R"({"placements":[{"displayKey":"k","devicePub":"a","workspaceX":0,"workspaceY":0,)"
                  R"("logicalW":1,"logicalH":1,"scale":1.25}]})")
                ->placements[0]
                .scale,
            1.25f);

  // Leaves out workspaceX and logicalW, so that each case below can give them a bad value or omit
  // one.
  const std::string place = R"("displayKey":"k","devicePub":"a","workspaceY":0,"logicalH":1)";
  // An array that is too short is reported with the struct's name and full element count, one that
  // is too long only as having too many elements. For an empty participant the first missing
  // field, devicePub, is the one named.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"placements":[{)" + place + R"(,"workspaceX":1.5,"logicalW":1}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"placements":[{)" + place + R"(,"workspaceX":1,"logicalW":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"placements":[{)" + place + R"(,"workspaceX":1}]})", "missing field `logicalW`"},
      {R"({"placements":[["k","a",1,2,3]]})", "invalid length 5, expected struct PlacementInput with 7 elements"},
      {R"({"participants":[["a",true,1]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"participants":[{"devicePub":"a"}]})", "missing field `enabled`"},
      {R"({"participants":[{}]})", "missing field `devicePub`"},
      {R"({"participants":["a"]})", "invalid type: string \"a\", expected struct ParticipantInput"},
      {R"({"edgeMapping":1})", "invalid type: integer `1`, expected a string"},
      {R"([[],[],null,1])", "invalid length 4, expected fewer elements in array"},
      {R"("workspace")", "invalid type: string \"workspace\", expected struct WorkspaceInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_value_text<WorkspaceInput>(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace kst::desktop::control
