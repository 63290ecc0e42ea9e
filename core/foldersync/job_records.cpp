/*
 * Maps job settings, jobs and run results to JSON records, and turns a job's trigger word into a
 * period in seconds. The kst_enum and kst_record overloads name the words and keys of the JSON
 * form, so a change to one of those strings changes the format of stored text. Their pointer
 * parameter is never read; its type alone selects the overload.
 */
#include "core/foldersync/job_records.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::foldersync {

std::optional<std::uint64_t> job_trigger_period_s(const JobSpec& spec) {
  struct Period {
    std::string_view trigger;
    std::uint64_t seconds;
  };
  static constexpr Period kPeriods[] = {{"every_5_minutes", 300},
                                        {"every_15_minutes", 900},
                                        {"every_30_minutes", 1800},
                                        {"hourly", 3600},
                                        {"daily", 86400}};
  // The match is exact and case-sensitive, and the fixed words ignore custom_minutes.
  for (const Period& p : kPeriods)
    if (spec.trigger == p.trigger) return p.seconds;
  if (spec.trigger == "custom_minutes") {
    const std::uint64_t minutes = spec.custom_minutes == 0 ? 1 : spec.custom_minutes;
    // The limit is 307,445,734,561,825,860 minutes; one more would overflow when multiplied by 60.
    // Ordinary values pass straight through: 0 becomes 1 and gives 60 s, 7 gives 420 s.
    constexpr std::uint64_t kMaxMinutes = UINT64_MAX / 60;  // a huge period saturates instead of wrapping
    return minutes > kMaxMinutes ? UINT64_MAX : minutes * 60;
  }
  return std::nullopt;
}

Result<JobSpec> job_spec_deserialize(std::string_view text) { return json::record_decode<JobSpec>(text); }

Result<std::string> job_spec_serialize(const JobSpec& spec) { return json::record_encode_checked(spec); }

}  // namespace kst::foldersync

namespace kst::foldersync {

// The words stand in the order of the enumerators and no value is named beside them, so keep both
// lists in step when adding or moving one.
json::EnumSpec kst_enum(const SyncMode*) { return json::enumeration("SyncMode", "copy", "mirror", "move", "two_way"); }

json::EnumSpec kst_enum(const ConflictBehavior*) {
  return json::enumeration("ConflictBehavior", "source_wins", "destination_wins", "newest_wins", "keep_both",
                           "ask_user");
}

json::RecordSpec kst_record(const JobConfig*) {
  using namespace kst::json;
  using C = JobConfig;
  // archive_folder may be left out of an object but must stand (maybe as null) in an array.
  return record("JobConfig", field("name", &C::name), field("enabled", &C::enabled), field("source", &C::source),
                field("destination", &C::destination), field("mode", &C::mode), field("exclude", &C::exclude),
                field("stable_seconds", &C::stable_seconds), field("allow_deletes", &C::allow_deletes),
                field("archive_folder", &C::archive_folder), field("conflicts", &C::conflicts, kDefaulted));
}

json::RecordSpec kst_record(const JobSpec*) {
  using namespace kst::json;
  // The settings nest under "config" instead of being merged with the trigger keys. custom_minutes
  // starts at 0 in JobSpec, which job_trigger_period_s counts as one minute.
  return record("JobSpec", field("config", &JobSpec::config), field("trigger", &JobSpec::trigger),
                field("custom_minutes", &JobSpec::custom_minutes, kDefaulted));
}

json::RecordSpec kst_record(const JobRun*) {
  using namespace kst::json;
  return record("JobRun", field("job", &JobRun::job), field("started_ms", &JobRun::started_ms),
                field("applied", &JobRun::applied), field("skipped", &JobRun::skipped),
                field("renamed", &JobRun::renamed), field("resumed_bytes", &JobRun::resumed_bytes),
                field("error", &JobRun::error));
}

}  // namespace kst::foldersync
