// The Shared files tab (`SharedFiles`): browse and download from a folder another paired computer
// shares, and share one folder or drive of this computer. One state record; one action runs at a
// time (the busy guard), beside the owner-status poll. A list loads page by page and stops without
// effect once another device is chosen or another load starts. The heading pill shows this
// computer's share on every tab. The tab stays hidden in a build whose back end has no Shared files.
import { $, invoke, setClassName, setHidden, setTextContent } from "./bridge.js";
import { commandMissing } from "./format.js";
import {
  MAX_DOWNLOADS_PER_CLICK,
  NO_DEVICES,
  OWNER_POLL_MS,
  breadcrumb,
  buttonStates,
  catalogInfo,
  catalogStep,
  clampPage,
  deviceOptionLabel,
  downloadMessage,
  emptyRowText,
  entryName,
  failureMessage,
  internetLine,
  loadedList,
  modifiedText,
  nameFromPath,
  ownerPillText,
  ownerStateLine,
  pageCount,
  pageLine,
  pageRows,
  peerSharing,
  peerStateLine,
  rowsFor,
  sizeText,
} from "./shared_files_model.js";
import { onChange } from "./watch.js";
import { page } from "./page_state.js";
import { serverNamed } from "./status_model.js";

// Internet access goes through the account server: without one its box is not offered, and a
// save keeps the stored choice.
const internetOffered = () => serverNamed(page.lastStatus, "account");

const FORM_CHECKS = {
  "shared-internet": "internet",
  "shared-hidden": "hidden",
  "shared-remote": "remote_management",
  "shared-remote-restart": "remote_after_restart",
  "shared-awake": "keep_awake",
};

const state = {
  owner: null,
  peer: null,
  key: "",
  catalog: null,
  folder: "",
  page: 0,
  generation: 0,
  selected: new Set(),
  busy: false,
  polling: false,
  dirty: false,
};

function setText(id, text) {
  const el = $(id);
  if (el && el.textContent !== text) el.textContent = text;
}

const message = (text) => setText("shared-message", text);

function updateButtons() {
  for (const [id, disabled] of Object.entries(buttonStates(state))) {
    const el = $(id);
    if (el && el.disabled !== disabled) el.disabled = disabled;
  }
}

async function work(action) {
  if (state.busy) return;
  state.busy = true;
  updateButtons();
  try {
    await action();
  } catch (e) {
    message(failureMessage(e));
  } finally {
    state.busy = false;
    updateButtons();
  }
}

// --- this computer's share ---------------------------------------------------------------------

function renderOwner(owner, fill) {
  state.owner = owner;
  const pill = $("sharing-pill");
  setHidden(pill, false);
  setTextContent(pill, ownerPillText(owner));
  setClassName(pill, owner && owner.enabled && owner.available ? "pill ok" : "pill");
  setText("shared-owner-state", ownerStateLine(owner));
  const internet = internetOffered();
  setText("shared-internet-error", internetLine(owner, internet));
  setHidden($("shared-internet").closest("label"), !internet);
  setText("shared-owner-toggle", owner && owner.enabled ? "Turn sharing off" : "Turn sharing on");
  if (fill && !state.dirty) {
    $("shared-path").value = owner.path ?? "";
    $("shared-name").value = owner.name ?? "";
    for (const [id, field] of Object.entries(FORM_CHECKS)) $(id).checked = !!owner[field];
  }
  // Offered or not as the status now says, the box shows the stored choice until it is edited.
  if (!internet || !state.dirty) $("shared-internet").checked = internet && !!(owner && owner.internet);
  updateButtons();
}

async function refreshOwner(fill) {
  if (state.polling) return;
  state.polling = true;
  try {
    renderOwner(await invoke("shared_files_status", {}), fill);
  } catch (e) {
    state.owner = null;
    const pill = $("sharing-pill");
    setHidden(pill, false);
    setTextContent(pill, "Sharing off");
    setClassName(pill, "pill");
    setText("shared-owner-state", failureMessage(e));
    updateButtons();
  } finally {
    state.polling = false;
  }
}

function formSettings() {
  const settings = { path: $("shared-path").value, name: $("shared-name").value };
  for (const [id, field] of Object.entries(FORM_CHECKS)) settings[field] = $(id).checked;
  if (!internetOffered()) settings.internet = !!(state.owner && state.owner.internet);
  return settings;
}

async function pickFolder() {
  const path = await invoke("pick_folder_path", {
    title: "Choose the folder or drive to share",
    start: $("shared-path").value || undefined,
  });
  if (typeof path !== "string" || !path) return;
  $("shared-path").value = path;
  if (!$("shared-name").value.trim()) $("shared-name").value = nameFromPath(path);
  state.dirty = true;
}

