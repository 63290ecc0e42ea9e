// The Transfers section of the Send files tab: every transfer of this device in one list, read
// with `transfers_search` every 3 s (and after each action), with a search field, "Clear
// finished", "Cancel all" and "Show more". Above them, the LAN transfers running right now, fed by
// the "lanfile-progress" event between polls. The list is rebuilt only when its structure changed;
// otherwise the status texts and progress bars are written in place, so a focused button keeps
// the focus. Names and texts from other devices go in as text only.
import { $, invoke, listen, setHidden } from "./bridge.js";
import { confirmDialog } from "./overlays.js";
import { clearQuietFailure, handleError, noteQuietFailure } from "./ui_errors.js";
import { page } from "./page_state.js";
import { clipState } from "./clip_tab.js";
import {
  TRANSFERS_PAGE,
  clipRowModel,
  filesendErrorMessage,
  isFinished,
  listNote,
  liveRowSet,
  liveRowsApply,
  savedFileIds,
  transferRows,
  transfersSignature,
} from "./transfers_model.js";
import { every } from "./ticker.js";
import { onChange } from "./watch.js";

const REFRESH_MS = 3000;
const FILE_STATE_MS = 30000;
const SEARCH_DEBOUNCE_MS = 200;

const xfer = {
  list: [],
  live: new Map(),
  offers: [],
  fileState: {},
  query: "",
  limit: TRANSFERS_PAGE,
  sig: null,
  timer: null,
  // How an offer row's buttons answer (the offers module owns the answer).
  answerOffer: async () => {},
};

// The pending internet offers, as the last offers poll returned them.
export function setOfferRows(offers) {
  xfer.offers = Array.isArray(offers) ? offers : [];
  renderTransfers();
}

export function setOfferResponder(fn) {
  xfer.answerOffer = fn;
}

// The live-row store: a send row made before its command starts, a receive row from its "start"
// event until the offer poll shows the offer.
export function setLanProgressRow(id, patch) {
  liveRowSet(xfer.live, id, patch);
  renderTransfers();
}

export function clearLanProgressRow(id) {
  if (xfer.live.delete(id)) renderTransfers();
}

// One click, one command: the button stays disabled (with its pending label) until the handler
// settles; a row replaced meanwhile is left alone.
async function runRowAction(button, handler, pending) {
  if (!handler || button.disabled) return;
  const label = button.textContent;
  button.disabled = true;
  if (pending) button.textContent = pending;
  try {
    await handler();
  } catch (e) {
    handleError(e);
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      button.textContent = label;
      syncListButtons();
    }
  }
}

// "Clear finished" and "Cancel all" act on the list: over a list with nothing for them they are off.
function syncListButtons() {
  const rows = xfer.list;
  setDisabled($("xfer-clear"), !rows.some((r) => isFinished(String(r.status || ""))));
  setDisabled($("xfer-cancel-all"), rows.length === 0);
}

// A poll that changes nothing leaves the document as it was.
function setDisabled(button, off) {
  if (button.disabled !== off) button.disabled = off;
}

function actionButton(row, action) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = action.label;
  if (action.primary) b.className = "primary";
  if (action.disableWhenMissing && row.missing) b.disabled = true;
  const { command, answer } = action;
  const args = action.args || (action.path !== undefined ? { path: action.path } : { transferId: row.transferId });
  const run = answer
    ? () => xfer.answerOffer(row.offer, answer.accept, answer.trustSender)
    : async () => {
        try {
          await invoke(command, args);
        } catch (e) {
          if (!action.filesendHeadline) throw e;
          throw { ...(typeof e === "object" && e ? e : {}), message: filesendErrorMessage(e) };
        }
        if (!action.path) await refreshTransfers();
      };
  b.addEventListener("click", () => runRowAction(b, run, action.pending));
  return b;
}

