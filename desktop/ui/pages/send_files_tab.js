// The Send files tab's sending side: files are staged with the system's file picker, and a tile
// per trusted device that is online queues each staged file for that device. A queued send is a
// transfer like any other: it shows in the transfers list, survives a restart, can be cancelled
// there, and waits for a device that is away. While an internet account is linked, tiles for the
// account's own devices and for its contacts, and an e-mail card for any address, send the staged
// files over the internet (the command stays pending while the recipient answers and the files
// travel). Tiles are redrawn only when what they show changed. The section stays hidden in a
// build whose back end cannot queue sends yet.
import { $, invoke } from "./bridge.js";
import { commandMissing } from "./format.js";
import { page } from "./page_state.js";
import { acct } from "./account_section.js";
import { contactsState } from "./contacts_panel.js";
import { confirmDialogAnswer } from "./overlays.js";
import { clearActionError, handleError, showStatus } from "./ui_errors.js";
import {
  ASK_FIRST_QUESTION,
  accountTiles,
  accountTilesSignature,
  askFirstOverrides,
  asksFirst,
  deviceTiles,
  fileBasename,
  stagePaths,
  tilesSignature,
} from "./send_model.js";
import { filesendErrorMessage } from "./transfers_model.js";
import { refreshTransfers } from "./transfers_list.js";
import { every } from "./ticker.js";

const TILES_MS = 2000;
const send = { staged: [], sig: null, accountSig: null, inFlight: new Set(), privacy: null };

function renderStaged() {
  const ul = $("fs-staged");
  ul.replaceChildren(
    ...send.staged.map((p) => {
      const li = document.createElement("li");
      li.textContent = fileBasename(p);
      const rm = document.createElement("button");
      rm.type = "button";
      rm.className = "icon";
      rm.textContent = "x";
      rm.setAttribute("aria-label", "Remove " + fileBasename(p));
      rm.addEventListener("click", () => {
        send.staged = send.staged.filter((q) => q !== p);
        renderStaged();
      });
      li.append(" ", rm);
      return li;
    }),
  );
  $("fs-clear").hidden = send.staged.length === 0;
}

async function pickFiles() {
  const picked = await invoke("pick_files_for_send");
  if (Array.isArray(picked)) {
    send.staged = stagePaths(send.staged, picked);
    renderStaged();
  }
  return send.staged.length > 0;
}

async function sendToDevice(tile, button) {
  if (send.inFlight.has(tile.key)) return;
  try {
    if (send.staged.length === 0 && !(await pickFiles())) return;
  } catch (e) {
    return handleError(e);
  }
  const paths = send.staged;
  send.staged = [];
  renderStaged();
  send.inFlight.add(tile.key);
  button.disabled = true;
  try {
    // All files in one call: the back end checks every path before it queues any of them.
    const queued = await invoke("transfers_send", { targetDeviceId: tile.deviceId, paths });
    const n = Array.isArray(queued) ? queued.length : paths.length;
    showStatus("Queued " + n + (n === 1 ? " file" : " files") + " for " + tile.name + ".");
  } catch (e) {
    if (commandMissing(e)) {
      $("fs-devices-card").hidden = true;
      return;
    }
    // The pick stays staged so that the user can fix it and send again.
    send.staged = stagePaths(send.staged, paths);
    renderStaged();
    handleError({ ...(typeof e === "object" && e ? e : {}), message: filesendErrorMessage(e) });
  } finally {
    send.inFlight.delete(tile.key);
    if (button.isConnected) button.disabled = false;
    refreshTransfers();
  }
}

