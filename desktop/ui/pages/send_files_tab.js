// The Send files tab's sending side: files are staged in the hero zone (with the system's file
// picker, or dropped anywhere on the window), and a tile per trusted device that is online queues
// each staged file for that device; a file dropped straight onto a tile goes to that tile's target. A queued send is a
// transfer like any other: it shows in the transfers list, survives a restart, can be cancelled
// there, and waits for a device that is away. While an internet account is linked, tiles for the
// account's own devices and for its contacts, and an e-mail card for any address, send the staged
// files over the internet (the command stays pending while the recipient answers and the files
// travel). A peer on the network not trusted yet gets a tile too: its files are offered to the
// mesh's trusted devices. "Email..." and "Get a link" always close the list; without an account
// they point at the hint on linking one. Tiles are redrawn only when what they show changed. The
// section stays hidden in a build whose back end cannot queue sends yet.
import { $, invoke, listen } from "./bridge.js";
import { commandMissing } from "./format.js";
import { page } from "./page_state.js";
import { acct } from "./account_section.js";
import { contactsState } from "./contacts_panel.js";
import { confirmDialogAnswer } from "./overlays.js";
import { clearActionError, handleError, showStatus } from "./ui_errors.js";
import {
  ASK_FIRST_QUESTION,
  EMAIL_TILE,
  LINK_TILE,
  sendEmptyHint,
  accountTiles,
  accountTilesSignature,
  askFirstOverrides,
  asksFirst,
  deviceTiles,
  dropPoint,
  droppedPaths,
  fileBasename,
  heroCount,
  kNoDeviceDropped,
  kNoDeviceZone,
  makeDropGuard,
  sendNowhere,
  sendTargetsEmpty,
  stagePaths,
  tilesSignature,
  untrustedPeerTiles,
} from "./send_model.js";
import { filesendErrorMessage } from "./transfers_model.js";
import { refreshTransfers, transfersTabEntered } from "./transfers_list.js";
import { refreshShareLinks, shareStagedFiles } from "./share_links.js";

const send = { tilesWired: false, staged: [], sig: null, accountSig: null, accountTiles: [], inFlight: new Set(), privacy: null };
// What a drop on each tile does with the dropped paths (the tile's own target, at once).
const tileDrops = new WeakMap();
const dropGuard = makeDropGuard(300);

function renderStaged() {
  const n = send.staged.length;
  $("hero-empty").hidden = n > 0;
  $("hero-staged").hidden = n === 0;
  $("hero-drop").classList.toggle("staged", n > 0);
  $("hero-count").textContent = n > 0 ? heroCount(n) : "";
  $("hero-chips").replaceChildren(
    ...send.staged.map((p) => {
      const li = document.createElement("li");
      const name = document.createElement("span");
      name.textContent = fileBasename(p);
      name.title = p;
      const rm = document.createElement("button");
      rm.type = "button";
      rm.className = "icon";
      rm.textContent = "x";
      rm.setAttribute("aria-label", "Remove " + fileBasename(p));
      rm.addEventListener("click", () => {
        send.staged = send.staged.filter((q) => q !== p);
        renderStaged();
      });
      li.append(name, rm);
      return li;
    }),
  );
  // A highlighted tile sends the staged files on its next click.
  for (const tile of document.querySelectorAll("#tab-files .send-tile")) tile.classList.toggle("ready", n > 0);
}

// Whether there is nowhere to send to; the drop zone then says so and holds nothing new.
const nowhere = () => sendNowhere(page.peers, acct.linked ? send.accountTiles : [], acct.linked && acct.serverConfigured);

function paintHeroZone() {
  const none = nowhere();
  const empty = $("hero-empty");
  const text = none ? kNoDeviceZone : "Drop files here, or click to choose";
  if (empty.textContent !== text) empty.textContent = text;
  // Set only when they move: an idle window's refreshes leave the document as it was.
  const label = none ? kNoDeviceZone : "Drop files here, or click to choose files to send";
  if (empty.getAttribute("aria-label") !== label) empty.setAttribute("aria-label", label);
  if (empty.getAttribute("aria-disabled") !== String(none)) empty.setAttribute("aria-disabled", String(none));
  $("hero-drop").classList.toggle("nowhere", none);
  if (!none && $("hero-error").textContent === kNoDeviceDropped) $("hero-error").textContent = "";
}

function stageFiles(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  if (nowhere()) {
    $("hero-error").textContent = kNoDeviceDropped;
    return;
  }
  send.staged = stagePaths(send.staged, paths);
  $("hero-error").textContent = "";
  renderStaged();
}

async function pickFiles() {
  if (nowhere()) {
    $("hero-error").textContent = kNoDeviceDropped;
    return false;
  }
  const picked = await invoke("pick_files_for_send");
  if (Array.isArray(picked)) stageFiles(picked);
  return send.staged.length > 0;
}