function removeButton(row) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "icon";
  b.textContent = "x";
  const label = "Remove " + (row.file || "this transfer") + " from list";
  b.title = label;
  b.setAttribute("aria-label", label);
  // A finished live row was never stored: removing it only drops it from the page.
  if (row.live) {
    b.addEventListener("click", () => clearLanProgressRow(row.liveId));
    return b;
  }
  // A file this device shared is a clip of the history: removing it removes the clip.
  if (row.historyClip) {
    b.addEventListener("click", () =>
      runRowAction(b, async () => {
        const ok = await confirmDialog({
          title: "Remove from history?",
          body: "Remove this from your history? This cannot be undone.",
          confirmLabel: "Remove",
          danger: true,
        });
        if (!ok) return;
        await invoke("delete_history_item", { id: row.clipId });
        clipState.cache.evict(row.clipId);
        clipState.lastFileItems = clipState.lastFileItems.filter((c) => Number(c.id) !== row.clipId);
        renderTransfers();
      }),
    );
    return b;
  }
  b.addEventListener("click", () =>
    runRowAction(b, async () => {
      const ok = await confirmDialog({
        title: "Remove this transfer?",
        body:
          "Remove this transfer from the list?\n\nThe file itself is not deleted. The list entry cannot be brought back.",
        confirmLabel: "Remove",
        danger: true,
      });
      if (!ok) return;
      await invoke("transfers_remove", { transferId: row.transferId });
      await refreshTransfers();
    }),
  );
  return b;
}

function rowItem(row) {
  const li = document.createElement("li");
  li.className = "stacked" + (row.missing ? " xfer-missing" : "");
  li.dataset.xferKey = row.key;
  const name = document.createElement("div");
  name.className = "xfer-name";
  const who = document.createElement("strong");
  who.textContent = row.peer;
  name.append(row.prefix, who);
  if (row.file) name.append(": " + row.file);
  li.append(name);
  if (row.progress !== null) {
    const bar = document.createElement("div");
    bar.className = "xfer-bar";
    bar.setAttribute("role", "progressbar");
    bar.setAttribute("aria-label", "Transfer progress");
    bar.setAttribute("aria-valuemin", "0");
    bar.setAttribute("aria-valuemax", "100");
    const fill = document.createElement("span");
    bar.append(fill);
    li.append(bar);
  }
  const meta = document.createElement("div");
  meta.className = "meta";
  const status = document.createElement("span");
  status.className = "xfer-status" + (row.danger ? " danger-text" : "");
  meta.append(status);
  if (row.missing) {
    const note = document.createElement("span");
    note.textContent = " file moved or deleted";
    meta.append(note);
  }
  for (const a of row.actions) meta.append(actionButton(row, a));
  if (row.removable) meta.append(removeButton(row));
  li.append(meta);
  return li;
}

// The parts that move without a rebuild: the status text and the bar.
function patchRow(li, row) {
  const status = li.querySelector(".xfer-status");
  if (status && status.textContent !== row.statusText) status.textContent = row.statusText;
  const bar = li.querySelector(".xfer-bar");
  if (bar && row.progress !== null && bar.getAttribute("aria-valuenow") !== String(row.progress)) {
    bar.setAttribute("aria-valuenow", String(row.progress));
    bar.firstChild.style.transform = "scaleX(" + row.progress / 100 + ")";
  }
}

export function renderTransfers() {
  const ul = $("transfers-list");
  if (!ul) return;
  const clips = clipState.lastFileItems.map((c) => clipRowModel(c, page.myDeviceId, page.peers, xfer.fileState));
  const { rows, total } = transferRows(xfer.list, xfer.fileState, undefined, xfer.live.values(), xfer.offers, clips);
  const sig = transfersSignature(rows, total);
  if (sig !== xfer.sig || !ul.firstChild) {
    const focusedKey = ul.contains(document.activeElement)
      ? document.activeElement.closest("[data-xfer-key]")?.dataset.xferKey
      : null;
    ul.replaceChildren(...rows.map(rowItem));
    const note = listNote(rows.length, total, xfer.query);
    if (note) {
      const li = document.createElement("li");
      li.className = "empty";
      li.textContent = note;
      ul.append(li);
    }
    xfer.sig = sig;
    if (focusedKey) {
      const again = [...ul.querySelectorAll("[data-xfer-key]")].find((li) => li.dataset.xferKey === focusedKey);
      const target = again && again.querySelector("button");
      (target || $("xfer-search")).focus();
    }
  }
  for (const row of rows) {
    const li = [...ul.children].find((el) => el.dataset.xferKey === row.key);
    if (li) patchRow(li, row);
  }
  const more = $("xfer-more-row");
  setHidden(more, xfer.list.length < xfer.limit);
  syncListButtons();
}

