// The "Add a device" overlay: the trusted device admits a new one. Nearby devices that announce
// themselves are listed live; picking one (or typing its address) mints a code here, which the
// human types on the new device, and the vault key goes only once the exchange proves that code.
// The manual codes remain for devices that share a cloud or NAS folder.
import { $, invoke } from "./bridge.js";
import { failureText } from "./format.js";
import { manualPairArgs } from "./settings_model.js";
import { overlayClosed, overlayOpened } from "./overlays.js";
import {
  acceptOutcomeView,
  codeExpiryLine,
  groupFingerprint,
  nearbyPairingError,
  nearbyRowView,
  nearbySignature,
  showStillLooking,
} from "./pairing_model.js";
import { every, stopEvery } from "./ticker.js";
import { clearQuietFailure, noteQuietFailure } from "./ui_errors.js";

const kPollMs = 1000;

const addDevice = {
  refreshDevices: async () => {},
  onPaired: () => {},
  connectedId: null,
  busy: false,
  joinerName: "the new device",
  pollTimer: null,
  lookingSince: 0,
  sig: null,
  codeTimer: null,
};

function clearCodes() {
  for (const id of ["adddev-code", "adddev-name", "adddev-shortcode-in"]) $(id).value = "";
}

function setLine(id, text) {
  $(id).textContent = text;
}

function hideCodePanel() {
  $("adddev-nearby-connect").hidden = true;
  for (const id of ["adddev-nearby-prompt", "adddev-nearby-code", "adddev-nearby-expiry", "adddev-nearby-fp-line"])
    setLine(id, "");
  $("adddev-nearby-fp-panel").hidden = true;
  $("adddev-nearby-fp").hidden = $("adddev-nearby-fp-list").childElementCount === 0;
  stopEvery(addDevice.codeTimer);
  addDevice.codeTimer = null;
}

// Settles once the shown code is dead (at once when none was shown).
function cancelNearbyConnect() {
  const id = addDevice.connectedId;
  addDevice.connectedId = null;
  addDevice.busy = false;
  if (!id) return Promise.resolve();
  return invoke("lan_pair_code_cancel_cmd", { id }).catch(() => {});
}

function resetNearby() {
  $("adddev-address").value = "";
  setLine("adddev-address-out", "");
  addDevice.connectedId = null;
  addDevice.busy = false;
  addDevice.joinerName = "the new device";
  addDevice.sig = null;
  $("adddev-nearby-list").replaceChildren();
  $("adddev-nearby-empty").hidden = true;
  $("adddev-nearby-fp").hidden = true;
  const status = $("adddev-nearby-status");
  status.hidden = false;
  status.textContent = "Looking for the other device...";
  hideCodePanel();
  setLine("adddev-nearby-out", "");
}

function setPrompt(before, name, after) {
  const p = $("adddev-nearby-prompt");
  const b = document.createElement("b");
  b.textContent = name;
  p.replaceChildren(document.createTextNode(before), b, document.createTextNode(after));
}

async function tickCode() {
  const id = addDevice.connectedId;
  if (!id) {
    stopEvery(addDevice.codeTimer);
    addDevice.codeTimer = null;
    return;
  }
  let status;
  try {
    status = await invoke("lan_pair_code_status_cmd", { id });
  } catch {
    return;
  }
  if (id === addDevice.connectedId) setLine("adddev-nearby-expiry", codeExpiryLine(status));
}

function renderRows(rows) {
  if (addDevice.busy) return;
  const now = Date.now();
  if (rows.length) addDevice.lookingSince = now;
  $("adddev-nearby-status").hidden = rows.length > 0;
  $("adddev-nearby-empty").hidden = !showStillLooking(rows.length, now, addDevice.lookingSince);
  const sig = nearbySignature(rows);
  if (sig === addDevice.sig) return;
  addDevice.sig = sig;
  const list = $("adddev-nearby-list");
  list.replaceChildren();
  $("adddev-nearby-fp").hidden = !rows.some((r) => groupFingerprint(r.fingerprint));
  const prints = $("adddev-nearby-fp-list");
  prints.replaceChildren();
  for (const row of rows) {
    const view = nearbyRowView(row);
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "nearby-row";
    button.setAttribute("aria-label", view.aria);
    const name = document.createElement("span");
    name.textContent = view.label;
    const meta = document.createElement("span");
    meta.className = "nearby-meta";
    meta.textContent = view.meta;
    const go = document.createElement("span");
    go.setAttribute("aria-hidden", "true");
    go.textContent = "Connect >";
    button.append(name, meta, go);
    button.addEventListener("click", () =>
      row.source === "asked" && row.requestId
        ? acceptNearbyRequest(row.requestId, view.label)
        : startNearbyPairing(row.hosts, row.port, view.label, row.pv),
    );
    li.append(button);
    list.append(li);
    // The fingerprints sit together under the list's one "Advanced: device identification", so
    // that disclosure is not repeated on every row.
    if (view.fingerprint) {
      const fp = document.createElement("li");
      fp.textContent = view.label + ": " + view.fingerprint;
      prints.append(fp);
    }
  }
}

