/*
 * Pins the exact JSON text of a membership snapshot, what the reader accepts and refuses, and
 * which of two admissions takes precedence. Serialized text is compared byte for byte, first with
 * literals and then with the output of Python's json module. The reader checks form, such as
 * missing fields and number types; the precedence test works on plain values without any JSON.
 */
#include "core/mesh/membership_wire.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/command.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

TEST(MembershipWire, WritesOnlyWhatIsThereInDeclarationOrder) {
  EXPECT_EQ(wire_snapshot_serialize(WireSnapshot{1, {}}), R"({"v":1,"entries":[]})");
  WireSnapshot s{1, {WireEntry{"0a000000", {}, {}, {}}}};
  EXPECT_EQ(wire_snapshot_serialize(s), R"({"v":1,"entries":[{"id":"0a000000"}]})");
  // Given out of order and written sorted by id, so equal contents give equal text. Empty seen
  // counts are left out, while an empty name is still written.
  s.entries[0].removals = {{"0b000000", 2}, {"0a0000ff", 1}};
  s.entries[0].admission = WireAdmission{{}, "0c000000", ""};
  EXPECT_EQ(wire_snapshot_serialize(s), R"({"v":1,"entries":[{"id":"0a000000","removals":{"0a0000ff":1,"0b000000":2},)"
                                        R"("admission":{"issuer":"0c000000","name":""}}]})");

  // A null admission reads the same as an absent one.
  auto back = wire_snapshot_deserialize(as_bytes(R"({"v":1,"entries":[{"id":"0a000000","admission":null}]})"));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back->entries[0], (WireEntry{"0a000000", "", {}, {}}));
  // Records may also come as arrays with their fields in declared order: version and entries, then
  // id, key, removals and admission, then seen, issuer and name. The maps inside stay objects, and
  // an empty key has to hold its place.
  auto positional = wire_snapshot_deserialize(as_bytes(R"([1,[["0a000000","",{"0b000000":3},[{},"0c000000","n"]]]])"));
  ASSERT_TRUE(positional.ok()) << positional.error().to_string();
  EXPECT_EQ(positional->entries[0].removals.at("0b000000"), 3u);
  EXPECT_EQ(positional->entries[0].admission->name, "n");
}

