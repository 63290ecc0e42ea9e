/*
 * Pins the JSON form of the workspace records and the limits on display lists exchanged with a
 * peer. The fixtures build one valid display and one filled workspace; the tests encode and decode
 * them, or change one thing and compare the exact error text. Decoding accepts odd but well-formed
 * values, such as a reversed interval, while the geometry limits are checked separately and by the
 * display list reader.
 */
#include "core/control/workspace.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/record.hpp"
#include "tests/support/record_check.hpp"

namespace kst::control {
namespace {

using test::decode_text;
using test::error_text;

// Writes a JSON array of equal numbers: numbers(3, 2) gives [2,2,2]. Count and value are free, so
// the same helper makes keys that are too short, too long or out of range for a byte.
std::string numbers(int count, int value = 1) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(value);
  return s + "]";
}
// Has the same bytes as the display key in display(), which lets the encoding test splice it into
// the expected text.
const std::string kKey16 = numbers(16);
const std::string kKey32 = numbers(32, 2);

// Must stay within all the bounds: the bounds test changes one field of it at a time and blames
// that field for the result.
DisplayDescriptor display() {
  DisplayDescriptor d;
  d.display_key.fill(1);
  d.name = "Built-in";
  d.logical_x = -1920;
  d.logical_y = 0;
  d.logical_w = 1920;
  d.logical_h = 1080;
  d.scale_milli = 1500;
  d.rotation = 90;
  d.flags = 3;
  return d;
}

// Sets fields away from their defaults, so that one lost in encoding or decoding breaks the
// equality check.
Workspace workspace() {
  Workspace w;
  w.schema_version = 1;
  w.revision = 42;
  DeviceKey dev{};
  dev.fill(2);
  w.participants.push_back({dev, "0a1b2c3d", true});
  w.placements.push_back({dev, display().display_key, -5, 10});
  w.saved_displays.emplace_back(dev, display());
  BoundaryLink link;
  link.from_device = dev;
  link.from_display = display().display_key;
  link.from_edge = DisplayEdge::kRight;
  // Runs backwards on purpose: the codec keeps the two numbers in the order given.
  link.from_interval = {10, -20};
  link.to_display = display().display_key;
  link.to_edge = DisplayEdge::kBottom;
  link.to_interval = {0, 1080};
  w.links.push_back(link);
  w.user_arranged = true;
  w.edge_mapping = EdgeMapping::kExact;
  w.arranged_by = dev;
  w.arranged_at_ms = 1700000000000;
  return w;
}

TEST(Workspace, RoundTripBothFormsWithEveryKey) {
  const std::string pretty = json::record_encode_pretty(workspace());
  auto back = json::record_decode<Workspace>(pretty);
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(*back, workspace());
  // Defaulted fields are written too, in table order, one number per line.
  const std::string plain = json::record_encode_pretty(Workspace{});
  const char* keys[] = {"schema_version", "revision",      "participants", "placements",  "saved_displays",
                        "links",          "user_arranged", "edge_mapping", "arranged_by", "arranged_at_ms"};
  // Each key must be found after the one before it, which proves the order as well as the
  // presence. The opening brace keeps even the first key past offset 0.
  std::size_t at = 0;
  for (const char* k : keys) {
    const auto found = plain.find(std::string("\"") + k + "\": ");
    ASSERT_NE(found, std::string::npos) << k;
    EXPECT_GT(found, at) << k;
    at = found;
  }
  // The default mapping is written out as a word, not left for the reader to assume.
  EXPECT_NE(plain.find("\"edge_mapping\": \"Stretch\""), std::string::npos);
  EXPECT_NE(plain.find("\"arranged_by\": [\n    0,\n    0,"), std::string::npos);
  EXPECT_EQ(*json::record_decode<Workspace>(json::record_encode(workspace())), workspace());
}

TEST(Workspace, DisplayDescriptorForms) {
  EXPECT_EQ(json::record_encode(display()),
            "{\"display_key\":" + kKey16 +
                ",\"name\":\"Built-in\",\"logical_x\":-1920,\"logical_y\":0,\"logical_w\":1920,\"logical_h\":1080,"
                "\"scale_milli\":1500,\"rotation\":90,\"flags\":3}");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(json::record_encode_pretty(display()).rfind("{\n  \"display_key\": [\n    1,\n    1,", 0), 0u);
  EXPECT_EQ(*json::record_decode<DisplayDescriptor>(json::record_encode_pretty(display())), display());
}

TEST(Workspace, DecodeEdgeCases) {
  // Holds five keys and a trailing comma; the cases add "links" as the sixth. With those six a
  // workspace decodes, and the remaining four keys take their defaults.
  const std::string six = R"("schema_version":1,"revision":2,"participants":[],"placements":[],"saved_displays":[],)";
  // Wraps one saved display entry in an otherwise valid workspace, so that an error can only come
  // from that entry.
  auto with_saved = [](const std::string& pair) {
    return R"({"schema_version":1,"revision":2,"participants":[],"placements":[],"saved_displays":[)" + pair +
           R"(],"links":[]})";
  };
  // Each case decodes its text while the table is built and stores the error, where an empty
  // string means success. The expected texts stand in a second table and are matched by position,
  // so a new case needs its text at the same index.
  struct Case {
    const char* what;
    std::string error;
  } cases[] = {
      {"placement without device key",
       decode_text<Placement>(R"({"display_key":)" + kKey16 + R"(,"workspace_x":-5,"workspace_y":10})")},
      {"[] placement", decode_text<Placement>("[]")},
      {"[] participant", decode_text<Participant>("[]")},
      {"[] link", decode_text<BoundaryLink>("[]")},
      {"key16 of 15",
       decode_text<Placement>(R"({"display_key":)" + numbers(15) + R"(,"workspace_x":1,"workspace_y":1})")},
      {"key16 of 17",
       decode_text<Placement>(R"({"display_key":)" + numbers(17) + R"(,"workspace_x":1,"workspace_y":1})")},
      {"key16 with 256", decode_text<Placement>(R"({"display_key":)" + numbers(16, 256) + "}")},
      {"key16 as base64", decode_text<Placement>(R"({"display_key":"AAAAAAAAAAAAAAAAAAAAAA=="})")},
      {"key32 of 31",
       decode_text<Participant>(R"({"device_key":)" + numbers(31) + R"(,"mesh_id":"m","enabled":true})")},
      {"null device key", decode_text<Placement>(R"({"device_key":null,"display_key":)" + kKey16 +
                                                 R"(,"workspace_x":1,"workspace_y":1})")},
      {"six keys", decode_text<Workspace>("{" + six + R"("links":[]})")},
      {"null edge mapping", decode_text<Workspace>("{" + six + R"("links":[],"edge_mapping":null})")},
      {"null user_arranged", decode_text<Workspace>("{" + six + R"("links":[],"user_arranged":null})")},
      {"no links", decode_text<Workspace>("{" + six.substr(0, six.size() - 1) + "}")},
      {"six-element array", decode_text<Workspace>("[1,2,[],[],[],[]]")},
      {"five-element array", decode_text<Workspace>("[1,2,[],[],[]]")},
      {"pair of three",
       decode_text<Workspace>(with_saved("[" + kKey32 + "," + json::record_encode(display()) + ",1]"))},
      {"pair of one", decode_text<Workspace>(with_saved("[" + kKey32 + "]"))},
      {"interval 10,-20", decode_text<BoundaryLink>(R"({"from_display":)" + kKey16 +
                                                    R"(,"from_edge":"Left","from_interval":[10,-20],"to_display":)" +
                                                    kKey16 + R"(,"to_edge":"Top","to_interval":[0,1]})")},
      {"interval of one",
       decode_text<BoundaryLink>(R"({"from_display":)" + kKey16 + R"(,"from_edge":"Left","from_interval":[10]})")},
      {"interval of three",
       decode_text<BoundaryLink>(R"({"from_display":)" + kKey16 + R"(,"from_edge":"Left","from_interval":[1,2,3]})")},
      {"rotation 65536", decode_text<DisplayDescriptor>(R"({"rotation":65536})")},
  };
  // Records can also be read from arrays by position. An empty array fails at length 1 for a
  // placement, since its leading device key may be absent, but at length 0 for a participant,
  // whose key is required. An array with too many items gives "trailing characters", because the
  // reader expects the closing bracket after the last item it needs. An explicit null is an error
  // even where the key may be left out.
  const char* expected[] = {
      "",
      "invalid length 1, expected struct Placement with 4 elements",
      "invalid length 0, expected struct Participant with 3 elements",
      "invalid length 1, expected struct BoundaryLink with 8 elements",
      "invalid length 15, expected an array of length 16",
      "trailing characters",
      "invalid value: integer `256`, expected u8",
      "invalid type: string \"AAAAAAAAAAAAAAAAAAAAAA==\", expected an array of length 16",
      "invalid length 31, expected an array of length 32",
      "invalid type: null, expected an array of length 32",
      "",
      "expected value",  // an enumeration read from text begins with a string or "{"
      "invalid type: null, expected a boolean",
      "missing field `links`",
      "",
      "invalid length 5, expected struct Workspace with 10 elements",
      "trailing characters",
      "invalid length 1, expected a tuple of size 2",
      "",
      "invalid length 1, expected a tuple of size 2",
      "trailing characters",
      "invalid value: integer `65536`, expected u16",
  };
  // Catches a missing or extra entry, but not two entries in the wrong order.
  static_assert(std::size(cases) == std::size(expected));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].error, expected[i]) << cases[i].what;

  // The table above shows only that these texts decode; here the values are checked, with an
  // absent device key read as all zeros.
  auto p = json::record_decode<Placement>(R"({"display_key":)" + kKey16 + R"(,"workspace_x":-5,"workspace_y":10})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->device_key, DeviceKey{});
  EXPECT_EQ(p->workspace_x, -5);
  auto w = json::record_decode<Workspace>("{" + six + R"("links":[]})");
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->user_arranged);
  EXPECT_EQ(w->edge_mapping, EdgeMapping::kStretch);
  EXPECT_EQ(w->arranged_by, DeviceKey{});
  EXPECT_EQ(w->arranged_at_ms, 0u);
}

