// Settings > Advanced > Diagnostics (every local technical value, read-only, with the log folder,
// "Copy diagnostics" and verbose logging) and Settings > Devices > Device activity (whether each
// other device has saved every clip, when it was last seen, which directions connect).
import { $, invoke, setChildren, setHidden, setTextContent, SMOOTH } from "./bridge.js";
import { agoFromSecs, agoText, boundPeerText, dateText, errDetail } from "./format.js";
import { handleError, showStatus } from "./ui_errors.js";
import { deliveryText, diagnosticsRows, presenceText, reachText } from "./diagnostics_model.js";
import { renderLastReport } from "./support_report.js";

export const diag = { lastDeviceHealth: null };

function cell(tr, text) {
  const td = document.createElement("td");
  td.textContent = text;
  tr.append(td);
}

function fillPeers(peers) {
  const table = $("diag-peers-table");
  const rows = $("diag-peers-rows");
  rows.replaceChildren();
  for (const p of peers) {
    const tr = document.createElement("tr");
    cell(tr, String(p.deviceId || "").slice(0, 8));
    cell(tr, boundPeerText(p.name) || "-");
    cell(tr, p.online ? "yes" : "no");
    cell(tr, p.trusted ? "yes" : "no");
    cell(tr, p.identityConfirmed || "-");
    cell(tr, (p.addresses || []).join(" "));
    rows.append(tr);
  }
  table.hidden = peers.length === 0;
  $("diag-peers-empty").hidden = peers.length > 0;
}

function fillReliability(list) {
  const rows = $("diag-reliability-rows");
  rows.replaceChildren();
  for (const c of list) {
    const tr = document.createElement("tr");
    const name = document.createElement("td");
    const code = document.createElement("code");
    code.textContent = c.name || "-";
    name.append(code);
    tr.append(name);
    cell(tr, String(Number(c.value) || 0));
    rows.append(tr);
  }
  $("diag-reliability").hidden = list.length === 0;
}

async function fillOwnDevices(d) {
  const out = $("diag-owndevices");
  if (!d.accountLinked) {
    out.textContent = "not linked";
    return;
  }
  try {
    const list = await invoke("filesend_own_devices", {});
    const devices = Array.isArray(list) ? list : [];
    out.textContent =
      devices.length +
      (devices.length ? ": " : "") +
      devices
        .map((x) => String(x.deviceId || "").slice(0, 8) + " this: " + (x.isThisDevice ? "yes" : "no") + ", online: " + (x.online ? "yes" : "no"))
        .join("; ");
  } catch (e) {
    out.textContent = "unavailable." + errDetail(e);
  }
}

export async function refreshDiagnostics() {
  let d;
  try {
    d = await invoke("diagnostics", {});
  } catch (e) {
    const v = $("diag-version");
    v.textContent = "diagnostics unavailable." + errDetail(e);
    v.className = "bad";
    return;
  }
  const rows = diagnosticsRows(d, { when: (ms) => agoText(ms), date: (ms) => dateText(ms) });
  for (const [id, text, tone] of rows) {
    const el = $(id);
    if (!el) continue;
    // A row left out goes with its label.
    el.hidden = text === null;
    if (el.previousElementSibling?.tagName === "DT") el.previousElementSibling.hidden = text === null;
    el.textContent = text ?? "";
    el.className = tone;
  }
  const warn = $("diag-identity-warn");
  warn.hidden = !d.deviceIdentityRegenerated;
  warn.textContent = d.deviceIdentityRegenerated
    ? "This device's identity was recreated on " +
      (Number(d.deviceIdentityCreatedAt) > 0 ? dateText(Number(d.deviceIdentityCreatedAt)) : "an unknown date") +
      "; if it stopped syncing then, add it again from another device."
    : "";
  const keyList = $("diag-keyprot-list");
  keyList.replaceChildren(
    ...(d.keyProtectionRows || []).map((t) => {
      const li = document.createElement("li");
      li.textContent = t;
      return li;
    }),
  );
  fillPeers(Array.isArray(d.peers) ? d.peers : []);
  fillReliability(Array.isArray(d.reliability) ? d.reliability : []);
  const log = Array.isArray(d.sendLog) ? d.sendLog : [];
  $("diag-log").textContent = log.length ? log.join("\n") : "No file-send activity yet.";
  for (const [id, value] of [
    ["diag-verbose", d.verboseLogging],
    ["set-auto-reports", d.autoSendReports],
  ]) {
    const box = $(id);
    if (box && document.activeElement !== box) box.checked = Boolean(value);
  }
  renderLastReport();
  await fillOwnDevices(d);
}

