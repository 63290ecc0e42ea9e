/*
 * Checks the JSON form of the LAN messages: the exact text written, what a decoder accepts or
 * refuses, and the limits that the check, read and serialize functions put around it. Most tests
 * are tables walked by one loop, where an empty error text means success. Readers are given
 * oversized or inconsistent input made with record_encode, because the matching serialize
 * functions refuse to produce it. Times are judged against a fixed now that is passed in, so no
 * result depends on the clock.
 */
#include "core/lan/lan_messages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "tests/support/record_check.hpp"

namespace kst::lan {
namespace {

using test::decode_text;
using test::error_text;

// A name that clip_names_check accepts. Tests that need a bad name use another one, so this must
// stay well formed.
constexpr const char* kName = "1700000000000-0a1b2c3d-beef.kst";
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Only a view: the text must outlive it. A temporary passed in lives to the end of the full
// expression, so encoding and reading have to stay in one statement.
ByteView bytes(std::string_view s) { return as_bytes(s); }

// Whole strings are compared, so key order and the absence of spaces are part of the expectation,
// not just the values.
TEST(LanMessages, WriteCompactObjectsInTableOrder) {
  EXPECT_EQ(json::record_encode(Hello{19, "0a1b2c3d", "Desk", "bm9uY2U=", ""}),
            R"({"v":19,"device":"0a1b2c3d","name":"Desk","nonce":"bm9uY2U=","device_pub":""})");
  EXPECT_EQ(json::record_encode(Challenge{19, "d", "n", "x", "m", "k"}),
            R"({"v":19,"device":"d","name":"n","nonce":"x","mac":"m","device_pub":"k"})");
  EXPECT_EQ(json::record_encode(Ack{true, ""}), R"({"ok":true,"msg":""})");
  EXPECT_EQ(json::record_encode(SyncFrame{SyncClip{kName, 12}}),
            std::string(R"({"t":"clip","name":")") + kName + R"(","size":12})");
  EXPECT_EQ(json::record_encode(SyncFrame{SyncDone{}}), R"({"t":"done"})");
  // An absent webdav leaves its key out instead of writing null. An empty string, as in
  // for_device_pub below, is still written.
  EXPECT_EQ(json::record_encode(ModeEvent{"folder", 5, std::nullopt}), R"({"mode":"folder","ts":5})");
  EXPECT_EQ(json::record_encode(ModeEvent{"webdav", 5, "QQ=="}), R"({"mode":"webdav","ts":5,"webdav":"QQ=="})");
  EXPECT_EQ(json::record_encode(ControlGrantNotice{true, 9, ""}),
            R"({"allowed":true,"updated_at_ms":9,"for_device_pub":""})");
  EXPECT_EQ(json::record_encode(DeletesPage{{kName}, {3}}), std::string(R"({"names":[")") + kName + R"("],"ts":[3]})");
}

TEST(LanMessages, RoundTrip) {
  // A failed ASSERT returns from the lambda only, so the remaining records are still tried. T is
  // deduced from the argument, which is why SyncFrame values are wrapped explicitly: a bare
  // SyncClip would select another decoder.
  auto round = [](const auto& rec) {
    using T = std::decay_t<decltype(rec)>;
    auto back = json::record_decode<T>(json::record_encode(rec));
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, rec);
  };
  round(Hello{19, "0a1b2c3d", "Dësk \"1\"", "bm9uY2U=", "a2V5"});
  round(Challenge{19, "0a1b2c3d", "n", "x", "m", ""});
  round(AuthProof{"mac"});
  round(GetVaultMetaRequest{"get_vault_meta"});
  round(Intent{"sync_vv"});
  // The largest 64-bit value. A detour through a double would round it, and the comparison would
  // fail.
  round(ClipMeta{kName, 18446744073709551615ull});
  round(Ack{false, "no"});
  round(HaveList{{kName, "x"}});
  round(SyncFrame{SyncClip{kName, 1}});
  round(SyncFrame{SyncDone{}});
  round(GetByNameRequest{kName});
  round(MarkerEvent{kName, "pin", 7});
  round(DeletesPage{{kName}, {1}});
  round(DeletesAck{{kName}});
  round(ModeEvent{"webdav", 1, "QQ=="});
  round(ModeEvent{"lan_only", 1, std::nullopt});
  round(ControlGrantNotice{true, 2, "k"});
}

// Each row: a decoder, the input, and "" for success or the exact failure text.
struct DecodeCase {
  const char* what;
  std::function<std::string(std::string_view)> decode;
  std::string input;
  std::string error;
};

// Wraps the typed decoder in one function type, so rows for different messages can share a table.
template <class T>
std::function<std::string(std::string_view)> as() {
  return [](std::string_view s) { return decode_text<T>(s); };
}

TEST(LanMessages, DecodeEdgeCases) {
  // Arrays are read by position, and defaulted fields at the end may be missing: Hello passes with
  // 4 of its 5 elements, but with 3 the nonce is lacking. ModeEvent is stricter as an array:
  // webdav may be left out of an object, yet 2 elements of 3 are refused. Unknown keys are
  // skipped, while a repeated key fails even with an equal value. A default covers a missing key
  // and not null, so a null device_pub fails, whereas the optional webdav takes null. The tag of a
  // SyncFrame may come after its other keys.
  const DecodeCase cases[] = {
      {"hello without device_pub", as<Hello>(), R"({"v":19,"device":"d","name":"n","nonce":"x"})", ""},
      {"hello without v", as<Hello>(), R"({"device":"d","name":"n","nonce":"x"})", "missing field `v`"},
      {"hello 4-element array", as<Hello>(), R"([19,"d","n","x"])", ""},
      {"hello 3-element array", as<Hello>(), R"([19,"d","n"])",
       "invalid length 3, expected struct Hello with 5 elements"},
      {"hello 6-element array", as<Hello>(), R"([19,"d","n","x","k",1])", "trailing characters"},
      {"hello repeated key", as<Hello>(), R"({"v":19,"v":19,"device":"d","name":"n","nonce":"x"})",
       "duplicate field `v`"},
      {"hello unknown key skipped", as<Hello>(), R"({"v":1,"device":"d","name":"n","nonce":"x","x":{"y":[1]}})", ""},
      {"hello null device_pub", as<Hello>(), R"({"v":1,"device":"d","name":"n","nonce":"x","device_pub":null})",
       "invalid type: null, expected a string"},
      {"challenge 5 elements", as<Challenge>(), R"([19,"d","n","x","m"])", ""},
      {"challenge without mac", as<Challenge>(), R"({"v":19,"device":"d","name":"n","nonce":"x"})",
       "missing field `mac`"},
      {"auth proof one element", as<AuthProof>(), R"(["m"])", ""},
      {"auth proof empty", as<AuthProof>(), "[]", "invalid length 0, expected struct AuthProof with 1 element"},
      {"vault meta as string", as<GetVaultMetaRequest>(), R"("get_vault_meta")",
       "invalid type: string \"get_vault_meta\", expected struct GetVaultMetaRequest"},
      {"intent op number", as<Intent>(), R"({"op":1})", "invalid type: integer `1`, expected a string"},
      {"clip meta negative size", as<ClipMeta>(), R"({"name":"a","size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"clip meta float size", as<ClipMeta>(), R"({"name":"a","size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"ack without msg", as<Ack>(), R"({"ok":false})", ""},
      {"ack ok as 1", as<Ack>(), R"({"ok":1})", "invalid type: integer `1`, expected a boolean"},
      {"ack 1 element", as<Ack>(), "[true]", ""},
      {"ack empty array", as<Ack>(), "[]", "invalid length 0, expected struct Ack with 2 elements"},
      {"ack as number", as<Ack>(), "7", "invalid type: integer `7`, expected struct Ack"},
      {"ack text in array", as<Ack>(), R"(["yes"])", "invalid type: string \"yes\", expected a boolean"},
      {"have list null", as<HaveList>(), R"({"names":null})", "invalid type: null, expected a sequence"},
      {"sync frame tag last", as<SyncFrame>(), R"({"name":"a","size":3,"t":"clip"})", ""},
      {"sync frame capital Clip", as<SyncFrame>(), R"({"t":"Clip","name":"a","size":3})",
       "unknown variant `Clip`, expected `clip` or `done`"},
      {"sync frame without tag", as<SyncFrame>(), R"({"name":"a","size":3})", "missing field `t`"},
      {"sync frame repeated tag", as<SyncFrame>(), R"({"t":"done","t":"done"})", "duplicate field `t`"},
      {"sync frame clip without size", as<SyncFrame>(), R"({"t":"clip","name":"a"})", "missing field `size`"},
      {"sync frame array", as<SyncFrame>(), R"(["clip","a",3])", ""},
      {"sync frame string", as<SyncFrame>(), R"("done")",
       "invalid type: string \"done\", expected internally tagged enum SyncFrame"},
      {"marker without ts", as<MarkerEvent>(), R"({"name":"a","kind":"pin"})", "missing field `ts`"},
      {"deletes page without ts", as<DeletesPage>(), R"({"names":[]})", "missing field `ts`"},
      {"mode webdav null", as<ModeEvent>(), R"({"mode":"folder","ts":1,"webdav":null})", ""},
      {"mode webdav number", as<ModeEvent>(), R"({"mode":"webdav","ts":1,"webdav":5})",
       "invalid type: integer `5`, expected a string"},
      {"mode 2-element array", as<ModeEvent>(), R"(["folder",1])",
       "invalid length 2, expected struct ModeEvent with 3 elements"},
      {"grant without key", as<ControlGrantNotice>(), R"({"allowed":true,"updated_at_ms":1})", ""},
      {"grant 2-element array", as<ControlGrantNotice>(), R"([true,1])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.error) << c.what;
}

// The result is the index of the variant, clip 0 and done 1. Matching is case-sensitive, and the
// number 0 is refused although it equals a valid index.
TEST(LanMessages, SyncFrameTagVisit) {
  EXPECT_EQ(*sync_frame_tag_visit(json::Value("clip")), 0u);
  EXPECT_EQ(*sync_frame_tag_visit(json::Value("done")), 1u);
  EXPECT_EQ(error_text(sync_frame_tag_visit(json::Value("Done"))), "unknown variant `Done`, expected `clip` or `done`");
  EXPECT_EQ(error_text(sync_frame_tag_visit(json::Value(0))), "invalid type: integer `0`, expected variant identifier");
}

TEST(LanMessages, HelloChecks) {
  // One character over the limit of 64.
  const std::string long_id(65, 'a');
  struct Case {
    std::string device, device_pub, error;
  } cases[] = {
      {"0a1b2c3d", "", ""},
      {"Host_Name-1", std::string(64, 'k'), ""},
      {"", "", "peer announced a device id of 0 bytes; 1..=64 required"},
      {long_id, "", "peer announced a device id of 65 bytes; 1..=64 required"},
      {"bad id", "", "peer announced a device id with characters outside [A-Za-z0-9_-]"},
      {"d", std::string(65, 'k'), "peer announced a device key claim of 65 bytes; at most 64 allowed"},
  };
  // The nonce is "x" in each row and the valid rows still pass, so its form is no part of this
  // check. An empty key claim passes as well, while an empty id does not.
  for (const auto& c : cases)
    EXPECT_EQ(error_text(hello_check(Hello{19, c.device, "n", "x", c.device_pub})), c.error) << c.device;
}

// The whole tag has to match; a mere beginning of it is refused.
TEST(LanMessages, VaultMetaProbeTag) {
  EXPECT_TRUE(get_vault_meta_request_check(GetVaultMetaRequest{"get_vault_meta"}).ok());
  EXPECT_EQ(error_text(get_vault_meta_request_check(GetVaultMetaRequest{"get_vault"})), "unexpected pre-auth request");
}

TEST(LanMessages, AnnouncedDeviceKey) {
  const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  auto key = announced_device_key(key32, 19);
  ASSERT_TRUE(key.has_value());
  // Index 31 is the last byte of a 32-byte key, so this also shows that the text was decoded to
  // its end.
  EXPECT_EQ((*key)[31], 31);
  // The same text yields no key at version 12. A key that is too short or empty also gives an
  // empty result, not an error.
  EXPECT_FALSE(announced_device_key(key32, 12).has_value());
  EXPECT_FALSE(announced_device_key("AAECAw==", 19).has_value());  // 4 bytes
  EXPECT_FALSE(announced_device_key("", 19).has_value());
}

TEST(LanMessages, ClipNamesMustBeClipFileNames) {
  EXPECT_TRUE(clip_names_check(ClipMeta{kName, 1}).ok());
  // A repeated name is accepted, and so is an empty list: only the form of each name counts.
  EXPECT_TRUE(clip_names_check(HaveList{{kName, kName}}).ok());
  EXPECT_TRUE(clip_names_check(DeletesAck{{}}).ok());
  // Ends like a clip file name but has a path in front, so checking the ending alone would let it
  // through.
  const std::string bad = "../../1-0a1b2c3d-beef.kst";
  EXPECT_EQ(error_text(clip_names_check(ClipMeta{bad, 1})), "peer sent a malformed clip file name");
  EXPECT_FALSE(clip_names_check(SyncClip{bad, 1}).ok());
  // One bad name refuses the whole list, even when a good one comes before it.
  EXPECT_FALSE(clip_names_check(HaveList{{kName, bad}}).ok());
  EXPECT_FALSE(clip_names_check(GetByNameRequest{bad}).ok());
  EXPECT_FALSE(clip_names_check(DeletesPage{{bad}, {1}}).ok());
  EXPECT_FALSE(clip_names_check(DeletesAck{{kName, bad}}).ok());
}

// The time has to be above 0 and strictly below now plus the allowed skew: one millisecond under
// that bound passes and the bound itself fails. There is no lower limit on age, as the row with
// time 1 shows. In the last row the bound stops at 18446744073709551615, and the event's time is
// one less, so it is still valid.
TEST(LanMessages, MarkerEventValidity) {
  struct Case {
    MarkerEvent e;
    std::uint64_t now;
    bool ok;
  } cases[] = {
      {{kName, "pin", kNow}, kNow, true},
      {{kName, "unpin", 1}, kNow, true},
      {{kName, "del", kNow + kClockSkewMs - 1}, kNow, true},
      {{kName, "del", kNow + kClockSkewMs}, kNow, false},
      {{kName, "pinned", kNow}, kNow, false},
      {{kName, "pin", 0}, kNow, false},
      {{"notes.txt", "pin", kNow}, kNow, false},
      // The bound saturates instead of wrapping round.
      {{kName, "pin", 18446744073709551614ull}, 18446744073709551615ull - 10, true},
  };
  for (const auto& c : cases) EXPECT_EQ(marker_event_is_valid(c.e, c.now), c.ok) << c.e.kind << " " << c.e.ts;
}

TEST(LanMessages, MarkersFrame) {
  const std::string good = std::string(R"({"name":")") + kName + R"(","kind":"pin","ts":5})";
  // Well-formed JSON with an unknown kind. Such an entry is left out and the others are kept; the
  // frame as a whole does not fail.
  const std::string odd = std::string(R"({"name":")") + kName + R"(","kind":"pinned","ts":5})";
  auto kept = markers_read(bytes("[" + good + "," + odd + "]"), "peer1", kNow);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].kind, "pin");

  // An empty payload is an empty list, not a JSON error. It matches the writer, which turns an
  // empty list into an empty text.
  EXPECT_TRUE(markers_read({}, "peer1", kNow)->empty());

  std::string many = "[";
  // One entry over the limit. Each is only 62 bytes long, so the payload still fits its frame and
  // the count is what refuses it. Here everything is dropped, not just the surplus entry.
  for (int i = 0; i < 4097; ++i) many += (i ? "," : "") + good;
  many += "]";
  EXPECT_EQ(markers_read(bytes(many), "peer1", kNow).error().message(),
            "lan: markers payload from peer1 exceeded 4096 entries; dropped");
  EXPECT_EQ(markers_read(bytes(R"({"name":"x"})"), "peer1", kNow).error().message(),
            "lan: markers payload from peer1 was not valid events JSON; dropped");
  // Spaces alone are not valid JSON, so this text shows that the length is checked before parsing.
  EXPECT_EQ(error_text(markers_read(bytes(std::string(kMarkersFrameMax + 1, ' ')), "peer1", kNow)),
            "oversized markers frame");

  EXPECT_EQ(*markers_serialize({}), "");
  EXPECT_EQ(markers_read(bytes(*markers_serialize({MarkerEvent{kName, "del", 9}})), "p", kNow)->size(), 1u);
  // 8000 entries of 76 bytes, with their commas, come to about 608 KB, over the frame limit. The
  // writer reports the size even though the count is also above 4096.
  EXPECT_EQ(error_text(markers_serialize(std::vector<MarkerEvent>(8000, MarkerEvent{kName, "unpin", kNow}))),
            "markers frame too large");
}

// The two lengths are set apart so that a page whose arrays disagree can be built.
DeletesPage page_of(std::size_t names, std::size_t times) {
  DeletesPage p;
  p.names.assign(names, kName);
  p.ts.assign(times, 1);
  return p;
}

TEST(LanMessages, DeletesPageLimits) {
  // 500 entries is the largest page, and it has to pass both the writer and the reader.
  auto full = deletes_page_serialize(page_of(500, 500));
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(deletes_page_read(bytes(*full)).ok());
  EXPECT_EQ(error_text(deletes_page_serialize(page_of(501, 501))), "deletes page too large");
  EXPECT_EQ(error_text(deletes_page_serialize(page_of(3, 2))), "deletes page is malformed");
  // A long name makes a legal page too large for its frame.
  DeletesPage big;
  // Two names and two times satisfy the count and the pairing, so the 80000 bytes of names are the
  // only reason left to refuse the page.
  big.names.assign(2, std::string(40000, 'x'));
  big.ts.assign(2, 1);
  EXPECT_EQ(error_text(deletes_page_serialize(big)), "deletes frame too large");

  // From here the reader is given the same three faults. It must find them itself, since a peer
  // need not have used this writer.
  EXPECT_EQ(error_text(deletes_page_read(bytes(json::record_encode(page_of(501, 501))))), "oversized deletes page");
  EXPECT_EQ(error_text(deletes_page_read(bytes(json::record_encode(page_of(3, 2))))), "deletes page arrays disagree");
  EXPECT_EQ(error_text(deletes_page_read(bytes(json::record_encode(big)))), "oversized deletes frame");
  auto unrecognized = deletes_page_read(bytes(R"({"names":[]})"));
  // The context says which message was being read, and message() keeps the parser's own cause. The
  // input is 12 characters long, so column 12 is its closing brace, where the missing field is
  // noticed.
  EXPECT_EQ(unrecognized.error().contexts().front(), "peer sent an unrecognized deletes page");
  EXPECT_EQ(unrecognized.error().message(), "missing field `ts` at line 1 column 12");
}

TEST(LanMessages, DeletesAckLimits) {
  DeletesAck ack;
  ack.applied.assign(500, kName);
  auto frame = deletes_ack_serialize(ack);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(deletes_ack_read(bytes(*frame))->applied.size(), 500u);
  // The entry that takes a full ack to 501. Writer and reader each refuse it, with different
  // texts.
  ack.applied.push_back(kName);
  EXPECT_EQ(error_text(deletes_ack_serialize(ack)), "deletes ack too large");
  EXPECT_EQ(error_text(deletes_ack_read(bytes(json::record_encode(ack)))), "oversized deletes ack");
  // An array without elements lacks the required list, so it does not count as an empty ack.
  EXPECT_EQ(deletes_ack_read(bytes("[]")).error().contexts().front(), "peer sent an unrecognized deletes ack");
  // Acks use the same frame limit as pages and report it with the same text.
  EXPECT_EQ(error_text(deletes_ack_read(bytes(std::string(kDeletesFrameMax + 1, ' ')))), "oversized deletes frame");
}

// The webdav text is required in webdav mode and refused in folder mode. It must be valid base64
// of at most 8192 characters: 8196 is the next multiple of 4, so that row fails on length and not
// on form. The time follows the rule for markers, above 0 and below now plus the skew.
TEST(LanMessages, ModeEventChecks) {
  struct Case {
    ModeEvent e;
    bool ok;
  } cases[] = {
      {{"folder", kNow, std::nullopt}, true},
      {{"lan_only", kNow, std::nullopt}, true},
      {{"webdav", kNow, "QUJD"}, true},
      {{"webdav", kNow, ""}, true},  // an empty text is valid base64
      {{"folder", kNow, "QUJD"}, false},
      {{"webdav", kNow, std::nullopt}, false},
      {{"webdav", kNow, "QUJ"}, false},
      {{"webdav", kNow, std::string(8192, 'A')}, true},
      {{"webdav", kNow, std::string(8196, 'A')}, false},
      {{"sftp", kNow, std::nullopt}, false},
      {{"folder", 0, std::nullopt}, false},
      {{"folder", kNow + kClockSkewMs, std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_event_is_valid(c.e, kNow), c.ok) << c.e.mode;

  // The text alone fills the frame limit, so the keys and quotes around it push the frame over.
  ModeEvent huge{"webdav", kNow, std::string(kModeFrameMax, 'A')};
  EXPECT_EQ(error_text(mode_event_serialize(huge)), "mode frame too large");
  const ModeEvent folder{"folder", kNow, std::nullopt};
  EXPECT_EQ(*mode_event_deserialize(bytes(*mode_event_serialize(folder))), folder);
}

TEST(LanMessages, ControlGrantNoticeChecks) {
  // A key of 64 characters is the longest accepted. With 65 the frame is still small enough, so
  // the reader gets as far as the bounds check and names that instead.
  auto frame = control_grant_notice_serialize(ControlGrantNotice{true, 1, std::string(64, 'k')});
  ASSERT_TRUE(frame.ok());
  EXPECT_TRUE(control_grant_notice_read(bytes(*frame)).ok());
  EXPECT_EQ(error_text(control_grant_notice_read(
                bytes(json::record_encode(ControlGrantNotice{true, 1, std::string(65, 'k')})))),
            "peer control grant exceeds sanity bounds");
  // 1100 characters break both the key bound and the frame limit. The frame limit is the one
  // reported, by the writer and by the reader.
  const ControlGrantNotice huge{true, 1, std::string(1100, 'k')};
  EXPECT_EQ(error_text(control_grant_notice_serialize(huge)), "control grant frame too large");
  EXPECT_EQ(error_text(control_grant_notice_read(bytes(json::record_encode(huge)))), "oversized control grant frame");
  // The value 1 is not a boolean and updated_at_ms is missing too. Only the context is compared,
  // so it does not matter which fault the decoder meets first.
  EXPECT_EQ(control_grant_notice_read(bytes(R"({"allowed":1})")).error().contexts().front(),
            "peer sent an unrecognized control grant");
}

}  // namespace
}  // namespace kst::lan