async function pollNearby() {
  let rows;
  try {
    rows = await invoke("lan_approve_browse_poll_cmd", {});
  } catch {
    // A missed poll is retried on the next tick; only a run of them is worth a word.
    noteQuietFailure("nearbyBrowse", "Could not look for nearby devices. Restart Kestralon if this persists.");
    return;
  }
  clearQuietFailure("nearbyBrowse");
  renderRows(rows);
}

async function startBrowse() {
  addDevice.lookingSince = Date.now();
  stopEvery(addDevice.pollTimer);
  addDevice.pollTimer = null;
  try {
    await invoke("lan_approve_browse_start_cmd", {});
  } catch (e) {
    setLine("adddev-nearby-status", "Could not look for nearby devices: " + failureText(e));
    return;
  }
  await pollNearby();
  if ($("adddev-overlay").classList.contains("show")) addDevice.pollTimer = every(pollNearby, kPollMs);
}

// The panel opened for a new attempt, the list frozen under it.
function beginCodePanel(name) {
  cancelNearbyConnect();
  addDevice.busy = true;
  addDevice.joinerName = name || "the new device";
  setLine("adddev-nearby-out", "");
  setLine("adddev-nearby-code", "");
  setLine("adddev-nearby-expiry", "");
  setPrompt("Setting up a code for ", addDevice.joinerName, "...");
  const panel = $("adddev-nearby-connect");
  panel.hidden = false;
  panel.scrollIntoView({ block: "nearest" });
}

// The attempt ended without a pairing: the panel closes, its result line (outside it) says why,
// and the list thaws.
function failCodePanel(sentence) {
  hideCodePanel();
  addDevice.busy = false;
  setLine("adddev-nearby-out", sentence);
}

function showCode(code) {
  addDevice.connectedId = code.id;
  setPrompt("Type this code on ", addDevice.joinerName, ":");
  setLine("adddev-nearby-code", String(code.code ?? ""));
  const fp = groupFingerprint(code.fingerprint);
  $("adddev-nearby-fp-panel").hidden = !fp;
  // The code's own identification stands in for the list's while the code is on screen.
  if (fp) $("adddev-nearby-fp").hidden = true;
  setLine("adddev-nearby-fp-line", fp ? "Fingerprint: " + fp : "");
  setLine("adddev-nearby-out", "Waiting for that device...");
  tickCode();
  addDevice.codeTimer = every(tickCode, kPollMs);
}

async function pairedDone(name) {
  addDevice.connectedId = null;
  addDevice.busy = false;
  hideCodePanel();
  await addDevice.refreshDevices();
  closeAddDevice();
  addDevice.onPaired(name);
}

// A device that dialled this one: its request is accepted with a code shown here, and the
// exchange waits on its connection until the other human types the code.
export async function acceptNearbyRequest(requestId, name) {
  beginCodePanel(name);
  let code;
  try {
    code = await invoke("lan_approve_accept_cmd", { requestId });
  } catch (e) {
    failCodePanel(failureText(e));
    return;
  }
  if (!code || !code.id) {
    failCodePanel("That device is no longer waiting. Ask it to try again.");
    return;
  }
  const id = code.id;
  showCode(code);
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, kPollMs));
    if (addDevice.connectedId !== id) return;
    let answer = null;
    try {
      answer = await invoke("lan_approve_accept_poll_cmd", { codeId: id });
    } catch {
      answer = null;
    }
    if (addDevice.connectedId !== id) return;
    if (!answer) continue;
    const view = acceptOutcomeView(answer, addDevice.joinerName);
    if (view.paired) {
      await pairedDone(view.name);
      return;
    }
    cancelNearbyConnect();
    failCodePanel(view.sentence);
    return;
  }
}

