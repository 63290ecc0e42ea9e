/*
 * Pins down the JSON form of the vault file from both sides: the exact bytes the writer produces,
 * and the texts the reader accepts or refuses. The writer is measured against json.dumps with an
 * indent of 2, run in a child process, so /usr/bin/python3 has to exist. The reader is driven by
 * tables of texts with the expected result and part of the error message. A round trip ties the
 * two together.
 */
#include "core/vault/vault_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace kst::vault {
namespace {

using ::testing::HasSubstr;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Python's own pretty form of the same JSON document (keys kept in file order).
std::string python_redump(const std::string& json) {
  kst::test::TempDir dir;
  // The text goes through a file and not the command line, so its quotes, backslashes and control
  // characters need no escaping for the shell.
  kst::test::write_file(dir / "in.json", json);
  // Python keeps object members in the order read, which lets the comparison check order too.
  // ensure_ascii=False leaves non-ASCII letters as they are, and writing UTF-8 bytes to the buffer
  // keeps the locale out of it and adds no newline at the end.
  std::string cmd =
      "/usr/bin/python3 -c 'import json,sys; "
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "sys.stdout.buffer.write(json.dumps(d,indent=2,ensure_ascii=False).encode(\"utf-8\"))' " +
      (dir / "in.json").string();
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // This text is no JSON, so the comparison in the caller fails and names the cause.
  if (p == nullptr) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  return out;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  // getline also returns a last line that has no newline after it, so a text with 13 newlines and
  // no final one gives 14 lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Gives npos for a line with nothing but spaces; the layouts checked here have none.
std::size_t leading_spaces(const std::string& s) { return s.find_first_not_of(' '); }

Salt counting_salt() {
  Salt s{};
  // Runs 0, 17, 34 up to 15 * 17 = 255, which just fits a byte and gives numbers of one, two and
  // three digits.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 17);
  return s;
}

VaultFileV3 new_vault() {
  VaultFileV3 v;
  v.vault_id = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
  // Lengths as in a real file: 44 characters for a 32-byte public key and 108 for a wrap. The
  // writer and reader treat both as plain text, so the letters need not decode to anything.
  v.trusted_devices.push_back({std::string(43, 'A') + "=", "Desk", std::string(107, 'w') + "="});
  v.rotated_at_ms = 1765771200123;
  return v;
}

// Sets every optional member, so that each one is written and read back.
VaultFileV3 full_vault() {
  VaultFileV3 v = new_vault();
  v.key_epoch = 7;
  // The name mixes escapes with a short form, control characters without one, a slash and
  // non-ASCII letters that must stay unescaped. The spaces after \x01 and \x1f also end those
  // escapes, since a hex escape takes in every hex digit that follows.
  v.trusted_devices.push_back(
      {std::string(43, 'B') + "=", "Qu\"ote\\ tab\t nl\n \x01 \x1f / Ünïcødé 日本", std::string(107, 'x') + "="});
  v.recovery = RecoveryWrap{counting_salt(), 65536, 3, 4, std::string(96, 'r')};
  v.recovery_v2 = RecoveryWrapV2{counting_salt(),
                                 65536,
                                 3,
                                 4,
                                 std::string(96, 's'),
                                 std::string(43, 'p') + "=",
                                 std::string(107, 'k') + "=",
                                 std::string(43, 'm') + "="};
  v.key_history = std::string(56, 'h');
  return v;
}

TEST(VaultFileWriter, NewVaultHasTheFourteenLineLayout) {
  const std::string text = text_of(vault_file_v3_serialize(new_vault()));
  EXPECT_EQ(text, python_redump(text));
  ASSERT_FALSE(text.empty());
  // The file ends at the brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');

  const std::vector<std::string> lines = lines_of(text);
  // An ASSERT, because the loop below uses the line number as an index into `expected`, which has
  // 14 entries.
  ASSERT_EQ(lines.size(), 14u);
  // Each pair is the number of leading spaces and the rest of the line, so a wrong indent and a
  // wrong text are reported separately.
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {0, "{"},
      {2, "\"v\": 3,"},
      {2, "\"vault_id\": \"0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a\","},
      {2, "\"key_epoch\": 0,"},
      {2, "\"trusted_devices\": ["},
      {4, "{"},
      {6, "\"device_pub\": \"" + std::string(43, 'A') + "=\","},
      {6, "\"name\": \"Desk\","},
      {6, "\"wrap\": \"" + std::string(107, 'w') + "=\""},
      {4, "}"},
      {2, "],"},
      {2, "\"recovery\": null,"},
      {2, "\"rotated_at_ms\": 1765771200123"},
      {0, "}"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(leading_spaces(lines[i]), expected[i].first) << "line " << i + 1;
    EXPECT_EQ(lines[i].substr(expected[i].first), expected[i].second) << "line " << i + 1;
  }
}

TEST(VaultFileWriter, EveryMemberAndEscapeMatchesPython) {
  const std::string text = text_of(vault_file_v3_serialize(full_vault()));
  EXPECT_EQ(text, python_redump(text));
  // Escapes exactly as written, not merely as Python would read them.
  EXPECT_THAT(text, HasSubstr(R"("name": "Qu\"ote\\ tab\t nl\n \u0001 \u001f / Ünïcødé 日本")"));
  // Member order: recovery, recovery_v2, key_history, rotated_at_ms.
  const auto at = [&](const char* key) { return text.find(key); };
  // The search includes the closing quote and the colon, without which "recovery would also be
  // found at the start of recovery_v2.
  EXPECT_LT(at("\"recovery\":"), at("\"recovery_v2\":"));
  EXPECT_LT(at("\"recovery_v2\":"), at("\"key_history\":"));
  EXPECT_LT(at("\"key_history\":"), at("\"rotated_at_ms\":"));
  // A salt inside recovery_v2 is an array at depth 3 closed at depth 2.
  EXPECT_THAT(text, HasSubstr("\"salt\": [\n      0,\n      17,"));
  // The last element has no comma after it; the comma follows the closing bracket because m_cost
  // comes next.
  EXPECT_THAT(text, HasSubstr("      255\n    ],"));
}

TEST(VaultFileWriter, AbsentMembersAndEmptyRoster) {
  VaultFileV3 v;
  v.vault_id = "id";
  const std::string text = text_of(vault_file_v3_serialize(v));
  // Absent members are not all treated alike: `recovery` is written as null, while recovery_v2,
  // key_history and rotated_at_ms are left out. An empty roster stays on one line as [].
  EXPECT_EQ(text,
            "{\n  \"v\": 3,\n  \"vault_id\": \"id\",\n  \"key_epoch\": 0,\n  \"trusted_devices\": [],\n"
            "  \"recovery\": null\n}");
  EXPECT_EQ(text, python_redump(text));
}

TEST(VaultFileWriter, VersionTwoMatchesPython) {
  VaultFile v;
  v.vault_id = "legacy";
  v.salt = counting_salt();
  v.m_cost = 19456;
  v.t_cost = 2;
  v.parallelism = 1;
  // Counts down from 255, so that the check value cannot be mistaken for the salt.
  for (std::size_t i = 0; i < v.check_value.size(); ++i) v.check_value[i] = static_cast<std::uint8_t>(255 - i);
  const std::string text = text_of(vault_file_v2_serialize(v));
  EXPECT_EQ(text, python_redump(text));
  // One opening brace, two lines for version and id, 16 salt bytes with two bracket lines, three
  // costs, 32 check bytes with two bracket lines, and the closing brace: 59 lines.
  EXPECT_EQ(lines_of(text).size(), 1u + 2 + 18 + 3 + 34 + 1);
  auto back = vault_file_v2_parse(to_bytes(text));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, v);
}

TEST(VaultFileReader, RoundTripIsByteStable) {
  for (const VaultFileV3& v : {new_vault(), full_vault()}) {
    const Bytes first = vault_file_v3_serialize(v);
    auto back = vault_file_v3_parse(first);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, v);
    // Equal values are not enough: reading a file and writing it again unchanged must give the
    // same bytes.
    EXPECT_EQ(vault_file_v3_serialize(*back), first);
  }
}

struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  // Left empty where only the refusal matters and not its wording.
  const char* error = "";  // a part of the failure text
};

