/*
 * Keeps jobs, per-file state and run history in three SQLite tables. Opening runs the schema and
 * then adds absent columns, so the other functions can name every column without checking. Reads
 * step a statement until no row is left, and signed integers from the file pass through jobs_count
 * on their way into unsigned fields. State rows belong to a job by name alone, with no foreign
 * key, so deleting a job has to clear both tables itself.
 */
#include "desktop/foldersync/jobs_db.hpp"

#include <cstring>

namespace kst::desktop::foldersync {

namespace {

// IF NOT EXISTS lets this run on every open, but it leaves an existing table exactly as it is; a
// column added here also needs a jobs_db_ensure_column call in open_jobs_db. The (job, rel) key
// allows one state row per path and job.
constexpr std::string_view kJobsSchema = R"(CREATE TABLE IF NOT EXISTS jobs (
                name TEXT PRIMARY KEY, spec TEXT NOT NULL);
             CREATE TABLE IF NOT EXISTS state (
                job TEXT NOT NULL, rel TEXT NOT NULL,
                size INTEGER NOT NULL, mtime_ms INTEGER NOT NULL,
                hash BLOB,
                PRIMARY KEY (job, rel));
             CREATE TABLE IF NOT EXISTS runs (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                job TEXT NOT NULL, started_ms INTEGER NOT NULL,
                applied INTEGER NOT NULL, skipped INTEGER NOT NULL,
                renamed INTEGER NOT NULL DEFAULT 0,
                resumed_bytes INTEGER NOT NULL DEFAULT 0,
                error TEXT NOT NULL DEFAULT '');)";

// The name is the key, so saving under an existing name replaces that job's spec; ?2 is bound once
// and used in both places.
constexpr std::string_view kUpsertJob = R"(INSERT INTO jobs (name, spec) VALUES (?1, ?2)
             ON CONFLICT(name) DO UPDATE SET spec = ?2)";
constexpr std::string_view kInsertRun = R"(INSERT INTO runs (job, started_ms, applied, skipped, renamed,
                               resumed_bytes, error)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))";
// Ordered by id, which follows insertion, so a clock that was set back does not reorder the
// history.
constexpr std::string_view kRecentRuns = R"(SELECT job, started_ms, applied, skipped, renamed, resumed_bytes,
                    error FROM runs
             ORDER BY id DESC LIMIT ?1)";

// Clamps a stored negative to zero: -1 becomes 0 and 50 stays 50.
std::uint64_t jobs_count(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

}  // namespace

std::optional<std::filesystem::path> jobs_db_path(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  return *data_dir / "jobs.db";
}

// Looks the column up in the table's own description and alters the table only when it is absent,
// so repeated opens change nothing.
Status jobs_db_ensure_column(sqlite::Connection& db, std::string_view table, std::string_view column,
                             std::string_view declaration) {
  // Table, column and declaration are the program's own constants; pragmas take no parameters.
  KST_TRY(sqlite::Statement info, db.prepare("PRAGMA table_info(" + std::string(table) + ")"));
  for (;;) {
    KST_TRY(const bool row, info.step());
    if (!row) break;
    // Field 1 of a table_info row is the column's name.
    auto name = info.column_text(1);
    if (name.ok() && *name == column) return ok_status();
  }
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(declaration));
}

Result<sqlite::Connection> open_jobs_db(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw; if the folder is really missing, the open below
  // reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  KST_TRY(sqlite::Connection db, sqlite::Connection::open(path));
  KST_TRY_STATUS(db.exec(kJobsSchema));
  KST_TRY_STATUS(jobs_db_ensure_column(db, "state", "hash", "BLOB"));
  // SQLite refuses to add a NOT NULL column without a non-null default, and the default is also
  // what existing rows then show.
  KST_TRY_STATUS(jobs_db_ensure_column(db, "runs", "renamed", "INTEGER NOT NULL DEFAULT 0"));
  KST_TRY_STATUS(jobs_db_ensure_column(db, "runs", "resumed_bytes", "INTEGER NOT NULL DEFAULT 0"));
  return db;
}

Result<sqlite::Connection> jobs_db_open_default(const std::optional<std::filesystem::path>& data_dir) {
  const auto path = jobs_db_path(data_dir);
  if (!path) return Error("no data dir");
  auto db = open_jobs_db(*path);
  // Rebuilding the error from its display text puts that whole text into message(), which is what
  // the command functions show.
  if (!db) return Error(db.error().to_string());
  return db;
}

Status jobs_upsert_spec(sqlite::Connection& db, const JobSpec& spec) {
  // Serialized before the statement is prepared, so a spec that cannot become text leaves the
  // table untouched.
  KST_TRY(const std::string text, ::kst::foldersync::job_spec_serialize(spec));
  KST_TRY(sqlite::Statement st, db.prepare(kUpsertJob));
  KST_TRY_STATUS(st.bind_all(spec.config.name, text));
  KST_TRY(const std::int64_t changed, st.run());
  (void)changed;
  return ok_status();
}

Result<std::vector<JobSpec>> jobs_load_specs(sqlite::Connection& db) {
  KST_TRY(sqlite::Statement st, db.prepare("SELECT spec FROM jobs ORDER BY name"));
  std::vector<JobSpec> out;
  for (;;) {
    KST_TRY(const bool row, st.step());
    if (!row) return out;
    KST_TRY(const std::string text, st.column_text(0));
    KST_TRY(JobSpec spec, ::kst::foldersync::job_spec_deserialize(text));
    out.push_back(std::move(spec));
  }
}

