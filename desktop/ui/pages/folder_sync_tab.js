// The Folder sync tab: the job list with "Sync now" and "Delete", the form that adds a job or
// replaces the job of the same name, and the recent runs. The lists follow the back end every 5 s
// and are rebuilt only when what they show changed, so a focused button survives the refresh.
import { $, invoke } from "./bridge.js";
import { timeText } from "./format.js";
import { confirmDialog } from "./overlays.js";
import { clearQuietFailure, handleError, noteQuietFailure, showError, showStatus } from "./ui_errors.js";
import {
  CONFLICT_LABELS,
  MODE_LABELS,
  TRIGGER_LABELS,
  jobRowText,
  jobSpecFromForm,
  jobsSignature,
  runLineText,
  runsSignature,
  saveQuestion,
} from "./folder_sync_model.js";
import { onChange } from "./watch.js";

const tab = { jobsSig: null, runsSig: null };

function emptyRow(text) {
  const li = document.createElement("li");
  li.className = "empty";
  li.textContent = text;
  return li;
}

function jobRow(job) {
  const name = String((job.config && job.config.name) || "");
  const li = document.createElement("li");
  const label = document.createElement("span");
  label.className = "preview";
  label.textContent = jobRowText(job);
  const run = document.createElement("button");
  run.type = "button";
  run.textContent = "Sync now";
  run.addEventListener("click", async () => {
    run.disabled = true;
    run.textContent = "Syncing...";
    try {
      await invoke("sync_job_run", { name });
      showStatus("Sync started for " + name + ".");
    } catch (e) {
      handleError(e);
    } finally {
      run.disabled = false;
      run.textContent = "Sync now";
    }
  });
  const del = document.createElement("button");
  del.type = "button";
  del.textContent = "Delete";
  del.addEventListener("click", async () => {
    const ok = await confirmDialog({
      title: "Delete this sync job?",
      body: "Delete job '" + name + "'? (No files are touched.)",
      confirmLabel: "Delete",
      danger: true,
    });
    if (!ok) return;
    try {
      await invoke("sync_job_delete", { name });
      await refreshJobs();
    } catch (e) {
      showError(e && e.message ? e.message : String(e));
    }
  });
  li.append(label, run, del);
  return li;
}

function runRow(r) {
  const li = document.createElement("li");
  const text = document.createElement("span");
  text.className = "preview";
  text.textContent = runLineText(r);
  const when = document.createElement("span");
  when.className = "meta";
  when.textContent = timeText(r.started_ms);
  li.append(text, when);
  return li;
}

const tabShown = () => $("tab-sync").classList.contains("active") && $("navtab-sync").style.display !== "none";

// A pass the user is looking at (the tab is shown, or a save or delete asked for it) reports its
// failure; the 5-second pass behind a hidden tab is a background poll and fails quietly.
function reportListFailure(e, quiet) {
  if (quiet && !tabShown()) noteQuietFailure("folderSyncJobs", "Could not load your folder sync jobs. Restart Kestralon if this persists.");
  else handleError(e);
}

export async function refreshJobs(quiet = false) {
  let jobs;
  try {
    jobs = await invoke("sync_jobs_list", {});
  } catch (e) {
    reportListFailure(e, quiet);
    return;
  }
  const list = Array.isArray(jobs) ? jobs : [];
  const sig = jobsSignature(list);
  const ul = $("jobs");
  if (sig !== tab.jobsSig || !ul.children.length) {
    tab.jobsSig = sig;
    ul.replaceChildren(...(list.length ? list.map(jobRow) : [emptyRow("No sync jobs yet. Add one below.")]));
  }
  let runs;
  try {
    runs = await invoke("sync_runs_recent", {});
  } catch (e) {
    reportListFailure(e, quiet);
    return;
  }
  clearQuietFailure("folderSyncJobs");
  const rlist = Array.isArray(runs) ? runs : [];
  const rsig = runsSignature(rlist);
  if (rsig === tab.runsSig && $("runs").children.length) return;
  tab.runsSig = rsig;
  $("runs").replaceChildren(...(rlist.length ? rlist.map(runRow) : [emptyRow("No runs yet.")]));
}

function fillSelect(id, labels) {
  const sel = $(id);
  sel.replaceChildren(
    ...labels.map(([value, label]) => {
      const o = document.createElement("option");
      o.value = value;
      o.textContent = label;
      return o;
    }),
  );
  sel.selectedIndex = 0;
}

const minutesRowRule = () => {
  $("j-mins-row").hidden = $("j-trigger").value !== "custom_minutes";
};

async function browseInto(fieldId, title) {
  try {
    const path = await invoke("pick_folder_path", { title, start: $(fieldId).value.trim() || undefined });
    if (path !== null && path !== undefined) $(fieldId).value = String(path);
  } catch (e) {
    handleError(e);
  }
}

async function saveJob() {
  $("j-error").textContent = "";
  const plan = jobSpecFromForm({
    name: $("j-name").value,
    source: $("j-src").value,
    destination: $("j-dst").value,
    mode: $("j-mode").value,
    trigger: $("j-trigger").value,
    conflicts: $("j-conf").value,
    minutes: $("j-mins").value,
  });
  if (plan.error) {
    $("j-error").textContent = plan.error;
    $(plan.focus).focus();
    return;
  }
  const question = saveQuestion(plan.spec.config.mode);
  if (question && !(await confirmDialog(question))) {
    showStatus("Job not saved. Your settings are still here.");
    return;
  }
  try {
    await invoke("sync_job_upsert", { spec: plan.spec });
    await refreshJobs();
  } catch (e) {
    showError(e && e.message ? e.message : String(e));
  }
}

// The tab bar's entry: the jobs poll on their own, so entering the tab has nothing to fetch.
export const tabEntry = { id: "sync", wire: () => wireFolderSyncTab(), entered: () => {} };

function wireFolderSyncTab() {
  fillSelect("j-mode", MODE_LABELS);
  fillSelect("j-trigger", TRIGGER_LABELS);
  fillSelect("j-conf", CONFLICT_LABELS);
  $("j-trigger").addEventListener("change", minutesRowRule);
  minutesRowRule();
  $("j-src-browse").addEventListener("click", () => browseInto("j-src", "Choose the folder to copy from"));
  $("j-dst-browse").addEventListener("click", () => browseInto("j-dst", "Choose the folder to copy to"));
  $("j-save").addEventListener("click", saveJob);
  refreshJobs(true);
  onChange("sync-jobs", () => refreshJobs(true), 5000, ["sync_jobs_list", "sync_runs_recent"]);
}