// The files a tile sends: those dropped on it, or else the staged ones (picked first when none
// are), taken off the staging area with the tile marked busy; null when there is nothing to send.
async function takeTilePaths(tile, button, dropped) {
  if (dropped) return dropped;
  if (send.inFlight.has(tile.key)) return null;
  try {
    if (send.staged.length === 0 && !(await pickFiles())) return null;
  } catch (e) {
    handleError(e);
    return null;
  }
  const paths = send.staged;
  send.staged = [];
  renderStaged();
  send.inFlight.add(tile.key);
  button.disabled = true;
  return paths;
}

// `dropped`: files dropped on the tile, sent without touching the staged ones or marking the tile.
async function sendToDevice(tile, button, dropped = null) {
  const paths = await takeTilePaths(tile, button, dropped);
  if (!paths) return;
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
    if (!dropped) {
      send.staged = stagePaths(send.staged, paths);
      renderStaged();
    }
    handleError({ ...(typeof e === "object" && e ? e : {}), message: filesendErrorMessage(e) });
  } finally {
    if (!dropped) {
      send.inFlight.delete(tile.key);
      if (button.isConnected) button.disabled = false;
    }
    refreshTransfers();
  }
}

// A peer not trusted yet: each file is offered to the mesh's trusted devices, one call a file; a
// failed one is reported and the next still goes.
async function sendToUntrusted(tile, button, dropped = null) {
  const paths = await takeTilePaths(tile, button, dropped);
  if (!paths) return;
  clearActionError();
  try {
    for (const path of paths) {
      try {
        await invoke("send_file_path", { path });
      } catch (e) {
        handleError(e);
      }
    }
  } finally {
    if (!dropped) {
      send.inFlight.delete(tile.key);
      for (const b of document.querySelectorAll("#fs-tiles .send-tile")) if (b.dataset.key === tile.key) b.disabled = false;
    }
  }
}

function paintEmptyHint() {
  const hint = $("send-empty-hint");
  if (!hint) return;
  const empty = sendTargetsEmpty(page.peers, acct.linked ? send.accountTiles : []);
  const text = sendEmptyHint(acct.linked, acct.serverConfigured);
  if (hint.textContent !== text) hint.textContent = text;
  if (hint.hidden !== !empty) hint.hidden = !empty;
  paintHeroZone();
}

function deviceButton(t, trusted) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "send-tile";
  b.dataset.kind = "device";
  b.dataset.key = t.key;
  b.disabled = send.inFlight.has(t.key);
  b.classList.toggle("ready", send.staged.length > 0);
  if (trusted) {
    b.dataset.deviceId = t.deviceId;
    b.textContent = "Send to " + t.name;
    b.addEventListener("click", () => sendToDevice(t, b));
    tileDrops.set(b, (paths) => sendToDevice(t, b, paths));
    return b;
  }
  const label = document.createElement("span");
  label.className = "tile-label";
  label.textContent = t.name;
  const sub = document.createElement("span");
  sub.className = "tile-sub muted";
  sub.textContent = t.sub;
  b.title = t.name;
  b.append(label, sub);
  b.addEventListener("click", () => sendToUntrusted(t, b));
  tileDrops.set(b, (paths) => sendToUntrusted(t, b, paths));
  return b;
}

// The tiles are drawn from the device list the status refresh reads: drawn again when it has.
export function peersChanged() {
  if (send.tilesWired) renderSendTiles();
}

export function renderSendTiles() {
  const ul = $("fs-tiles");
  if (!ul) return;
  paintEmptyHint();
  const trusted = deviceTiles(page.peers);
  const untrusted = untrustedPeerTiles(page.peers);
  const sig = tilesSignature(trusted) + tilesSignature(untrusted);
  if (sig === send.sig) return;
  send.sig = sig;
  ul.replaceChildren(
    ...[...trusted.map((t) => [t, true]), ...untrusted.map((t) => [t, false])].map(([t, isTrusted]) => {
      const li = document.createElement("li");
      li.append(deviceButton(t, isTrusted));
      return li;
    }),
  );
}