const std::string kDev = R"({"device_pub":"p","name":"n","wrap":"w"})";
const std::string kSalt16 = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";

TEST(VaultFileReader, V3DecodeTable) {
  // Objects may hold their members in any order and may hold unknown ones, but a known member
  // given twice is refused. Arrays go by position: five values are enough, the missing rest counts
  // as absent, and a ninth is one too many. When several members are missing, the first in file
  // order is named. 4294967296 is one more than a u32 can hold. Two entries with the same
  // device_pub still decode, so a decoded roster may contain duplicates.
  const std::vector<ReadCase> cases = {
      {"minimal object", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[]})", true},
      {"trailing newline and spaces", "{\"v\":3,\"vault_id\":\"x\",\"key_epoch\":0,\"trusted_devices\":[]}\n  ", true},
      {"unknown member skipped",
       R"({"later":{"a":[1,{"b":null}]},"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[]})", true},
      {"null optionals",
       R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"recovery":null,)"
       R"("recovery_v2":null,"key_history":null,"rotated_at_ms":null})",
       true},
      {"array of five", "[3,\"x\",0,[" + kDev + "],null]", true},
      {"array of four", R"([3,"x",0,[]])", false, "invalid length 4, expected struct VaultFileV3 with 8 elements"},
      {"array of nine", R"([3,"x",0,[],null,null,null,null,1])", false, "trailing characters"},
      {"missing key_epoch", R"({"v":3,"vault_id":"x","trusted_devices":[]})", false, "missing field `key_epoch`"},
      {"missing key_epoch and roster", R"({"v":3,"vault_id":"x"})", false, "missing field `key_epoch`"},
      {"V is not v", R"({"V":3,"vault_id":"x","key_epoch":0,"trusted_devices":[]})", false, "missing field `v`"},
      {"v twice", R"({"v":3,"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[]})", false, "duplicate field `v`"},
      {"vault_id twice", R"({"v":3,"vault_id":"x","vault_id":"x","key_epoch":0,"trusted_devices":[]})", false,
       "duplicate field `vault_id`"},
      {"epoch 2^32", R"({"v":3,"vault_id":"x","key_epoch":4294967296,"trusted_devices":[]})", false, "u32"},
      {"negative epoch", R"({"v":3,"vault_id":"x","key_epoch":-1,"trusted_devices":[]})", false, "u32"},
      {"epoch 3.0", R"({"v":3,"vault_id":"x","key_epoch":3.0,"trusted_devices":[]})", false, "floating point"},
      {"roster null", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":null})", false, "a sequence"},
      {"roster object", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":{}})", false, "a sequence"},
      {"device without wrap",
       R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[{"device_pub":"p","name":"n"}]})", false,
       "missing field `wrap`"},
      {"device as short array", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[["p","n"]]})", false,
       "struct TrustedDevice with 3 elements"},
      {"device as number", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[1]})", false,
       "struct TrustedDevice"},
      {"duplicate device_pub entries decode",
       "{\"v\":3,\"vault_id\":\"x\",\"key_epoch\":0,\"trusted_devices\":[" + kDev + "," + kDev + "]}", true},
      {"legacy salt of 15",
       R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"recovery":{"salt":[)"
       R"(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14],"m_cost":1,"t_cost":1,"parallelism":1,"wrap":"w"}})",
       false, "invalid length 15, expected an array of length 16"},
      {"legacy salt of 17",
       R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"recovery":{"salt":[)"
       R"(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"m_cost":1,"t_cost":1,"parallelism":1,"wrap":"w"}})",
       false},
      {"salt element 256",
       R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"recovery":{"salt":[)"
       R"(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256],"m_cost":1,"t_cost":1,"parallelism":1,"wrap":"w"}})",
       false, "u8"},
      {"salt as base64",
       R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"recovery":{"salt":)"
       R"("AAECAwQFBgcICQoLDA0ODw==","m_cost":1,"t_cost":1,"parallelism":1,"wrap":"w"}})",
       false},
      {"good legacy recovery",
       "{\"v\":3,\"vault_id\":\"x\",\"key_epoch\":0,\"trusted_devices\":[],\"recovery\":{\"salt\":" + kSalt16 +
           ",\"m_cost\":1,\"t_cost\":1,\"parallelism\":1,\"wrap\":\"w\"}}",
       true},
      {"recovery_v2 missing pub_mac",
       "{\"v\":3,\"vault_id\":\"x\",\"key_epoch\":0,\"trusted_devices\":[],"
       "\"recovery_v2\":{\"salt\":" +
           kSalt16 +
           ",\"m_cost\":1,\"t_cost\":1,\"parallelism\":1,\"secret_wrap\":\"s\","
           "\"recovery_pub\":\"p\",\"key_wrap\":\"k\"}}",
       false, "missing field `pub_mac`"},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":3,\"vault_id\":\"x\",\"key_epoch\":0,\"trusted_devices\":[]}", false},
      {"comma after", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[]},)", false, "trailing characters"},
      {"second object", R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[]}{})", false, "trailing characters"},
      {"raw control in string", "{\"v\":3,\"vault_id\":\"a\x01\",\"key_epoch\":0,\"trusted_devices\":[]}", false},
      {"bad escape", R"({"v":3,"vault_id":"\q","key_epoch":0,"trusted_devices":[]})", false},
      {"leading zero", R"({"v":03,"vault_id":"x","key_epoch":0,"trusted_devices":[]})", false},
      {"not a record", "\"vault\"", false, "struct VaultFileV3"},
      {"invalid UTF-8", "{\"v\":3,\"vault_id\":\"\xC3\x28\",\"key_epoch\":0,\"trusted_devices\":[]}", false},
  };
  for (const ReadCase& c : cases) {
    auto r = vault_file_v3_parse(to_bytes(c.text));
    // Goes on after a mismatch, so one run shows every row that fails; the name tells which.
    EXPECT_EQ(r.ok(), c.ok) << c.name << (r.ok() ? "" : ": " + r.error().message());
    if (!r.ok() && *c.error != '\0') {
      EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(VaultFileReader, DecodedOptionalsAreRewrittenCanonically) {
  // A null counts as absent and an unknown member is dropped, so writing the vault again does not
  // give back the text that was read.
  auto r = vault_file_v3_parse(
      to_bytes(R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"rotated_at_ms":null,"extra":1})"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_FALSE(r->recovery);
  EXPECT_FALSE(r->rotated_at_ms);
  const std::string again = text_of(vault_file_v3_serialize(*r));
  EXPECT_THAT(again, HasSubstr("\"recovery\": null"));
  EXPECT_THAT(again, ::testing::Not(HasSubstr("rotated_at_ms")));
  EXPECT_THAT(again, ::testing::Not(HasSubstr("extra")));
}

TEST(VaultFileReader, SkippedMembersNestWithoutLimit) {
  // 300 arrays inside one another, all closed again, as the value of an unknown member. Skipping
  // it must not run into a depth limit.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  auto skipped =
      vault_file_v3_parse(to_bytes(R"({"v":3,"vault_id":"x","key_epoch":0,"trusted_devices":[],"x":)" + deep + "}"));
  EXPECT_TRUE(skipped.ok()) << skipped.error().to_string();
}

TEST(VaultFileReader, VersionProbe) {
  // The probe reports the number it finds and does not judge it, so 4 comes back as 4. It must be
  // a plain integer, given once: 3.0, "3" and a repeated member all fail. An array passes only
  // with a single value, which is why [7] works and a vault in array form does not.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {R"({"v":3})", 3},
      {R"({"v":4,"anything":[1,2]})", 4},
      {R"({"x":{"y":1},"v":2})", 2},
      {"[7]", 7},
      {R"([3,"x",0,[],null])", std::nullopt},  // more than one value
      {R"({"v":3.0})", std::nullopt},
      {R"({"v":"3"})", std::nullopt},
      {R"({"v":3,"v":3})", std::nullopt},
      {R"({"v":3,"x":[1,}})", std::nullopt},  // skipped members must still be well formed
      {"[]", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto v = vault_version_parse(to_bytes(text));
    EXPECT_EQ(v.ok(), want.has_value()) << text;
    // Compares values only when there are two of them; a wrong success or failure has already been
    // reported by the line above.
    if (v.ok() && want) {
      EXPECT_EQ(*v, *want) << text;
    }
  }
  // An array form is no vault.json, but handed straight to the decoder it reads.
  EXPECT_TRUE(vault_file_v3_parse(to_bytes(R"([3,"x",0,[],null,null,null,null])")).ok());
}

}  // namespace
}  // namespace kst::vault
