// The Control tab (input sharing). It exists only while the back end answers that the feature is
// available; until then the tab button stays hidden and out of the tab order. While the tab is
// active it refreshes every 2 s: status, devices, then the screen arrangement, then the metrics.
import { $, invoke, setText } from "./bridge.js";
import { failureText } from "./format.js";
import { handleError, showError, showStatus } from "./ui_errors.js";
import { CONTROL_POLL_MS, controlAvailable, controlDeviceRows, controlHeader, metricsView, permissionRows } from "./control_model.js";
import { renderWorkspace, wireWorkspaceEditor } from "./workspace_editor.js";
import { every, stopEvery } from "./ticker.js";

const ctl = { timer: null, status: null, stopMode: null };

const tabButton = () => $("navtab-control");
const isActive = () => tabButton().classList.contains("active");

function hideTab() {
  const btn = tabButton();
  const wasActive = isActive();
  btn.hidden = true;
  btn.style.display = "none";
  $("tab-control").hidden = true;
  if (wasActive) $("navtab-clip").click();
}

function showTab() {
  const btn = tabButton();
  btn.hidden = false;
  btn.style.display = "";
  $("tab-control").hidden = false;
}

const orEmpty = (p) => p.then((v) => (Array.isArray(v) ? v : []), () => []);
const orNull = (p) => p.then((v) => v ?? null, () => null);

export async function refreshControl() {
  let status = null;
  try {
    status = await invoke("control_status", {});
  } catch {
    status = null;
  }
  if (!controlAvailable(status)) {
    hideTab();
    return;
  }
  showTab();
  ctl.status = status;
  const devices = await orEmpty(invoke("control_devices", {}));
  renderHeader(status);
  renderPermission(status.permission);
  renderDevices(devices, status);
  const displays = await orEmpty(invoke("control_local_displays", {}));
  const workspace = await orNull(invoke("control_workspace_get", {}));
  renderWorkspace(displays, workspace, devices);
  renderMetrics(await orNull(invoke("control_metrics", {})));
}

function renderHeader(status) {
  const h = controlHeader(status);
  const box = $("control-enabled");
  if (!box.disabled) box.checked = h.enabled;
  const pill = $("control-state");
  setText("control-state", h.pill);
  pill.className = h.enabled ? "pill ok" : "pill";
  setText("control-status-line", h.line);
  const stop = $("control-stop");
  ctl.stopMode = h.stop ? h.stop.mode : null;
  stop.hidden = !h.stop;
  if (h.stop) {
    setText("control-stop", h.stop.label);
    stop.title = h.stop.title;
  }
  setText("control-notice", h.notice);
  $("control-notice").hidden = !h.notice;
}

function fillLines(el, lines) {
  el.replaceChildren(
    ...lines.map((line) => {
      const p = document.createElement("div");
      p.textContent = line;
      return p;
    }),
  );
}

function renderPermission(permission) {
  const rows = permissionRows(permission);
  $("control-permission").hidden = !rows;
  if (!rows) return;
  for (const role of ["controller", "receiver"]) {
    const lines = rows[role];
    $("control-perm-" + role).hidden = !lines;
    if (lines) fillLines($("control-perm-" + role + "-text"), lines);
  }
}

function renderDevices(devices, status) {
  const { rows, unavailableNote } = controlDeviceRows(devices, status);
  const list = $("control-devices");
  list.replaceChildren();
  if (rows.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "No devices yet.";
    list.append(li);
  }
  for (const row of rows) list.append(deviceRow(row));
  setText("control-devices-unavailable", unavailableNote);
  $("control-devices-unavailable").hidden = !unavailableNote;
}

function deviceRow(row) {
  const li = document.createElement("li");
  const name = document.createElement("strong");
  name.textContent = row.name;
  li.append(name);
  if (row.keyUnconfirmed) {
    const muted = document.createElement("span");
    muted.className = "muted";
    muted.textContent = "key unconfirmed";
    li.append(muted);
  }
  const pill = document.createElement("span");
  pill.className = row.online ? "pill ok" : "pill bad";
  pill.textContent = row.online ? "Online" : "Offline";
  li.append(pill);
  const label = document.createElement("label");
  label.className = "check";
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = row.granted;
  box.disabled = !row.grantEnabled;
  if (row.grantTitle) label.title = row.grantTitle;
  box.addEventListener("change", () =>
    act(box, { command: "control_set_grant", args: { devicePub: row.devicePub, enabled: box.checked } }, () => (box.checked = !box.checked)),
  );
  label.append(box, document.createTextNode(" Allow control"));
  li.append(label);
  if (row.peerLine) {
    const line = document.createElement("span");
    line.className = "muted";
    line.textContent = row.peerLine;
    li.append(line);
  }
  const btn = document.createElement("button");
  btn.type = "button";
  btn.textContent = "Control";
  btn.disabled = !row.controlEnabled;
  if (row.controlTitle) btn.title = row.controlTitle;
  btn.addEventListener("click", async () => {
    btn.disabled = true;
    try {
      await invoke("control_start_with", { devicePub: null, meshId: row.meshId });
      await refreshControl();
    } catch (e) {
      showStatus(failureText(e));
      btn.disabled = !row.controlEnabled;
    }
  });
  li.append(btn);
  return li;
}

function renderMetrics(metrics) {
  const v = metricsView(metrics);
  $("control-diag").hidden = !v;
  if (!v) return;
  const body = $("control-metrics-rows");
  body.replaceChildren(
    ...v.rows.map((r) => {
      const tr = document.createElement("tr");
      const cells = [
        [r.label, false],
        [String(r.count), false],
        [r.p50, false],
        [r.p95, r.p95Over],
        [r.p99, r.p99Over],
        [r.max, false],
      ];
      for (const [value, over] of cells) {
        const td = document.createElement("td");
        td.textContent = value;
        if (over) {
          td.className = "over";
          td.title = "Over target";
        }
        tr.append(td);
      }
      return tr;
    }),
  );
  setText("control-metrics-counters", v.counters);
}

// A user's action: disabled while it runs, refresh on success, the error panel on failure.
async function act(control, { command, args = {} }, undo = () => {}) {
  control.disabled = true;
  try {
    await invoke(command, args);
    await refreshControl();
  } catch (e) {
    undo();
    showError(failureText(e));
  } finally {
    control.disabled = false;
  }
}

// Tab switches: entering Control refreshes at once and arms the poll; every switch clears it.
function controlTabEntered(entering) {
  stopEvery(ctl.timer);
  ctl.timer = null;
  if (!entering) return;
  refreshControl();
  ctl.timer = every(() => {
    if (isActive()) refreshControl();
  }, CONTROL_POLL_MS);
}

// The tab bar's entry: the poll runs only while the tab is shown.
export const tabEntry = { id: "control", wire: () => wireControlTab(), entered: (shown) => controlTabEntered(shown) };

function wireControlTab() {
  const box = $("control-enabled");
  box.addEventListener("change", () =>
    act(box, { command: "control_set_enabled", args: { enabled: box.checked } }, () => (box.checked = !box.checked)),
  );
  const stop = $("control-stop");
  stop.addEventListener("click", () =>
    act(stop, ctl.stopMode === "controlled" ? { command: "control_release" } : { command: "control_stop" }),
  );
  for (const role of ["controller", "receiver"]) {
    const grant = $("control-perm-" + role + "-grant");
    grant.addEventListener("click", () => act(grant, { command: "control_request_permission", args: { role } }));
  }
  wireWorkspaceEditor({ refresh: refreshControl });
  // One probe at page start decides whether the tab exists.
  refreshControl().catch((e) => handleError(e));
}
