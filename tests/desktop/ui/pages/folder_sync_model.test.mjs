import { test } from "node:test";
import assert from "node:assert/strict";
import {
  JOB_EXCLUDES,
  jobRowText,
  jobSpecFromForm,
  jobsSignature,
  runLineText,
  runsSignature,
  saveQuestion,
} from "../../../../desktop/ui/pages/folder_sync_model.js";

const form = { name: " USB Backup ", source: " /src ", destination: "/dst ", mode: "copy", trigger: "manual", conflicts: "keep_both", minutes: "25" };

test("the form's spec: trimmed folders, the fixed values and the minutes", () => {
  const { spec } = jobSpecFromForm(form);
  assert.deepEqual(spec, {
    config: {
      name: "USB Backup", enabled: true, source: "/src", destination: "/dst", mode: "copy", exclude: JOB_EXCLUDES,
      stable_seconds: 10, allow_deletes: false, archive_folder: ".sync_archive", conflicts: "keep_both",
    },
    trigger: "manual",
    custom_minutes: 25,
  });
  for (const minutes of ["0", "", "x"]) assert.equal(jobSpecFromForm({ ...form, minutes }).spec.custom_minutes, 10, minutes);
  assert.deepEqual(jobSpecFromForm({ ...form, destination: " " }), { error: "Source and destination are required.", focus: "j-dst" });
  assert.deepEqual(jobSpecFromForm({ ...form, source: "", destination: "" }), { error: "Source and destination are required.", focus: "j-src" });
});

test("only the modes that reshape folders ask before saving", () => {
  assert.equal(saveQuestion("copy"), null);
  assert.equal(saveQuestion("move"), null);
  assert.match(saveQuestion("mirror").body, /^mirror mode changes BOTH the shape of the destination\.\n/);
  assert.match(saveQuestion("two_way").body, /^two_way mode changes BOTH the shape of the destination and source\.\n/);
  assert.equal(saveQuestion("mirror").title, "Save this sync job?");
});

test("job rows and run lines read as the user sees them", () => {
  const job = { config: { name: "Docs", source: "/a", destination: "/b", mode: "mirror" }, trigger: "every_2_days" };
  assert.equal(jobRowText(job), "Docs: /a → /b (Make destination match source, every_2_days)");
  assert.equal(runLineText({ job: "Docs", applied: 4, skipped: 1 }), "Docs: applied 4, skipped 1");
  assert.equal(
    runLineText({ job: "Docs", applied: 4, skipped: 1, renamed: 3, resumed_bytes: 2500000, error: "disk full" }),
    "Docs: applied 4, skipped 1, renamed 3, resumed 3 MB - ERROR: disk full",
  );
  assert.equal(jobsSignature([job]), jobsSignature([{ ...job, config: { ...job.config, exclude: ["x"] } }]));
  assert.notEqual(runsSignature([{ job: "Docs", applied: 1 }]), runsSignature([{ job: "Docs", applied: 2 }]));
});
