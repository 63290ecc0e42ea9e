#pragma once
// Folder-sync jobs: the settings of a job (JobConfig), the job with its trigger (JobSpec, the unit
// the jobs database stores and the pages list and send) and the outcome of one run (JobRun, written
// only). The records carry values; what they mean during a run is the job engine's and the
// scheduler's business, and validation (names, folders, a safe archive path) happens before a job
// is stored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/path.hpp"

namespace kst::foldersync {

enum class SyncMode { kCopy, kMirror, kMove, kTwoWay };
json::EnumSpec kst_enum(const SyncMode*);

enum class ConflictBehavior { kSourceWins, kDestinationWins, kNewestWins, kKeepBoth, kAskUser };
json::EnumSpec kst_enum(const ConflictBehavior*);

struct JobConfig {
  std::string name;  // keys the job in jobs.db and in the run and delete commands
  bool enabled = false;
  std::filesystem::path source;
  std::filesystem::path destination;
  SyncMode mode = SyncMode::kCopy;
  std::vector<std::string> exclude;  // name patterns such as "*.tmp" and "~*"
  std::uint64_t stable_seconds = 0;
  bool allow_deletes = false;
  std::optional<std::string> archive_folder;  // relative path receiving removed files
  ConflictBehavior conflicts = ConflictBehavior::kKeepBoth;

  friend bool operator==(const JobConfig&, const JobConfig&) = default;
};

json::RecordSpec kst_record(const JobConfig*);

struct JobSpec {
  JobConfig config;
  std::string trigger;  // "manual", "on_change", "every_5_minutes" ... "daily", "custom_minutes", or any text
  std::uint64_t custom_minutes = 0;  // the period for "custom_minutes"; the scheduler counts 0 as 1

  friend bool operator==(const JobSpec&, const JobSpec&) = default;
};

json::RecordSpec kst_record(const JobSpec*);

struct JobRun {
  std::string job;
  std::uint64_t started_ms = 0;
  std::uint64_t applied = 0;  // planned actions carried out
  std::uint64_t skipped = 0;  // planned actions left undone
  std::uint64_t renamed = 0;
  std::uint64_t resumed_bytes = 0;
  std::string error;  // empty when the run succeeded

  friend bool operator==(const JobRun&, const JobRun&) = default;
};

json::RecordSpec kst_record(const JobRun*);

// The period in seconds of a job started by the clock: the fixed trigger words, and "custom_minutes"
// as custom_minutes x 60 s (0 counts as 1 minute). None for "manual", for "on_change" (started by the
// rescan) and for any other text: such a job never starts by itself.
std::optional<std::uint64_t> job_trigger_period_s(const JobSpec& spec);

// A stored job spec (the `spec` column of jobs.db).
Result<JobSpec> job_spec_deserialize(std::string_view text);
// Compact JSON with every key; fails with "path contains invalid UTF-8 characters" when a folder's
// path is not valid UTF-8, so no altered path is ever stored.
Result<std::string> job_spec_serialize(const JobSpec& spec);

}  // namespace kst::foldersync
