// The help section's health check and contact buttons, the report dialog (the exact report before
// it is uploaded, built and sent again by the back end), the crash notice and the switches for
// automatic reports and telemetry. Nothing is uploaded that the user has not seen.
import { $, invoke, setHidden } from "./bridge.js";
import { errDetail, failureText } from "./format.js";
import { handleError } from "./ui_errors.js";
import { kNoReportServerSwitch, kNoTelemetryServerSwitch, reportOpenerLabel, serverNamed } from "./status_model.js";
import {
  crashNoticeParts,
  healthMarker,
  healthWithNetwork,
  lastReportLine,
  reportKindOf,
  reportSizeLine,
} from "./support_model.js";

const kPreviewDebounceMs = 300;
const kSyncSettleMs = 900;
const help = { kind: "manual", timer: null, sending: false, checking: false, support: "" };

function drawHealth(h) {
  const box = $("health-check-summary");
  box.classList.toggle("attention", h.overall !== "good");
  $("health-check-title").textContent = h.title || "Health check complete";
  $("health-check-line").textContent = h.summary || "";
  const list = $("health-check-list");
  list.replaceChildren();
  for (const c of h.checks || []) {
    const li = document.createElement("li");
    li.className = "health-check " + (c.status || "info");
    const marker = document.createElement("span");
    marker.className = "marker";
    marker.setAttribute("aria-hidden", "true");
    marker.textContent = healthMarker(c.status);
    const title = document.createElement("strong");
    title.textContent = c.title || "Check";
    const detail = document.createElement("span");
    detail.className = "check-detail";
    detail.textContent = c.detail || "";
    li.append(marker, title, detail);
    if (c.action) {
      const action = document.createElement("span");
      action.className = "check-action";
      action.textContent = c.action;
      li.append(action);
    }
    list.append(li);
  }
}

export async function refreshSupportHealth() {
  if (help.checking) return;
  help.checking = true;
  const again = $("health-check-refresh");
  again.disabled = true;
  $("health-check-title").textContent = "Checking Kestralon...";
  $("health-check-line").textContent = "This checks the app without reading your clips.";
  try {
    const health = await invoke("support_health", {});
    drawHealth(health);
    $("health-check-line").textContent = "Checking sync ports on your paired devices...";
    let checks = [];
    let failed = false;
    try {
      checks = await invoke("network_health", {});
    } catch {
      failed = true;
    }
    drawHealth(healthWithNetwork(health, checks, failed));
  } catch (e) {
    $("health-check-title").textContent = "Health check could not run";
    $("health-check-line").textContent = "Restart Kestralon and try again.";
    handleError(e);
  } finally {
    help.checking = false;
    again.disabled = false;
  }
}

async function trySyncNow(lastStatus, refresh) {
  const out = $("health-action-out");
  const s = lastStatus();
  if (s && s.paused) {
    out.textContent = "Syncing is paused. Choose Resume syncing at the top of Settings first.";
    return;
  }
  const btn = $("health-sync-now");
  btn.disabled = true;
  out.textContent = "Trying to sync...";
  try {
    if (s && s.running) await invoke("mesh_sync_now", {});
    else await invoke("retry_start_engine", {});
    await new Promise((r) => setTimeout(r, kSyncSettleMs));
    await refresh();
    await refreshSupportHealth();
    out.textContent = "Sync check finished.";
  } catch (e) {
    out.textContent = "Sync could not start. See the highlighted check below.";
    handleError(e);
    await refreshSupportHealth();
  } finally {
    btn.disabled = false;
  }
}

async function emailSupport(out = $("support-out")) {
  out.textContent = "Opening your email app...";
  try {
    await invoke("email_support", {});
    out.textContent = "Your email app should now contain the anonymous report. Add a description before sending.";
  } catch (e) {
    out.textContent = "Could not open your email app. Save the report and email it to " + help.support + ".";
    handleError(e);
  }
}

// The report dialog.
export const kNoReportServerDialog =
  "This build has no report server and this device is not linked to an account, so Kestralon cannot send a " +
  "report from here. Email support instead: your email app opens with the anonymous health report, and you " +
  "add what happened.";

// Where no report server is set, the dialog says so at once and offers e-mail instead of a form
// whose Send could only fail.
function showNoReportServer() {
  $("report-body").hidden = true;
  $("report-send").hidden = true;
  $("report-cancel").hidden = true;
  $("report-email").hidden = false;
  $("report-close").hidden = false;
  setResult(kNoReportServerDialog, "");
  $("report-email").focus();
}

async function buildPreview() {
  const preview = $("report-preview");
  try {
    const p = await invoke("report_preview", { note: $("report-note").value, kind: help.kind });
    if (p.destination === null) return showNoReportServer();
    preview.textContent = String(p.text);
    $("report-size").textContent = reportSizeLine(p.bytes);
  } catch (e) {
    preview.textContent = "Could not build the report." + errDetail(e);
    $("report-size").textContent = "";
  }
}

function setResult(text, tone) {
  const r = $("report-result");
  r.textContent = text;
  r.className = text ? tone : "";
}

export function openReportDialog(kind, prefill) {
  help.kind = reportKindOf(kind);
  help.sending = false;
  $("report-note").value = typeof prefill === "string" ? prefill : "";
  $("report-preview").textContent = "Building the report...";
  $("report-size").textContent = "";
  setResult("", "");
  $("report-body").hidden = false;
  $("report-send").hidden = false;
  $("report-send").disabled = false;
  $("report-cancel").hidden = false;
  $("report-close").hidden = true;
  $("report-email").hidden = true;
  const dialog = $("report-dialog");
  if (!dialog.open) dialog.showModal();
  buildPreview();
}