export async function startNearbyPairing(hosts, port, name, pv) {
  beginCodePanel(name);
  let code;
  try {
    code = await invoke("lan_pair_code_create_cmd", {});
  } catch (e) {
    failCodePanel("Could not start pairing: " + failureText(e));
    return;
  }
  const id = code.id;
  showCode(code);
  for (;;) {
    let failure = null;
    try {
      await invoke("lan_approve_deliver_cmd", { codeId: id, hosts, port, pv: pv ?? null, name: addDevice.joinerName });
    } catch (e) {
      failure = e;
    }
    if (addDevice.connectedId !== id) return;
    if (!failure) {
      await pairedDone(addDevice.joinerName);
      return;
    }
    const f = nearbyPairingError(failure);
    if (f.dead) {
      cancelNearbyConnect();
      hideCodePanel();
      setLine("adddev-nearby-out", f.sentence + " Pick that device again to get a fresh code.");
      return;
    }
    if (f.unconfirmed) {
      setLine("adddev-nearby-out", f.sentence);
      tickCode();
      return;
    }
    if (!f.redial) {
      cancelNearbyConnect();
      hideCodePanel();
      setLine("adddev-nearby-out", f.sentence);
      return;
    }
    setLine("adddev-nearby-out", f.sentence + " Still waiting -- they can try again.");
    tickCode();
  }
}

async function connectByAddress() {
  setLine("adddev-address-out", "");
  let target;
  try {
    target = await invoke("lan_approve_dial_address_cmd", { text: $("adddev-address").value });
  } catch (e) {
    setLine("adddev-address-out", failureText(e));
    return;
  }
  startNearbyPairing(target.hosts, target.port, "", target.pv);
}

export function openAddDevice() {
  clearCodes();
  $("adddev-pair-out").textContent = "";
  resetNearby();
  const overlay = $("adddev-overlay");
  overlay.classList.add("show");
  overlayOpened(overlay);
  return startBrowse();
}

export function closeAddDevice() {
  const overlay = $("adddev-overlay");
  if (!overlay.classList.contains("show")) return;
  cancelNearbyConnect();
  hideCodePanel();
  stopEvery(addDevice.pollTimer);
  addDevice.pollTimer = null;
  invoke("lan_approve_browse_stop_cmd", {}).catch(() => {});
  overlay.classList.remove("show");
  overlayClosed(overlay);
}

async function pairByCodes() {
  const out = $("adddev-pair-out");
  out.textContent = "";
  const plan = manualPairArgs($("adddev-code").value, $("adddev-shortcode-in").value, $("adddev-name").value);
  if (plan.error) {
    out.textContent = plan.error;
    return;
  }
  const button = $("adddev-pair");
  button.disabled = true;
  try {
    await invoke("pair_new_device", plan.args);
    out.textContent = 'Added "' + plan.args.name + '".';
    clearCodes();
    await addDevice.refreshDevices();
  } catch (e) {
    out.textContent = failureText(e);
  } finally {
    button.disabled = false;
  }
}

export function wireAddDevice({ refreshDevices, onPaired }) {
  addDevice.refreshDevices = refreshDevices;
  if (onPaired) addDevice.onPaired = onPaired;
  for (const id of ["adddev-open", "adddev-open-main", "settings-add-device"]) {
    const b = $(id);
    if (b) b.addEventListener("click", () => openAddDevice());
  }
  $("adddev-close").addEventListener("click", closeAddDevice);
  $("adddev-pair").addEventListener("click", pairByCodes);
  $("adddev-address-go").addEventListener("click", connectByAddress);
  $("adddev-nearby-cancel").addEventListener("click", async () => {
    // The code leaves the screen at once; the panel closes once the program has retired it, so a
    // code typed on the other device after that is refused.
    setLine("adddev-nearby-code", "");
    await cancelNearbyConnect();
    if (addDevice.busy) return;  // another attempt began meanwhile
    failCodePanel("Cancelled -- nothing was sent to that device.");
    addDevice.sig = null;
  });
  window.addEventListener("pagehide", () => invoke("lan_approve_browse_stop_cmd", {}).catch(() => {}));
}
