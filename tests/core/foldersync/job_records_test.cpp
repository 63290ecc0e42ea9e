/*
 * Pins the JSON form of JobConfig, JobSpec and JobRun, and the period in seconds that a trigger
 * stands for. Many inputs are made by splicing one deviation into a complete object or positional
 * array, and the expected error texts are spelled out, so a changed wording shows up here.
 * Decoding is exercised by two routes, straight from text and from an already parsed value,
 * because the two report surplus array elements differently. Where keys are left out, the tests
 * also check which defaults filled the gaps.
 */
#include "core/foldersync/job_records.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::foldersync {
namespace {

using test::decode_value_text;
using test::kDecodes;

// A JobConfig object with every required key; `extra` is spliced in before the closing brace.
std::string config_object(std::string_view extra = "", std::string_view mode = R"("copy")") {
  // Both arguments go in as raw JSON, so mode must bring its own quotes and a non-empty extra must
  // start with a comma. That lets a case pass an object or a wrongly typed value as the mode.
  return R"({"name":"n","enabled":true,"source":"/a","destination":"/b","mode":)" + std::string(mode) +
         R"(,"exclude":[],"stable_seconds":10,"allow_deletes":false)" + std::string(extra) + "}";
}
// Holds the first eight values in key order and leaves the bracket open, so a case can append the
// rest: archive_folder is ninth, conflicts tenth.
constexpr std::string_view kConfigArray8 = R"(["n",true,"/a","/b","copy",[],10,false)";

TEST(JobRecords, SpecRoundTripsWithEveryKey) {
  JobSpec s;
  s.config.name = "Photos";
  s.config.enabled = true;
  s.config.source = "/home/u/Photos";
  s.config.destination = "/mnt/backup/Photos";
  s.config.mode = SyncMode::kTwoWay;
  s.config.exclude = {".DS_Store", "~*"};
  s.config.stable_seconds = 10;
  s.config.archive_folder = ".sync_archive";
  s.config.conflicts = ConflictBehavior::kNewestWins;
  s.trigger = "hourly";
  auto text = job_spec_serialize(s);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The whole text is compared, so key order and the absence of spaces are part of the format.
  // allow_deletes and custom_minutes were not set above and still appear, with their defaults.
  EXPECT_EQ(*text,
            R"({"config":{"name":"Photos","enabled":true,"source":"/home/u/Photos","destination":"/mnt/backup/Photos",)"
            R"("mode":"two_way","exclude":[".DS_Store","~*"],"stable_seconds":10,"allow_deletes":false,)"
            R"("archive_folder":".sync_archive","conflicts":"newest_wins"},"trigger":"hourly","custom_minutes":0})");
  auto back = job_spec_deserialize(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(JobRecords, MissingKeysTakeTheirDefaultsAndAreWrittenBack) {
  auto s = job_spec_deserialize(R"({"config":)" + config_object() + R"(,"trigger":"custom_minutes"})");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->custom_minutes, 0u);
  EXPECT_EQ(s->config.conflicts, ConflictBehavior::kKeepBoth);
  EXPECT_FALSE(s->config.archive_folder);
  // Zero minutes is raised to one, giving 60 seconds, so a custom trigger without a number cannot
  // yield a period of zero.
  EXPECT_EQ(job_trigger_period_s(*s), 60u);
  auto text = job_spec_serialize(*s);
  ASSERT_TRUE(text.ok());
  // An absent archive folder is written as null rather than left out, so text that came in with
  // gaps goes out with every key.
  EXPECT_NE(
      text->find(R"("archive_folder":null,"conflicts":"keep_both"},"trigger":"custom_minutes","custom_minutes":0})"),
      std::string::npos)
      << *text;
}

TEST(JobRecords, ConfigEdgeCases) {
  // A key with a default may be absent but not null, as conflicts shows. Variant names are
  // case-sensitive. When both name and mode are missing, the error names name, the earlier key. In
  // array form archive_folder must be present, if only as null: eight values are too few although
  // the object form may omit that key, while nine are enough.
  const test::DecodeCase cases[] = {
      {config_object(R"(,"conflicts":"ask_user")"), kDecodes},
      {config_object(R"(,"conflicts":null)"), "expected value"},
      {config_object("", R"("Mirror")"),
       "unknown variant `Mirror`, expected one of `copy`, `mirror`, `move`, `two_way`"},
      {config_object("", R"({"mirror":1})"), "invalid type: integer `1`, expected unit"},
      {R"({"name":"n","enabled":true,"source":"/a","destination":"/b","mode":"copy","exclude":[],)"
       R"("allow_deletes":false})",
       "missing field `stable_seconds`"},
      {R"({"enabled":true,"source":"/a","destination":"/b","exclude":[],"stable_seconds":1,"allow_deletes":false})",
       "missing field `name`"},
      {R"({"name":"n","enabled":true,"source":"/a","destination":"/b","mode":"copy","exclude":[],)"
       R"("stable_seconds":-1,"allow_deletes":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"name":"n","enabled":true,"source":"/a","destination":"/b","mode":"copy","exclude":[],)"
       R"("stable_seconds":1.5,"allow_deletes":false})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"n","enabled":true,"source":5,"destination":"/b","mode":"copy","exclude":[],)"
       R"("stable_seconds":1,"allow_deletes":false})",
       "invalid type: integer `5`, expected path string"},
      {std::string(kConfigArray8) + ",null]", kDecodes},
      {std::string(kConfigArray8) + ",null,\"move\"]",
       "unknown variant `move`, expected one of `source_wins`, "
       "`destination_wins`, `newest_wins`, `keep_both`, `ask_user`"},
      {std::string(kConfigArray8) + "]", "invalid length 8, expected struct JobConfig with 10 elements"},
      {std::string(kConfigArray8) + ",null,\"keep_both\",1]", "trailing characters"},
  };
  test::expect_decode_texts<JobConfig>(cases);

  // The ninth value is the null archive folder; the missing tenth falls back to keep_both.
  auto nine = json::record_decode<JobConfig>(std::string(kConfigArray8) + ",null]");
  ASSERT_TRUE(nine.ok());
  EXPECT_EQ(nine->conflicts, ConflictBehavior::kKeepBoth);
  // A variant may also be written as an object with one key, provided its value is null; the case
  // above with 1 in that place is refused.
  auto mirror = json::record_decode<JobConfig>(config_object("", R"({"mirror":null})"));
  ASSERT_TRUE(mirror.ok()) << mirror.error().message();
  EXPECT_EQ(mirror->mode, SyncMode::kMirror);
}

TEST(JobRecords, ArgumentFormEdgeCases) {
  // The pages' `spec` argument is read from a parsed value.
  const test::DecodeCase cases[] = {
      {R"({"config":"x","trigger":"manual"})", "invalid type: string \"x\", expected struct JobConfig"},
      {R"({"config":)" + config_object() + R"(,"trigger":"weekly"})", kDecodes},
      {R"({"config":)" + config_object() + R"(,"trigger":"manual","custom_minutes":null})",
       "invalid type: null, expected u64"},
      {R"({"config":)" + config_object() + "}", "missing field `trigger`"},
      {"[" + config_object() + "]", "invalid length 1, expected struct JobSpec with 3 elements"},
      {"[" + config_object() + R"(,"daily",5,6])", "invalid length 4, expected fewer elements in array"},
  };
  // The trigger is kept as free text, so weekly decodes here even though no period belongs to it.
  // custom_minutes may be absent but not null, and the array form accepts at most three elements.
  for (const test::DecodeCase& c : cases) EXPECT_EQ(decode_value_text<JobSpec>(c.json), c.want) << c.json;
  // The same eleven values read from text end in "trailing characters". A parsed value has a known
  // length, so here the error can state it.
  EXPECT_EQ(decode_value_text<JobConfig>(std::string(kConfigArray8) + R"(,null,"keep_both",1])"),
            "invalid length 11, expected fewer elements in array");
}

TEST(JobRecords, TriggerPeriods) {
  struct Case {
    std::string_view trigger;
    std::uint64_t custom_minutes;
    std::optional<std::uint64_t> period_s;
  };
  // Names without a timer, including the unknown weekly, give no period at all, which is different
  // from a period of zero. Custom minutes are multiplied by 60, so 10 gives 600. The largest count
  // would overflow in that step and has to stay at UINT64_MAX instead of wrapping round to a short
  // period.
  const Case cases[] = {
      {"manual", 0, std::nullopt},
      {"on_change", 0, std::nullopt},
      {"weekly", 0, std::nullopt},
      {"every_5_minutes", 0, 300},
      {"every_15_minutes", 0, 900},
      {"every_30_minutes", 0, 1800},
      {"hourly", 0, 3600},
      {"daily", 0, 86400},
      {"custom_minutes", 0, 60},
      {"custom_minutes", 10, 600},
      {"custom_minutes", UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases) {
    JobSpec s;
    s.trigger = c.trigger;
    s.custom_minutes = c.custom_minutes;
    EXPECT_EQ(job_trigger_period_s(s), c.period_s) << c.trigger << " " << c.custom_minutes;
  }
}

TEST(JobRecords, PathThatIsNotUtf8IsNotWritten) {
  JobSpec s;
  // The byte 0xff cannot occur in UTF-8, yet a POSIX path may contain it. Serializing has to fail
  // rather than substitute a character, because the text would then name a different folder.
  s.config.source = std::string("/a\xff");
  auto text = job_spec_serialize(s);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

TEST(JobRecords, RunIsWrittenWithAnEmptyErrorOnSuccess) {
  // The error key stays present as an empty string on success, so a reader finds the same seven
  // keys whatever the outcome.
  EXPECT_EQ(json::record_encode(JobRun{"Photos", 1765800000000, 12, 1, 2, 4096, ""}),
            R"({"job":"Photos","started_ms":1765800000000,"applied":12,"skipped":1,"renamed":2,)"
            R"("resumed_bytes":4096,"error":""})");
}

}  // namespace
}  // namespace kst::foldersync
