#pragma once
// jobs.db: the saved folder-sync jobs (each a JobSpec as compact JSON), the per-file state each
// job's last successful run left behind, and the history of runs. Free functions over one SQLite
// connection; the schema is created and brought up to date on every open.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/job_records.hpp"
#include "core/sqlite/connection.hpp"

namespace kst::desktop::foldersync {

using JobSpec = ::kst::foldersync::JobSpec;
using RunRow = ::kst::foldersync::JobRun;
using StateMap = ::kst::foldersync::StateMap;

// data folder / jobs.db; none without a data folder.
std::optional<std::filesystem::path> jobs_db_path(const std::optional<std::filesystem::path>& data_dir);

// Creates the parent folders (ignoring failures), opens read-write with create and a 5 s busy
// timeout, runs the schema and adds the columns later versions introduced.
Result<sqlite::Connection> open_jobs_db(const std::filesystem::path& path);
Status jobs_db_ensure_column(sqlite::Connection& db, std::string_view table, std::string_view column,
                             std::string_view declaration);
// The commands' form: "no data dir" without a data folder, else the open failure's display text.
Result<sqlite::Connection> jobs_db_open_default(const std::optional<std::filesystem::path>& data_dir);

Status jobs_upsert_spec(sqlite::Connection& db, const JobSpec& spec);
// In name order; one row that does not parse fails the whole list.
Result<std::vector<JobSpec>> jobs_load_specs(sqlite::Connection& db);
// The job's row and its state rows; its runs stay.
Status jobs_delete(sqlite::Connection& db, std::string_view name);

Result<StateMap> jobs_state_load(sqlite::Connection& db, std::string_view job);
// Replaces the job's whole state in one transaction: on any failure nothing changes.
Status jobs_state_replace(sqlite::Connection& db, std::string_view job, const StateMap& state);

Status job_run_insert(sqlite::Connection& db, const RunRow& run);
// Newest first.
Result<std::vector<RunRow>> job_runs_recent(sqlite::Connection& db, std::int64_t limit);

}  // namespace kst::desktop::foldersync