export function renderSendTiles() {
  const ul = $("fs-tiles");
  if (!ul) return;
  const tiles = deviceTiles(page.peers);
  const sig = tilesSignature(tiles);
  if (sig === send.sig) return;
  send.sig = sig;
  if (tiles.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "None of your other devices is online right now.";
    return ul.replaceChildren(li);
  }
  ul.replaceChildren(
    ...tiles.map((t) => {
      const li = document.createElement("li");
      const b = document.createElement("button");
      b.type = "button";
      b.className = "send-tile";
      b.dataset.kind = "device";
      b.dataset.deviceId = t.deviceId;
      b.textContent = "Send to " + t.name;
      b.disabled = send.inFlight.has(t.key);
      b.addEventListener("click", () => sendToDevice(t, b));
      li.append(b);
      return li;
    }),
  );
}

// The direct-connection policy, read once and kept while the page lives.
async function privacy() {
  if (!send.privacy) {
    const p = await invoke("filesend_get_privacy");
    send.privacy = { mode: String((p && p.mode) || "ask_first"), perContact: (p && p.perContact) || {} };
  }
  return send.privacy;
}

// Asks before this device's address is shown to `email` when the policy says to; the answer is
// stored as an override for that address, a dismissal stores nothing. The send goes ahead anyway.
async function resolveAskFirst(email) {
  let p;
  try {
    p = await privacy();
  } catch {
    return;
  }
  if (!asksFirst(p.mode, p.perContact, email)) return;
  const next = askFirstOverrides(p.perContact, email, await confirmDialogAnswer(ASK_FIRST_QUESTION(email)));
  if (!next) return;
  try {
    await invoke("filesend_set_privacy", { mode: p.mode, perContact: next });
    p.perContact = next;
  } catch (e) {
    handleError(e);
  }
}

// One internet send of `paths` to an account's address (one own device of it when `deviceId`).
export async function sendToContact(email, paths, deviceId) {
  clearActionError();
  await resolveAskFirst(email);
  try {
    const rows = await invoke("filesend_send", { toEmail: email, paths, toDeviceId: deviceId || null });
    const n = Array.isArray(rows) ? rows.filter((r) => r && r.status === "complete").length : 0;
    const queued = Array.isArray(rows) && rows.some((r) => r && r.status === "queued");
    showStatus(queued ? "Queued for " + email + ": it goes once they are online." : "Sent " + n + (n === 1 ? " file" : " files") + ".");
    return true;
  } catch (e) {
    handleError({ ...(typeof e === "object" && e ? e : {}), message: filesendErrorMessage(e, email) });
    return false;
  } finally {
    refreshTransfers();
  }
}

async function sendToAccountTile(tile, button) {
  if (tile.kind === "email") return showEmailCard();
  if (send.inFlight.has(tile.key)) return;
  send.inFlight.add(tile.key);
  button.disabled = true;
  try {
    if (send.staged.length === 0 && !(await pickFiles())) return;
    const paths = send.staged;
    send.staged = [];
    renderStaged();
    await sendToContact(tile.email, paths, tile.kind === "device" ? tile.deviceId : null);
  } catch (e) {
    handleError(e);
  } finally {
    send.inFlight.delete(tile.key);
    for (const b of document.querySelectorAll("#fs-account-tiles .send-tile")) if (b.dataset.key === tile.key) b.disabled = false;
  }
}

function tileButton(t) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "send-tile";
  b.dataset.kind = t.kind;
  b.dataset.key = t.key;
  if (t.kind === "contact") b.dataset.email = t.email;
  if (t.kind === "device" && t.deviceId) b.dataset.acctDeviceId = t.deviceId;
  const icon = document.createElement("span");
  icon.className = "tile-icon";
  icon.setAttribute("aria-hidden", "true");
  icon.textContent = t.initials;
  const label = document.createElement("span");
  label.className = "tile-label";
  label.textContent = t.label;
  b.title = t.label;
  b.append(icon, label);
  if (t.sub) {
    const sub = document.createElement("span");
    sub.className = "tile-sub muted";
    sub.textContent = t.sub;
    b.append(sub);
  }
  if (t.online) {
    const dot = document.createElement("span");
    dot.className = "dot online";
    dot.setAttribute("aria-hidden", "true");
    b.append(dot);
  }
  b.disabled = send.inFlight.has(t.key);
  b.addEventListener("click", () => sendToAccountTile(t, b));
  return b;
}