async function saveSettings() {
  const owner = await invoke("shared_files_configure", { settings: formSettings() });
  state.dirty = false;
  renderOwner(owner, true);
  message("Folder settings saved. Sharing is off; turn it on when ready.");
}

async function toggleOwner() {
  const on = !(state.owner && state.owner.enabled);
  if (on && state.dirty) throw new Error("Save your folder settings before turning sharing on.");
  renderOwner(await invoke("shared_files_set_enabled", { enabled: on }), false);
  message(state.owner.enabled ? "Sharing on for paired devices." : "Sharing off. Active streams are stopping.");
}

async function rescan() {
  renderOwner(await invoke("shared_files_rescan", {}), false);
  message("The host's file list was rescanned. Other devices can load the updated list.");
}

// --- other devices' shares ---------------------------------------------------------------------

function clearDevice() {
  state.peer = null;
  state.catalog = null;
  state.selected = new Set();
  state.folder = "";
  state.page = 0;
  $("shared-remote-toggle").hidden = true;
  setText("shared-peer-state", "Choose a device to see its share.");
}

async function devices() {
  const peers = await invoke("shared_files_peers", {});
  const list = Array.isArray(peers) ? peers : [];
  const select = $("shared-device");
  const first = document.createElement("option");
  first.value = "";
  first.textContent = "Choose a paired device";
  select.replaceChildren(
    first,
    ...list.map((p) => {
      const o = document.createElement("option");
      o.value = String(p.key);
      o.textContent = deviceOptionLabel(p);
      return o;
    }),
  );
  if (list.some((p) => p.key === state.key)) {
    select.value = state.key;
  } else {
    state.key = "";
    state.generation += 1;
    clearDevice();
    render();
  }
  message(list.length ? "" : NO_DEVICES);
}

function renderPeer(status) {
  state.peer = status;
  setText("shared-peer-state", peerStateLine(status));
  const toggle = $("shared-remote-toggle");
  toggle.hidden = !status.remote_management;
  toggle.textContent = status.enabled ? "Turn sharing off" : "Turn sharing on";
  updateButtons();
}

async function peerStatus() {
  const key = state.key;
  const answer = await invoke("shared_files_peer_status", { key });
  if (key !== state.key || !answer || !answer.status) return;
  renderPeer(answer.status);
}

async function load() {
  state.generation += 1;
  const generation = state.generation;
  const key = state.key;
  state.selected = new Set();
  state.catalog = null;
  render();
  let list = { revision: null, entries: [] };
  let cursor = 0;
  for (;;) {
    const answer = await invoke("shared_files_catalog", { key, revision: list.revision, cursor });
    if (generation !== state.generation || key !== state.key) return;
    const step = catalogStep(list, cursor, answer);
    if (step.error) throw new Error(step.error);
    list = step.list;
    message("Loading file list: " + list.entries.length + " / " + list.total);
    if (step.next === null) break;
    cursor = Number(step.next);
  }
  state.catalog = loadedList(list);
  state.folder = "";
  state.page = 0;
  message("File list ready. Select files to download.");
  render();
}

async function refreshList() {
  await peerStatus();
  if (peerSharing(state.peer)) await load();
}

async function remoteToggle() {
  const answer = await invoke("shared_files_remote_enabled", { key: state.key, enabled: !state.peer.enabled });
  if (answer && answer.status) renderPeer(answer.status);
  message("The host acknowledged " + (state.peer.enabled ? "sharing on." : "sharing off."));
}

async function download() {
  const list = state.catalog;
  let started = 0;
  try {
    for (const id of [...state.selected].slice(0, MAX_DOWNLOADS_PER_CLICK)) {
      const e = list.byId.get(id);
      await invoke("shared_files_download", {
        file: { key: state.key, share_id: list.share_id, revision: list.revision, entry_id: e.id, version: e.version, name: e.name },
      });
      state.selected.delete(id);
      started += 1;
    }
  } finally {
    render();
  }
  message(downloadMessage(started, state.selected.size));
}

// --- the browser ---------------------------------------------------------------------------------

function cell(content) {
  const td = document.createElement("td");
  if (typeof content === "string") td.textContent = content;
  else if (content) td.append(content);
  return td;
}

