// The own-device side of the Send files tab: files are staged with the system's file picker, and
// a tile per trusted device that is online queues each staged file for that device. A queued send
// is a transfer like any other: it shows in the transfers list, survives a restart, can be
// cancelled there, and waits for a device that is away. Tiles follow the status refresh's peer
// list and are redrawn only when it changed. The section stays hidden in a build whose back end
// cannot queue sends yet.
import { $, invoke } from "./bridge.js";
import { commandMissing } from "./format.js";
import { page } from "./page_state.js";
import { handleError, showStatus } from "./ui_errors.js";
import { deviceTiles, fileBasename, stagePaths, tilesSignature } from "./send_model.js";
import { filesendErrorMessage } from "./transfers_model.js";
import { refreshTransfers } from "./transfers_list.js";

const TILES_MS = 2000;
const send = { staged: [], sig: null, inFlight: new Set() };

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
  setInterval(renderSendTiles, TILES_MS);
}
