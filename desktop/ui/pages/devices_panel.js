// The Devices section: the devices that share this vault, each other device with "Remove"
// (which re-keys on shared storage and reports the re-seal as it happened), and what the mesh
// membership adds around them: who removed this device, the devices too old to learn of new ones,
// the removed devices, the members to pair again. A removed device that asks to come back is put to the user once.
import { $, invoke, setHidden } from "./bridge.js";
import { boundPeerText } from "./format.js";
import {
  meshNoteShown,
  membershipExtras,
  membershipMeta,
  readmitQuestion,
  removalConfirm,
  removalReport,
} from "./settings_model.js";
import { handleError } from "./ui_errors.js";
import { confirmDialog, infoDialog } from "./overlays.js";
import { openAddDevice } from "./add_device.js";
import { page } from "./page_state.js";

export const devicesState = {
  lastTrustedDeviceCount: null,
  status: null,
  sig: null,
  extrasSig: null,
  readmitAsked: null,
  loading: false,
  refresh: async () => {},
  onCount: () => {},
};

function rowsSig(devices, view, peers) {
  return JSON.stringify(devices.map((d) => [d.devicePub, d.name, d.fingerprint, d.isThisDevice, membershipMeta(d, view, peers)]));
}

function drawList(devices, view, peers) {
  const sig = rowsSig(devices, view, peers);
  if (sig === devicesState.sig) return;
  devicesState.sig = sig;
  const list = $("trusted-devices");
  list.replaceChildren();
  if (!devices.length) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "No devices yet.";
    list.append(li);
    return;
  }
  for (const d of devices) {
    const li = document.createElement("li");
    const text = document.createElement("div");
    const name = document.createElement("strong");
    const bounded = boundPeerText(d.name);
    name.textContent = bounded;
    name.title = String(d.fingerprint ?? "");
    const meta = document.createElement("div");
    meta.className = "hint";
    meta.textContent = membershipMeta(d, view, peers);
    text.append(name, meta);
    li.append(text);
    if (!d.isThisDevice) {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = "Remove";
      b.setAttribute("aria-label", "Remove " + bounded);
      b.addEventListener("click", () => removeDevice(d, b));
      li.append(b);
    }
    list.append(li);
  }
}

function renderMembershipExtras(view) {
  const extras = membershipExtras(view);
  if (extras.sig === devicesState.extrasSig) return;
  devicesState.extrasSig = extras.sig;
  $("membership-removed-text").textContent = extras.banner;
  $("membership-removed-banner").hidden = !extras.banner;
  const outdated = $("membership-outdated");
  outdated.replaceChildren(
    ...extras.outdatedLines.map((line) => {
      const li = document.createElement("li");
      li.textContent = line;
      return li;
    }),
  );
  outdated.hidden = extras.outdatedLines.length === 0;
  $("membership-repair").hidden = extras.repairItems.length === 0;
  $("membership-repair-list").replaceChildren(
    ...extras.repairItems.map((item) => {
      const li = document.createElement("li");
      li.dataset.meshId = item.deviceId;
      const text = document.createElement("div");
      const name = document.createElement("strong");
      name.textContent = item.name;
      const meta = document.createElement("div");
      meta.className = "hint";
      meta.textContent = item.meta;
      text.append(name, meta);
      // Pairing again records the key the pairing proves; a key a session merely shows is never taken.
      const b = document.createElement("button");
      b.type = "button";
      b.className = "primary";
      b.textContent = "Pair again";
      b.setAttribute("aria-label", "Pair " + item.name + " again");
      b.addEventListener("click", () => openAddDevice());
      li.append(text, b);
      return li;
    }),
  );
  $("membership-removed").hidden = extras.removedItems.length === 0;
  $("membership-removed-summary").textContent = extras.removedSummary;
  $("membership-removed-list").replaceChildren(
    ...extras.removedItems.map((item) => {
      const li = document.createElement("li");
      const text = document.createElement("div");
      const name = document.createElement("strong");
      name.textContent = item.name;
      const meta = document.createElement("div");
      meta.className = "hint";
      meta.textContent = item.meta;
      text.append(name, meta);
      li.append(text);
      return li;
    }),
  );
}

// Every status refresh while the engine runs. A device is asked about once for as long as the
// back end offers it, so a refused question does not come back every tick.
export async function checkPendingReadmit() {
  let pending;
  try {
    pending = await invoke("pending_readmit_cmd", {});
  } catch {
    return;
  }
  if (!pending || typeof pending !== "object" || !pending.mesh_id) {
    devicesState.readmitAsked = null;
    return;
  }
  if (pending.mesh_id === devicesState.readmitAsked) return;
  devicesState.readmitAsked = pending.mesh_id;
  if (await confirmDialog(readmitQuestion(pending))) {
    try {
      await invoke("confirm_readmit_cmd", { meshId: pending.mesh_id });
      await devicesState.refresh();
    } catch (e) {
      handleError(e);
    }
  } else {
    invoke("dismiss_readmit_cmd", {}).catch(() => {});
  }
}

export async function refreshTrustedDevices(status = devicesState.status) {
  devicesState.status = status;
  if (devicesState.loading) return;
  devicesState.loading = true;
  try {
    let devices;
    try {
      devices = (await invoke("list_trusted_devices_v3", {})) || [];
    } catch {
      setHidden($("reset-mesh-note"), true);
      devicesState.lastTrustedDeviceCount = null;
      devicesState.sig = null;
      $("trusted-devices").replaceChildren();
      return;
    }
    if (!Array.isArray(devices)) devices = [];
    devicesState.lastTrustedDeviceCount = devices.length;
    const view = await invoke("membership_view_cmd", {}).then((v) => (v && v.available === true ? v : null), () => null);
    devicesState.onCount();
    setHidden($("reset-mesh-note"), !meshNoteShown(devices));
    renderMembershipExtras(view);
    drawList(devices, view, page.peers);
  } finally {
    devicesState.loading = false;
  }
}

async function removeDevice(device, button) {
  const mode = devicesState.status ? devicesState.status.sync_mode : "";
  if (!(await confirmDialog(removalConfirm(device.name, mode)))) return;
  button.disabled = true;
  try {
    const result = await invoke("remove_trusted_device_v3", { devicePub: device.devicePub });
    const report = removalReport(result);
    if (report) await infoDialog(report);
    devicesState.sig = null;
    await refreshTrustedDevices();
  } catch (e) {
    button.disabled = false;
    handleError(e);
  }
}

export function wireDevicesPanel({ refresh, onCount }) {
  devicesState.refresh = refresh;
  devicesState.onCount = onCount;
}