function deviceItem(row) {
  const li = document.createElement("li");
  const head = document.createElement("div");
  head.textContent = (boundPeerText(row.name) || "Another device") + " - " + deliveryText(row);
  head.title = String(row.deviceId || "");
  li.append(head);
  for (const line of [presenceText(row, (s) => agoFromSecs(s)), reachText(row.reach)]) {
    if (!line) continue;
    const p = document.createElement("div");
    p.className = "hint";
    p.textContent = line;
    li.append(p);
  }
  return li;
}

export async function refreshSyncStatus() {
  let h;
  try {
    h = await invoke("device_health", {});
  } catch (e) {
    setChildren($("sync-status-list"), "[]", () => []);
    const empty = $("sync-status-empty");
    setHidden(empty, false);
    setTextContent(empty, "Sync status unavailable." + errDetail(e));
    return;
  }
  if (!h) return;  // nothing to report at this moment: what is shown stays
  diag.lastDeviceHealth = h;
  const rows = Array.isArray(h.rows) ? h.rows : [];
  const gone = Array.isArray(h.gone) ? h.gone : [];
  // Every refresh of the running pane reads this: an unchanged answer changes nothing drawn.
  setChildren($("sync-status-list"), JSON.stringify(rows), () => rows.map(deviceItem));
  const empty = $("sync-status-empty");
  setTextContent(empty, "No other devices seen yet.");
  setHidden(empty, rows.length > 0);
  setChildren($("sync-status-gone"), JSON.stringify(gone), () => gone.map(deviceItem));
  setHidden($("sync-status-gone-block"), gone.length === 0);
}

export function openTechnicalDetails() {
  $("sect-advanced").open = true;
  $("sect-diagnostics").open = true;
  $("sect-advanced").scrollIntoView({ block: "start", behavior: SMOOTH });
  return refreshDiagnostics();
}

export function wireDiagnosticsPanel() {
  $("sect-diagnostics").addEventListener("toggle", () => {
    if ($("sect-diagnostics").open) refreshDiagnostics();
  });
  $("sect-sync-status").addEventListener("toggle", () => {
    if ($("sect-sync-status").open) refreshSyncStatus();
  });
  $("diag-refresh").addEventListener("click", refreshDiagnostics);
  $("open-technical-diagnostics").addEventListener("click", () => openTechnicalDetails().catch(handleError));
  $("diag-open-log").addEventListener("click", async () => {
    try {
      await invoke("open_log_folder", {});
    } catch (e) {
      handleError(e, { message: "Could not open the log folder." });
    }
  });
  $("diag-copy").addEventListener("click", async () => {
    try {
      await invoke("copy_diagnostics", {});
      showStatus("Diagnostics copied, with personal details removed.");
    } catch (e) {
      handleError(e, { message: "Could not copy the diagnostics." });
    }
  });
  const verbose = $("diag-verbose");
  verbose.addEventListener("change", async () => {
    const wanted = verbose.checked;
    try {
      const on = await invoke("set_verbose_logging", { on: wanted });
      verbose.checked = Boolean(on);
    } catch (e) {
      verbose.checked = !wanted;
      handleError(e, { message: "Could not change verbose logging." });
    }
  });
}