TEST(MembershipWire, ReadersRefuse) {
  // The text is searched for inside the message, not compared whole. The version must fit 32 bits,
  // so 4294967296 is refused here, although the same number is a valid removal count. A negative
  // count is a wrong value, a fractional one a wrong type.
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"entries":[]})", "missing field `v`"},
      {R"({"v":1,"entries":[{}]})", "missing field `id`"},
      {R"({"v":1,"v":1,"entries":[]})", "duplicate field `v`"},
      {R"({"v":1,"entries":[{"id":"0a000000","removals":{"0b000000":-1}}]})", "invalid value"},
      {R"({"v":1,"entries":[{"id":"0a000000","removals":{"0b000000":1.5}}]})", "invalid type"},
      {R"({"v":4294967296,"entries":[]})", "invalid value"},
      {R"({"v":1,"entries":[{"id":"0a000000","admission":{"name":"x"}}]})", "missing field `issuer`"},
  };
  for (const auto& c : cases) {
    auto r = wire_snapshot_deserialize(as_bytes(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << c.json << " -> " << r.error().message();
  }
}

// Python's json.dumps(ensure_ascii=False, separators=(',',':')) is the reference for the text.
TEST(MembershipWire, CanonicalTextEqualsPythonsCompactDump) {
  const auto python = test::find_program("python3");
  ASSERT_TRUE(python) << "python3 is not installed (scripts/packages.txt)";
  // Mixes characters that JSON must escape (quote, backslash, control characters) with ones this
  // dump leaves as they are: the slash, 0x7f, an accented letter and U+2028.
  const std::string odd = std::string("q\"b\\s/l\nt\tc\x01") + "\x7f" + "\xc3\xa9\xe2\x80\xa8z\b\f\r";
  WireSnapshot s{1,
                 {WireEntry{"0a000000",
                            std::string(43, 'A') + "=",
                            {{"0c000000", 4294967296u}, {"0b000000", 1}},
                            WireAdmission{{{"0b000000", 1}}, "0d000000", odd}},
                  WireEntry{"0e000000", {}, {}, WireAdmission{{}, "0a000000", "\xf0\x9f\x98\x80 emoji"}}}};
  test::TempDir dir;
  // Python dicts keep insertion order, so the script lists the removers already sorted and leaves
  // out the second entry's empty fields by hand. It writes bytes without a final newline, which
  // allows a direct comparison.
  test::write_file(dir / "dump.py", R"(import json, sys
odd = "q\"b\\s/l\nt\tc\u0001\u007f\u00e9\u2028z\b\f\r"
data = {"v": 1, "entries": [
  {"id": "0a000000", "device_pub": "A" * 43 + "=", "removals": {"0b000000": 1, "0c000000": 4294967296},
   "admission": {"seen": {"0b000000": 1}, "issuer": "0d000000", "name": odd}},
  {"id": "0e000000", "admission": {"issuer": "0a000000", "name": "\U0001F600 emoji"}},
]}
sys.stdout.buffer.write(json.dumps(data, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
)");
  const auto ref = test::run_command(python->string() + " " + test::shell_quote((dir / "dump.py").string()));
  ASSERT_EQ(ref.exit_code, 0);
  EXPECT_EQ(wire_snapshot_serialize(s), ref.out);
}

TEST(MembershipWire, AdmissionPrecedence) {
  const std::string a = "0a000000", b = "0b000000";
  // In the third row both sums are 5, so the first pair decides: 3 beats 2 for the same remover,
  // and the incoming side wins.
  struct Case {
    WireAdmission current, incoming;
    bool incoming_wins;
  } cases[] = {
      {{{{a, 5}}, "ff000000", "z"}, {{{a, 7}}, "00000000", ""}, true},  // sums decide first
      {{{{a, 7}}, "00000000", ""}, {{{a, 5}}, "ff000000", "z"}, false},
      {{{{a, 2}, {b, 3}}, "c", ""}, {{{a, 3}, {b, 2}}, "c", ""}, true},  // then the pairs in order
      {{{{a, 5}, {b, 0}}, "c", ""}, {{{a, 5}}, "c", ""}, false},         // a longer list wins over its prefix
      {{{{a, 5}}, "c", ""}, {{{a, 5}, {b, 0}}, "c", ""}, true},
      {{{}, "0c00000", ""}, {{}, "0c000000", ""}, true},      // a prefix issuer is smaller
      {{{}, "0c000000", "b"}, {{}, "0c000000", "a"}, false},  // then the name
      {{{}, "0c000000", "a"}, {{}, "0c000000", "a"}, false},  // equal: the current stays
  };
  for (const auto& c : cases) {
    const auto won = admission_pick_dominant(c.current, c.incoming);
    ASSERT_TRUE(won);
    // When both sides are equal the winner equals the incoming one too, so the second condition
    // counts a tie as a win for the current side.
    EXPECT_EQ(*won == c.incoming && !(c.incoming == c.current), c.incoming_wins) << c.incoming.issuer;
  }
  // The sum stops at the largest 64-bit value. If it wrapped, that value plus 5 would become 4 and
  // this admission would lose to the shorter list.
  const WireAdmission saturating{{{a, ~std::uint64_t{0}}, {b, 5}}, "c", ""};
  const WireAdmission max_alone{{{a, ~std::uint64_t{0}}}, "c", ""};
  EXPECT_EQ(*admission_pick_dominant(max_alone, saturating), saturating);  // equal sums, longer list
  EXPECT_EQ(admission_pick_dominant(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(*admission_pick_dominant(std::nullopt, max_alone), max_alone);
  EXPECT_EQ(*admission_pick_dominant(max_alone, std::nullopt), max_alone);
}

}  // namespace
}  // namespace kst::mesh