Status jobs_delete(sqlite::Connection& db, std::string_view name) {
  {
    KST_TRY(sqlite::Statement st, db.prepare("DELETE FROM jobs WHERE name = ?1"));
    KST_TRY_STATUS(st.bind(1, name));
    KST_TRY(const std::int64_t n, st.run());
    (void)n;
  }
  // The state goes with the job; otherwise a new job saved under the same name would be planned
  // against the old job's files.
  KST_TRY(sqlite::Statement st, db.prepare("DELETE FROM state WHERE job = ?1"));
  KST_TRY_STATUS(st.bind(1, name));
  KST_TRY(const std::int64_t n, st.run());
  (void)n;
  return ok_status();
}

Result<StateMap> jobs_state_load(sqlite::Connection& db, std::string_view job) {
  KST_TRY(sqlite::Statement st, db.prepare("SELECT rel, size, mtime_ms, hash FROM state WHERE job = ?1"));
  KST_TRY_STATUS(st.bind(1, job));
  StateMap out;
  for (;;) {
    KST_TRY(const bool row, st.step());
    if (!row) return out;
    KST_TRY(std::string rel, st.column_text(0));
    KST_TRY(const std::int64_t size, st.column_int(1));
    KST_TRY(const std::int64_t mtime, st.column_int(2));
    ::kst::foldersync::StateEntry e{jobs_count(size), jobs_count(mtime), std::nullopt};
    if (st.column_type(3) == sqlite::ColumnType::kBlob) {
      KST_TRY(const Bytes blob, st.column_blob(3));
      // Only a 32-byte blob fits the digest. Any other length, say 20, leaves the hash empty, just
      // as NULL does, instead of failing the load.
      if (blob.size() == 32) {
        ::kst::foldersync::Digest d{};
        std::memcpy(d.data(), blob.data(), d.size());
        e.hash = d;
      }
    }
    out.insert_or_assign(std::move(rel), e);
  }
}

Status jobs_state_replace(sqlite::Connection& db, std::string_view job, const StateMap& state) {
  // commit() is the last step, so each early return below leaves the deletion and the inserts
  // uncommitted.
  KST_TRY(sqlite::Transaction tx, sqlite::Transaction::begin(db));
  {
    // Clearing first drops paths that are absent from the new state and keeps the inserts from
    // colliding with the (job, rel) key.
    KST_TRY(sqlite::Statement del, db.prepare("DELETE FROM state WHERE job = ?1"));
    KST_TRY_STATUS(del.bind(1, job));
    KST_TRY(const std::int64_t n, del.run());
    (void)n;
  }
  KST_TRY(sqlite::Statement ins,
          db.prepare("INSERT INTO state (job, rel, size, mtime_ms, hash) VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (const auto& [rel, e] : state) {
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset.
    ins.reset();
    KST_TRY_STATUS(ins.bind_all(job, rel, e.size, e.mtime_ms));
    if (e.hash) {
      KST_TRY_STATUS(ins.bind(5, ByteView(e.hash->data(), e.hash->size())));
    } else {
      // A plain SQLite reset keeps earlier bindings, so the explicit null stops a file without a
      // hash from taking over the previous row's.
      KST_TRY_STATUS(ins.bind_null(5));
    }
    KST_TRY(const std::int64_t n, ins.run());
    (void)n;
  }
  return tx.commit();
}

// The values are bound in the order of the columns in kInsertRun; the two must change together.
Status job_run_insert(sqlite::Connection& db, const RunRow& run) {
  KST_TRY(sqlite::Statement st, db.prepare(kInsertRun));
  KST_TRY_STATUS(
      st.bind_all(run.job, run.started_ms, run.applied, run.skipped, run.renamed, run.resumed_bytes, run.error));
  KST_TRY(const std::int64_t n, st.run());
  (void)n;
  return ok_status();
}

Result<std::vector<RunRow>> job_runs_recent(sqlite::Connection& db, std::int64_t limit) {
  KST_TRY(sqlite::Statement st, db.prepare(kRecentRuns));
  // SQLite reads a negative LIMIT as no limit; 0 gives an empty list.
  KST_TRY_STATUS(st.bind(1, limit));
  std::vector<RunRow> out;
  for (;;) {
    KST_TRY(const bool row, st.step());
    if (!row) return out;
    RunRow r;
    // The column numbers follow the SELECT list of kRecentRuns, so a reordered query needs these
    // changed too.
    KST_TRY(r.job, st.column_text(0));
    KST_TRY(const std::int64_t started, st.column_int(1));
    KST_TRY(const std::int64_t applied, st.column_int(2));
    KST_TRY(const std::int64_t skipped, st.column_int(3));
    KST_TRY(const std::int64_t renamed, st.column_int(4));
    KST_TRY(const std::int64_t resumed, st.column_int(5));
    KST_TRY(r.error, st.column_text(6));
    r.started_ms = jobs_count(started);
    r.applied = jobs_count(applied);
    r.skipped = jobs_count(skipped);
    r.renamed = jobs_count(renamed);
    r.resumed_bytes = jobs_count(resumed);
    out.push_back(std::move(r));
  }
}

}  // namespace kst::desktop::foldersync
