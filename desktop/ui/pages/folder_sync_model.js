// The Folder sync tab's pure parts: the labels of the three selects, the job spec the form sends,
// the texts of a job row, a run line and the save question, and the render signatures that keep
// the 5-second refresh from rebuilding rows that did not change.

export const MODE_LABELS = [
  ["copy", "Copy new and changed files"],
  ["mirror", "Make destination match source"],
  ["move", "Move files to destination"],
  ["two_way", "Keep both folders synchronized"],
];
export const TRIGGER_LABELS = [
  ["manual", "Only when I run it"],
  ["on_change", "When files change or a USB drive connects"],
  ["every_5_minutes", "Every 5 minutes"],
  ["every_15_minutes", "Every 15 minutes"],
  ["every_30_minutes", "Every 30 minutes"],
  ["hourly", "Every hour"],
  ["daily", "Every day"],
  ["custom_minutes", "Custom interval"],
];
export const CONFLICT_LABELS = [
  ["keep_both", "If both changed: keep both"],
  ["newest_wins", "If both changed: keep newest"],
  ["source_wins", "If both changed: keep source"],
  ["destination_wins", "If both changed: keep destination"],
];

export const JOB_EXCLUDES = [".DS_Store", "Thumbs.db", "*.tmp", "*.part", "*.crdownload", "~*"];
export const ARCHIVE_FOLDER = ".sync_archive";

// The label of `value` among `labels`; a value no option knows (an older or newer job) shows raw.
export function labelOf(labels, value) {
  const hit = labels.find(([v]) => v === value);
  return hit ? hit[1] : String(value ?? "");
}

// The spec the form sends: the fields trimmed, the fixed values, the minutes (10 for none or 0).
// `error` instead when a folder is missing, with the field that gets the focus.
export function jobSpecFromForm({ name, source, destination, mode, trigger, conflicts, minutes }) {
  const src = String(source ?? "").trim();
  const dst = String(destination ?? "").trim();
  if (!src || !dst) return { error: "Source and destination are required.", focus: src ? "j-dst" : "j-src" };
  const mins = parseInt(String(minutes ?? ""), 10);
  return {
    spec: {
      config: {
        name: String(name ?? "").trim(),
        enabled: true,
        source: src,
        destination: dst,
        mode,
        exclude: [...JOB_EXCLUDES],
        stable_seconds: 10,
        allow_deletes: false,
        archive_folder: ARCHIVE_FOLDER,
        conflicts,
      },
      trigger,
      custom_minutes: Number.isFinite(mins) && mins !== 0 ? mins : 10,
    },
  };
}

// The question a mode that reshapes folders asks before saving; null for the others.
export function saveQuestion(mode) {
  if (mode !== "mirror" && mode !== "two_way") return null;
  return {
    title: "Save this sync job?",
    body:
      mode + " mode changes BOTH the shape of the destination" + (mode === "two_way" ? " and source" : "") + ".\n" +
      "Removed files are ARCHIVED to .sync_archive, not destroyed.\n" +
      "Save this job?",
    confirmLabel: "Save job",
  };
}

export function jobRowText(job) {
  const c = (job && job.config) || {};
  return c.name + ": " + c.source + " → " + c.destination + " (" + labelOf(MODE_LABELS, c.mode) + ", " +
    labelOf(TRIGGER_LABELS, job.trigger) + ")";
}

export function runLineText(run) {
  let text = run.job + ": applied " + run.applied + ", skipped " + run.skipped;
  if (run.renamed > 0) text += ", renamed " + run.renamed;
  if (run.resumed_bytes > 0) text += ", resumed " + Math.round(run.resumed_bytes / 1000000) + " MB";
  if (run.error) text += " - ERROR: " + run.error;
  return text;
}

export function jobsSignature(jobs) {
  return JSON.stringify(
    (jobs || []).map((j) => [j.config && j.config.name, j.config && j.config.source, j.config && j.config.destination, j.config && j.config.mode, j.trigger]),
  );
}

export function runsSignature(runs) {
  return JSON.stringify(
    (runs || []).map((r) => [r.job, r.applied, r.skipped, r.renamed || 0, r.resumed_bytes || 0, r.error || "", r.started_ms]),
  );
}
