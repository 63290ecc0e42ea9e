/*
 * Encodes one payload per case and compares the JSON text as a whole, which pins the order of the
 * keys and the spelling of the numbers along with the values. The three progress types all go
 * through the same LanReceiveProgress parameter, and the type held decides the kind.
 */
#include "desktop/filesend/lan_receive_progress.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::filesend {
namespace {

// The three kinds as the pages read them: every key present, absent texts empty, never null.
TEST(LanReceiveProgress, PayloadOfEachKind) {
  struct Case {
    LanReceiveProgress progress;
    const char* json;
  };
  // The start's "application/zip" has no key in the payload. 18446744073709551615 is the largest
  // unsigned 64-bit value and must come out digit for digit, which a detour through a signed
  // integer or a double would not give.
  const Case cases[] = {
      {LanReceiveStarted{"t1", "photos.zip", "Desk", 1'000'000, "application/zip"},
       R"({"direction":"receive","id":"t1","kind":"start","name":"photos.zip","fromName":"Desk","done":0,)"
       R"("total":1000000,"message":""})"},
      {LanReceiveAdvanced{"t1", 524'288, 1'000'000},
       R"({"direction":"receive","id":"t1","kind":"progress","name":"","fromName":"","done":524288,)"
       R"("total":1000000,"message":""})"},
      {LanReceiveAdvanced{"t2", 18'446'744'073'709'551'615u, 18'446'744'073'709'551'615u},
       R"({"direction":"receive","id":"t2","kind":"progress","name":"","fromName":"","done":18446744073709551615,)"
       R"("total":18446744073709551615,"message":""})"},
      {LanReceiveFailed{"t1", "The disk is full."},
       R"({"direction":"receive","id":"t1","kind":"error","name":"","fromName":"","done":0,"total":0,)"
       R"("message":"The disk is full."})"},
      {LanReceiveFailed{"t3", ""},
       R"({"direction":"receive","id":"t3","kind":"error","name":"","fromName":"","done":0,"total":0,)"
       R"("message":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::record_encode(lanfile_progress_payload(c.progress)), c.json);
}

}  // namespace
}  // namespace kst::desktop::filesend