function entryRow(e) {
  const tr = document.createElement("tr");
  let box = null;
  if (!e.directory) {
    box = document.createElement("input");
    box.type = "checkbox";
    box.checked = state.selected.has(e.id);
    box.setAttribute("aria-label", "Select " + entryName(e));
    box.addEventListener("change", () => {
      if (box.checked) state.selected.add(e.id);
      else state.selected.delete(e.id);
      updateButtons();
    });
  }
  const name = document.createElement("button");
  name.type = "button";
  name.className = "link-button";
  name.textContent = e.directory ? "> " + entryName(e) : entryName(e);
  name.addEventListener("click", () => {
    if (e.directory) {
      state.folder = e.id;
      state.page = 0;
      $("shared-search").value = "";
    } else {
      state.selected = new Set([e.id]);
    }
    render();
  });
  tr.append(cell(box), cell(name), cell(sizeText(e)), cell(modifiedText(e)));
  return tr;
}

function render() {
  const list = state.catalog;
  const rows = rowsFor(list, state.folder, $("shared-search").value);
  state.page = clampPage(state.page, rows);
  const shown = pageRows(rows, state.page);
  const body = $("shared-entries");
  if (shown.length === 0) {
    const tr = document.createElement("tr");
    const td = cell(emptyRowText(list));
    td.colSpan = 4;
    tr.append(td);
    body.replaceChildren(tr);
  } else {
    body.replaceChildren(...shown.map(entryRow));
  }
  setText("shared-breadcrumb", breadcrumb(list, state.folder, state.peer && state.peer.name));
  setText("shared-page", pageLine(list, state.page, rows));
  setText("shared-catalog-info", catalogInfo(list));
  $("shared-up").disabled = !state.folder;
  $("shared-prev").disabled = state.page === 0;
  $("shared-next").disabled = state.page >= pageCount(rows) - 1;
  updateButtons();
}

function showView(manage) {
  $("shared-browser").hidden = manage;
  $("shared-admin").hidden = !manage;
  $("shared-browse").classList.toggle("primary", !manage);
  $("shared-manage").classList.toggle("primary", manage);
  if (manage) refreshOwner(true);
}

// Called by the tab bar whenever the tab is entered.
function sharedFilesEntered() {
  refreshOwner(true);
  work(devices);
}

async function available() {
  try {
    await invoke("shared_files_status", {});
    return true;
  } catch (e) {
    return !commandMissing(e);
  }
}

// The tab bar's entry: its button shows once the commands answer (see wireSharedFilesTab).
export const tabEntry = {
  id: "shared",
  wire: ({ openTab }) => wireSharedFilesTab({ openTab }),
  entered: (shown) => {
    if (shown) sharedFilesEntered();
  },
};

async function wireSharedFilesTab({ openTab }) {
  if (!$("tab-shared") || !(await available())) return;
  const nav = $("navtab-shared");
  nav.hidden = false;
  nav.style.display = "";
  $("shared-browse").addEventListener("click", () => showView(false));
  $("shared-manage").addEventListener("click", () => showView(true));
  $("sharing-pill").addEventListener("click", () => {
    openTab("shared");
    showView(true);
  });
  $("shared-devices-refresh").addEventListener("click", () => work(devices));
  $("shared-device").addEventListener("change", () => {
    state.key = $("shared-device").value;
    state.generation += 1;
    clearDevice();
    render();
    if (state.key) work(peerStatus);
  });
  $("shared-list-refresh").addEventListener("click", () => work(refreshList));
  $("shared-remote-toggle").addEventListener("click", () => work(remoteToggle));
  $("shared-download").addEventListener("click", () => work(download));
  $("shared-search").addEventListener("input", () => {
    state.page = 0;
    render();
  });
  $("shared-up").addEventListener("click", () => {
    const e = state.catalog && state.catalog.byId.get(state.folder);
    state.folder = e ? e.parent : "";
    state.page = 0;
    render();
  });
  $("shared-prev").addEventListener("click", () => {
    state.page -= 1;
    render();
  });
  $("shared-next").addEventListener("click", () => {
    state.page += 1;
    render();
  });
  $("shared-pick").addEventListener("click", () => work(pickFolder));
  $("shared-save").addEventListener("click", () => work(saveSettings));
  $("shared-owner-toggle").addEventListener("click", () => work(toggleOwner));
  $("shared-rescan").addEventListener("click", () => work(rescan));
  for (const id of ["shared-name", ...Object.keys(FORM_CHECKS)])
    $(id).addEventListener(id === "shared-name" ? "input" : "change", () => {
      state.dirty = true;
    });
  render();
  refreshOwner(true);
  onChange("shared-files", () => refreshOwner(false), OWNER_POLL_MS, ["shared_files_status"]);
}