export function renderLastReport() {
  let stored = null;
  try {
    stored = localStorage.getItem("lastReport");
  } catch {
    stored = null;
  }
  const line = lastReportLine(stored);
  const el = $("diag-last-report");
  el.hidden = line === null;
  el.textContent = line || "";
}

async function sendReport() {
  if (help.sending) return;
  help.sending = true;
  const send = $("report-send");
  send.disabled = true;
  setResult("Sending...", "ok");
  try {
    const id = await invoke("send_report", { note: $("report-note").value, kind: help.kind });
    try {
      localStorage.setItem("lastReport", JSON.stringify({ id: String(id), ts: Date.now() }));
    } catch {
      /* storage unavailable */
    }
    renderLastReport();
    if (help.kind === "crash") dismissCrashNotice();
    $("report-body").hidden = true;
    setResult("Sent. Thank you.", "ok");
    send.hidden = true;
    $("report-cancel").hidden = true;
    $("report-close").hidden = false;
    $("report-close").focus();
  } catch (e) {
    setResult(failureText(e), "bad");
    send.disabled = false;
  } finally {
    help.sending = false;
  }
}

function closeReportDialog() {
  const dialog = $("report-dialog");
  if (dialog.open) dialog.close();
}

// The crash notice: asked once per launch.
function dismissCrashNotice() {
  $("crash-notice").hidden = true;
  invoke("dismiss_crash_notice", {}).catch(() => {});
}

async function showCrashNoticeIfAny() {
  let text;
  try {
    text = await invoke("crash_notice", {});
  } catch {
    return;
  }
  if (!text) {
    $("crash-notice").hidden = true;
    return;
  }
  const parts = crashNoticeParts(text);
  $("crash-notice-title").textContent = parts.title;
  $("crash-notice-body").textContent = parts.body;
  $("crash-notice").hidden = false;
}

function wireSwitch(id, command, key, refresh) {
  const box = $(id);
  box.addEventListener("change", async () => {
    const wanted = box.checked;
    try {
      await invoke(command, { [key]: wanted });
      await refresh();
    } catch (e) {
      box.checked = !wanted;
      handleError(e);
    }
  });
}

// The buttons that open the report dialog, wherever a failure or the help offers it.
const kReportOpeners = [
  "header-report",
  "setup-report",
  "diag-send-report",
  "vault-trust-report",
  "selfheal-report",
  "error-report",
  "status-report",
];

// Keeps the two boxes in step with the stored settings, except while one has the focus. A box
// whose server is missing is off and cannot be changed, with the reason under it; the stored
// setting stays as it is. The report openers say whether a report can be sent.
export function renderReportSwitches(status) {
  if (!status) return;
  for (const [id, value, server, reason] of [
    ["set-auto-reports", status.auto_send_reports, "report", kNoReportServerSwitch],
    ["telemetry", status.telemetry_enabled, "telemetry", kNoTelemetryServerSwitch],
  ]) {
    const box = $(id);
    if (!box) continue;
    const named = serverNamed(status, server);
    if (box.disabled !== !named) box.disabled = !named;  // only when it moves: idle refreshes change nothing
    if (!named) {
      if (box.checked) box.checked = false;
    } else if (document.activeElement !== box && typeof value === "boolean") box.checked = value;
    const why = $(id + "-noserver");
    if (why) {
      setHidden(why, named);
      if (why.textContent !== (named ? "" : reason)) why.textContent = named ? "" : reason;
    }
  }
  const label = reportOpenerLabel(status);
  for (const id of kReportOpeners) {
    const b = $(id);
    if (b && b.textContent !== label) b.textContent = label;
  }
  const title = serverNamed(status, "report") ? "Send a bug report" : "Report a problem";
  if ($("report-dialog-title").textContent !== title) $("report-dialog-title").textContent = title;
}

export function wireSupportReport({ refresh, lastStatus, supportEmail, selfHealWhat }) {
  help.support = supportEmail;
  $("report-hint").textContent =
    "This is exactly what will be sent to Kestralon's support server. Personal details are replaced before sending. Reports are kept for 30 days.";
  $("report-note").addEventListener("input", () => {
    clearTimeout(help.timer);
    help.timer = setTimeout(buildPreview, kPreviewDebounceMs);
  });
  $("report-send").addEventListener("click", sendReport);
  $("report-cancel").addEventListener("click", closeReportDialog);
  $("report-close").addEventListener("click", closeReportDialog);
  for (const id of ["diag-send-report", "header-report", "setup-report", "vault-trust-report"]) {
    const el = $(id);
    if (el) el.addEventListener("click", () => openReportDialog("manual"));
  }
  $("crash-notice-report").addEventListener("click", () => openReportDialog("crash"));
  $("crash-notice-dismiss").addEventListener("click", dismissCrashNotice);
  $("selfheal-report").addEventListener("click", () => openReportDialog("manual", "Self-heal: " + selfHealWhat() + ". "));
  $("health-check-refresh").addEventListener("click", refreshSupportHealth);
  $("health-sync-now").addEventListener("click", () => trySyncNow(lastStatus, refresh));
  $("support-email").addEventListener("click", () => emailSupport());
  $("report-email").addEventListener("click", () => emailSupport($("report-result")));
  $("sect-help").addEventListener("toggle", () => {
    if ($("sect-help").open) refreshSupportHealth();
  });
  wireSwitch("set-auto-reports", "set_auto_send_reports", "on", refresh);
  wireSwitch("telemetry", "set_telemetry_enabled", "enabled", refresh);
  renderLastReport();
  showCrashNoticeIfAny();
}