const searchArgs = () => ({ query: xfer.query || null, limit: xfer.limit, offset: 0 });
let watched = null;

export async function refreshTransfers() {
  try {
    const args = searchArgs();
    // A new search or a longer list is what the program watches from now on.
    const key = JSON.stringify(args);
    if (watched && watched.key !== key) {
      watched.key = key;
      watched.handle.rewatch([["transfers_search", args]]);
    }
    const list = await invoke("transfers_search", args);
    xfer.list = Array.isArray(list) ? list : [];
    clearQuietFailure("transfersSearch");
    renderTransfers();
  } catch (e) {
    noteQuietFailure("transfersSearch", "Could not load your transfers list. Restart Kestralon if this persists.");
  }
}

// Whether saved files still exist is asked only while the tab shows them.

// Which saved copies still exist, by id; a failed check counts as an empty answer (the next one
// runs in 30 s).
function savedFilesState(command, list) {
  if (list.length === 0) return Promise.resolve({});
  return invoke(command, { ids: list }).then(
    (state) => (state && typeof state === "object" ? state : {}),
    () => ({}),
  );
}

async function refreshFileState() {
  if (!$("tab-files").classList.contains("active")) return;
  const ids = savedFileIds(xfer.list);
  const clipIds = clipState.lastFileItems
    .filter((c) => c.saved_path && String(c.device || "") !== String(page.myDeviceId || ""))
    .map((c) => Number(c.id));
  if (ids.length === 0 && clipIds.length === 0) return;
  const [files, clips] = await Promise.all([
    savedFilesState("transfers_file_state", ids),
    savedFilesState("clip_files_state", clipIds),
  ]);
  xfer.fileState = { ...files, ...clips };
  renderTransfers();
}

export function transfersTabEntered() {
  refreshFileState();
}

export function wireTransfersList() {
  const search = $("xfer-search");
  if (!search) return;
  search.addEventListener("input", () => {
    clearTimeout(xfer.timer);
    xfer.timer = setTimeout(() => {
      xfer.query = search.value.trim();
      xfer.limit = TRANSFERS_PAGE;
      refreshTransfers();
    }, SEARCH_DEBOUNCE_MS);
  });
  $("xfer-show-more").addEventListener("click", () => {
    xfer.limit += TRANSFERS_PAGE;
    refreshTransfers();
  });
  const clear = $("xfer-clear");
  clear.addEventListener("click", () =>
    runRowAction(clear, async () => {
      const ok = await confirmDialog({
        title: "Clear finished transfers?",
        body: "Clear finished transfers from the list? Active, queued, interrupted, and expired (retry-able) transfers are kept.",
        confirmLabel: "Clear",
        danger: true,
      });
      if (!ok) return;
      await invoke("transfers_clear_finished");
      await refreshTransfers();
    }),
  );
  const cancelAll = $("xfer-cancel-all");
  cancelAll.addEventListener("click", () =>
    runRowAction(cancelAll, async () => {
      const ok = await confirmDialog({
        title: "Cancel every transfer?",
        body:
          "Cancel and remove ALL transfers? This stops every in-flight, queued, interrupted, and expired transfer and clears the whole list. Finished transfers are removed too. This cannot be undone.",
        confirmLabel: "Cancel all",
        cancelLabel: "Keep transfers",
        danger: true,
      });
      if (!ok) return;
      await invoke("filesend_cancel_all");
      await refreshTransfers();
    }),
  );
  listen("lanfile-progress", (ev) => {
    if (liveRowsApply(xfer.live, ev && ev.payload)) renderTransfers();
  });
  refreshTransfers().then(refreshFileState);
  const args = searchArgs();
  watched = { key: JSON.stringify(args), handle: onChange("transfers", refreshTransfers, REFRESH_MS, [["transfers_search", args]]) };
  // Whether a saved file is still on disk is not the program's to see change: that stays a poll.
  every(refreshFileState, FILE_STATE_MS);
}