export function renderAccountTiles() {
  const ul = $("fs-account-tiles");
  if (!ul) return;
  ul.hidden = !acct.linked;
  if (!acct.linked) {
    send.accountSig = null;
    $("fs-email-card").hidden = true;
    return ul.replaceChildren();
  }
  const tiles = accountTiles(contactsState.lastOwnDevices, contactsState.lastContacts, acct.email);
  tiles.push({ key: "email", kind: "email", initials: "@", label: "Email...", sub: "Send to any email" });
  const sig = accountTilesSignature(tiles);
  if (sig === send.accountSig) return;
  send.accountSig = sig;
  ul.replaceChildren(
    ...tiles.map((t) => {
      const li = document.createElement("li");
      li.append(tileButton(t));
      return li;
    }),
  );
  const list = $("fs-email-suggestions");
  if (list)
    list.replaceChildren(
      ...contactsState.lastContacts.map((c) => {
        const o = document.createElement("option");
        o.value = String(c.email || "");
        return o;
      }),
    );
}

function showEmailCard() {
  $("fs-not-available").hidden = true;
  $("fs-email-card").hidden = false;
  $("fs-to-email").focus();
  $("fs-email-card").scrollIntoView({ block: "nearest" });
}

async function sendByEmail() {
  clearActionError();
  $("fs-not-available").hidden = true;
  $("fs-email-error").textContent = "";
  const field = $("fs-to-email");
  const email = field.value.trim();
  if (!email) {
    $("fs-email-error").textContent = "Enter a recipient email.";
    return field.focus();
  }
  if (send.staged.length === 0) {
    $("fs-email-error").textContent = "Choose at least one file to send.";
    return;
  }
  const button = $("fs-send");
  button.disabled = true;
  button.textContent = "Sending...";
  const paths = send.staged;
  await resolveAskFirst(email);
  try {
    await invoke("filesend_send", { toEmail: email, paths, toDeviceId: null });
    send.staged = [];
    renderStaged();
    $("fs-email-card").hidden = true;
    field.value = "";
    showStatus("Sent to " + email + ".");
  } catch (e) {
    const text = typeof e === "object" && e ? String(e.message || "") : String(e);
    if (text.includes("recipient is not available")) $("fs-not-available").hidden = false;
    handleError({ ...(typeof e === "object" && e ? e : {}), message: filesendErrorMessage(e, email) });
  } finally {
    button.disabled = false;
    button.textContent = "Send";
    refreshTransfers();
  }
}

// Whether the back end has the command: a call without its arguments is refused by the argument
// check before anything runs, while a missing command answers "Command ... not found".
async function canSendToDevices() {
  try {
    await invoke("transfers_send", {});
    return true;
  } catch (e) {
    return !commandMissing(e);
  }
}

export async function wireSendFilesTab() {
  if (!$("fs-devices-card")) return;
  if (!(await canSendToDevices())) return;
  $("fs-devices-card").hidden = false;
  $("fs-pick").addEventListener("click", () => pickFiles().catch(handleError));
  $("fs-clear").addEventListener("click", () => {
    send.staged = [];
    renderStaged();
  });
  renderStaged();
  renderSendTiles();
  every(renderSendTiles, TILES_MS);
  if ($("fs-account-tiles")) {
    contactsState.redrawTiles = renderAccountTiles;
    acct.onChange.push(renderAccountTiles);
    $("fs-send").addEventListener("click", sendByEmail);
    $("fs-email-cancel").addEventListener("click", () => {
      $("fs-email-card").hidden = true;
      $("fs-not-available").hidden = true;
      $("fs-to-email").value = "";
    });
    renderAccountTiles();
  }
}