TEST(Workspace, EnumerationWords) {
  // An enumeration is also accepted as an object with the word as its key and null as its value,
  // though encoding writes the plain string.
  EXPECT_EQ(*json::record_decode<EdgeMapping>(R"({"Exact":null})"), EdgeMapping::kExact);
  EXPECT_EQ(*json::record_decode<DisplayEdge>(R"("Bottom")"), DisplayEdge::kBottom);
  // Words are case-sensitive. With two variants the message joins them with "or"; with more, as
  // below, it lists them after "one of".
  EXPECT_EQ(error_text(json::record_decode<EdgeMapping>(R"("stretch")")),
            "unknown variant `stretch`, expected `Stretch` or `Exact`");
  EXPECT_EQ(error_text(json::record_decode<DisplayEdge>(R"("Middle")")),
            "unknown variant `Middle`, expected one of `Left`, `Right`, `Top`, `Bottom`");
  EXPECT_EQ(json::record_encode(DisplayEdge::kTop), R"("Top")");
}

TEST(Workspace, DisplayBounds) {
  // The cases sit on both sides of each limit: scale 16000 passes and 16001 fails, width 65536
  // passes and 65537 fails, and x may be -1000000 but not one less.
  struct Case {
    const char* what;
    void (*change)(DisplayDescriptor&);
    bool ok;
  } cases[] = {
      {"sample", [](DisplayDescriptor&) {}, true},
      {"rotation 45", [](DisplayDescriptor& d) { d.rotation = 45; }, false},
      {"rotation 270", [](DisplayDescriptor& d) { d.rotation = 270; }, true},
      {"scale 16000", [](DisplayDescriptor& d) { d.scale_milli = 16000; }, true},
      {"scale 0", [](DisplayDescriptor& d) { d.scale_milli = 0; }, false},
      {"scale 16001", [](DisplayDescriptor& d) { d.scale_milli = 16001; }, false},
      {"width 65536", [](DisplayDescriptor& d) { d.logical_w = 65536; }, true},
      {"width 0", [](DisplayDescriptor& d) { d.logical_w = 0; }, false},
      {"width 65537", [](DisplayDescriptor& d) { d.logical_w = 65537; }, false},
      {"height 0", [](DisplayDescriptor& d) { d.logical_h = 0; }, false},
      {"x -1000000", [](DisplayDescriptor& d) { d.logical_x = -1'000'000; }, true},
      {"x -1000001", [](DisplayDescriptor& d) { d.logical_x = -1'000'001; }, false},
      {"y 1000001", [](DisplayDescriptor& d) { d.logical_y = 1'000'001; }, false},
      {"64 letters", [](DisplayDescriptor& d) { d.name.assign(64, 'a'); }, true},
      {"22 three-byte characters",
       [](DisplayDescriptor& d) {
         // 22 characters of 3 bytes make 66 bytes. The name limit of 64 counts bytes, so this
         // fails although it has far fewer characters than the 64 letters that pass.
         d.name.clear();
         for (int i = 0; i < 22; ++i) d.name += "\xe2\x82\xac";
       },
       false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    auto d = display();
    c.change(d);
    EXPECT_EQ(display_descriptor_within_bounds(d), c.ok) << c.what;
  }
}

TEST(Workspace, DisplaysFrame) {
  // No displays means an empty frame, not "[]", and the reader takes an empty frame back as an
  // empty list.
  EXPECT_EQ(*display_list_serialize({}), "");
  EXPECT_TRUE(display_list_read({})->empty());
  std::vector<DisplayDescriptor> list(16, display());
  auto frame = display_list_serialize(list);
  ASSERT_TRUE(frame.ok());
  // The sample name has no space, so one found here would come from the formatting; frames use the
  // compact form.
  EXPECT_EQ(frame->find(' '), std::string::npos);
  EXPECT_EQ(*display_list_read(as_bytes(*frame)), list);

  list.push_back(display());
  EXPECT_EQ(error_text(display_list_serialize(list)), "too many displays to send");
  // Sixteen displays fit and the seventeenth is refused on both sides. The record encoder is used
  // directly because the serializer would not produce this frame.
  EXPECT_EQ(error_text(display_list_read(as_bytes(json::record_encode(list)))), "peer sent too many displays");
  list.resize(2);
  // Only the second display is bad, so the reader has to check more than the first.
  list[1].rotation = 45;
  EXPECT_EQ(error_text(display_list_read(as_bytes(json::record_encode(list)))),
            "peer display geometry exceeds sanity bounds");
  // Looks at the outermost context instead of the message, which belongs to the decoding error
  // underneath.
  EXPECT_EQ(display_list_read(as_bytes("{}")).error().contexts().front(), "peer sent an unrecognized display list");
  // One byte over 16384. Blank text is not valid JSON either, so this error shows that the size is
  // checked before parsing.
  EXPECT_EQ(error_text(display_list_read(as_bytes(std::string(16385, ' ')))), "oversized displays frame");
  list.assign(2, display());
  // The long name breaks the 64-byte name limit as well, yet the serializer reports the size of
  // the frame.
  list[0].name.assign(17000, 'n');
  EXPECT_EQ(error_text(display_list_serialize(list)), "displays frame too large");
}

}  // namespace
}  // namespace kst::control