// Without an account the e-mail and link tiles lead here: the hint that says how to get one.
export function showFilesendGateHint() {
  const tab = $("navtab-files");
  if (!tab.classList.contains("active")) tab.click();
  const gate = $("filesend-gate");
  if (gate) gate.scrollIntoView({ block: "nearest" });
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
  if (tile.kind === "email") return acct.linked ? showEmailCard() : showFilesendGateHint();
  if (tile.kind === "link" && !acct.linked) return showFilesendGateHint();
  if (send.inFlight.has(tile.key)) return;
  send.inFlight.add(tile.key);
  button.disabled = true;
  try {
    if (send.staged.length === 0 && !(await pickFiles())) return;
    const paths = send.staged;
    send.staged = [];
    renderStaged();
    if (tile.kind === "link") await shareStagedFiles(paths);
    else await sendToContact(tile.email, paths, tile.kind === "device" ? tile.deviceId : null);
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
  b.classList.toggle("ready", send.staged.length > 0);
  b.addEventListener("click", () => sendToAccountTile(t, b));
  tileDrops.set(b, (paths) => {
    if (t.kind === "email") {
      if (!acct.linked) return showFilesendGateHint();
      stageFiles(paths);
      return showEmailCard();
    }
    if (t.kind === "link") return stageFiles(paths);
    return sendToContact(t.email, paths, t.kind === "device" ? t.deviceId : null);
  });
  return b;
}

export function renderAccountTiles() {
  const ul = $("fs-account-tiles");
  if (!ul) return;
  // Without an account server the e-mail and link tiles could only lead to a dead end.
  ul.hidden = !acct.serverConfigured;
  if (!acct.linked) $("fs-email-card").hidden = true;
  const tiles = acct.linked ? accountTiles(contactsState.lastOwnDevices, contactsState.lastContacts, acct.email) : [];
  send.accountTiles = tiles.slice();
  paintEmptyHint();
  if (acct.serverConfigured) tiles.push(EMAIL_TILE, LINK_TILE);
  const sig = JSON.stringify([acct.linked, accountTilesSignature(tiles)]);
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

// The address cannot take a direct transfer: the staged files (or the picker's choice) become
// share links instead.
async function linkInstead() {
  $("fs-not-available").hidden = true;
  $("fs-email-card").hidden = true;
  try {
    if (send.staged.length === 0 && !(await pickFiles())) return;
  } catch (e) {
    return handleError(e);
  }
  const paths = send.staged;
  send.staged = [];
  renderStaged();
  await shareStagedFiles(paths);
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

// A drop anywhere on the window: onto a tile it goes to that tile's target at once; anywhere else
// it is staged. Nothing is sent without a tile under the drop.
function onDrop(payload) {
  if (!dropGuard(Date.now())) return;
  $("hero-drop").classList.remove("dragover");
  const paths = droppedPaths(payload);
  if (paths.length === 0) return;
  clearActionError();
  const tab = $("navtab-files");
  if (!tab.classList.contains("active")) tab.click();
  const at = dropPoint(payload && payload.position, window.devicePixelRatio);
  const hit = at ? document.elementFromPoint(at.x, at.y) : null;
  const tile = hit ? hit.closest(".send-tile") : null;
  const onTile = tile && tileDrops.get(tile);
  if (onTile) return onTile(paths);
  stageFiles(paths);
}

function wireHero() {
  const zone = $("hero-drop");
  zone.addEventListener("click", (ev) => {
    if (ev.target instanceof Element && $("hero-staged").contains(ev.target)) return;
    clearActionError();
    pickFiles().catch(handleError);
  });
  $("hero-empty").addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter" && ev.key !== " ") return;
    ev.preventDefault();
    $("hero-empty").click();
  });
  $("hero-add-more").addEventListener("click", (ev) => {
    ev.stopPropagation();
    clearActionError();
    pickFiles().catch(handleError);
  });
  $("hero-clear").addEventListener("click", (ev) => {
    ev.stopPropagation();
    send.staged = [];
    renderStaged();
  });
  const hover = (on) => () => zone.classList.toggle("dragover", on);
  listen("kst://drag-enter", hover(true));
  listen("kst://drag-over", hover(true));
  listen("kst://drag-leave", hover(false));
  listen("kst://drag-drop", (ev) => onDrop(ev && ev.payload));
}

// The tab bar's entry: the shell learns on every switch whether the tab is open (its nearby
// transfers follow it), and entering it reads the share links and the files' states afresh.
export const tabEntry = {
  id: "files",
  wire: () => wireSendFilesTab(),
  entered: (shown) => {
    invoke("p2p_window", { open: shown }).catch(() => {});
    if (!shown) return;
    refreshShareLinks();
    transfersTabEntered();
  },
};

async function wireSendFilesTab() {
  if (!$("fs-devices-card")) return;
  if (!(await canSendToDevices())) return;
  $("fs-devices-card").hidden = false;
  wireHero();
  renderStaged();
  // Files handed over from elsewhere (the card of a copy too large to sync) are staged here.
  page.sendFilesTake = (paths) => {
    const tab = $("navtab-files");
    if (!tab.classList.contains("active")) tab.click();
    clearActionError();
    stageFiles(paths);
  };
  renderSendTiles();
  send.tilesWired = true;
  if ($("fs-account-tiles")) {
    contactsState.redrawTiles = renderAccountTiles;
    acct.onChange.push(renderAccountTiles);
    $("fs-send").addEventListener("click", sendByEmail);
    $("fs-send-link-instead").addEventListener("click", linkInstead);
    $("fs-email-cancel").addEventListener("click", () => {
      $("fs-email-card").hidden = true;
      $("fs-not-available").hidden = true;
      $("fs-to-email").value = "";
    });
    renderAccountTiles();
  }
}
