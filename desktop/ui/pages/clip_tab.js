// The Clipboard tab: the history list rebuilt from each status refresh only when its signature
// changes, the search with its debounced full-text query, the keyboard, previews and row actions.
import { $, SMOOTH, invoke, setHidden, setText } from "./bridge.js";
import { boundPeerText, timeText } from "./format.js";
import {
  FILE_MIME,
  batchSize,
  copyMessage,
  counterText,
  deleteFocusTarget,
  deleteQuestion,
  deviceLabelText,
  highlightSegments,
  historyMatches,
  isFileClip,
  makePreviewCache,
  renderSignature,
  stepSelection,
} from "./history_model.js";
import { handleError, showError, showStatus } from "./ui_errors.js";
import { anyOverlayVisible, confirmDialog } from "./overlays.js";
import { updateAcceptBanner as updateAcceptBannerCount } from "./clip_panels.js";
import { page } from "./page_state.js";

const st = {
  allItems: [],
  batch: 10,
  shown: 0,
  query: null,
  selectedClipId: null,
  selectedIndex: -1,
  renderedIds: [],
  openPreviewIds: new Set(),
  cache: makePreviewCache(),
  archive: { results: null, query: "" },
  archiveToken: 0,
  archiveTimer: null,
  sig: null,
  deviceNames: new Map(),  // device id -> name, for the rows' labels
  lastFileItems: [],
  growPending: false,
  refresh: async () => {},
  isActive: () => true,
  onRendered: () => {},
};

export const clipState = st;

const labelOf = (item) => deviceLabelText(item.device, st.deviceNames);

export function setHistory(items, displayLimit, names = st.deviceNames) {
  st.allItems = Array.isArray(items) ? items : [];
  st.deviceNames = names;
  st.batch = batchSize(displayLimit);
  renderHistory();
}

const searchText = () => $("search").value.toLowerCase();
const rowsOf = () => [...$("history").children].filter((li) => li.dataset.clipId !== undefined);
const rowById = (id) => rowsOf().find((li) => li.dataset.clipId === String(id)) || null;
const itemById = (id) => historyMatches(st.allItems, st.query, st.archive).find((it) => it.id === id)
  || st.allItems.find((it) => it.id === id);

export function highlightInto(el, text, query) {
  el.replaceChildren();
  for (const seg of highlightSegments(text, query)) {
    if (seg.hit) {
      const m = document.createElement("mark");
      m.className = "hl";
      m.textContent = seg.text;
      el.append(m);
    } else if (seg.text) {
      el.append(document.createTextNode(seg.text));
    }
  }
}

function paintSelection() {
  const rows = rowsOf();
  st.selectedIndex = -1;
  rows.forEach((li, i) => {
    const on = st.selectedClipId !== null && li.dataset.clipId === String(st.selectedClipId);
    li.classList.toggle("sel", on);
    if (on) st.selectedIndex = i;
  });
}

function select(id) {
  st.selectedClipId = id;
  paintSelection();
}

function fillPreview(box, rec) {
  box.replaceChildren();
  if (rec && rec.kind === "image" && rec.image_b64) {
    const img = document.createElement("img");
    img.src = "data:image/png;base64," + rec.image_b64;
    img.alt = "Image clip preview";
    box.append(img);
  } else if (rec && rec.kind === "text") {
    const pre = document.createElement("pre");
    pre.textContent = rec.text ?? "";
    box.append(pre);
  } else {
    box.textContent = "No preview available for this clip.";
  }
}

function togglePreview(li, id) {
  const open = li.querySelector(".expando");
  const view = li.querySelector(".view-btn");
  if (open) {
    open.remove();
    st.openPreviewIds.delete(id);
    if (view) view.textContent = "View";
    return;
  }
  st.openPreviewIds.add(id);
  if (view) view.textContent = "Hide";
  const box = document.createElement("div");
  box.className = "expando";
  box.tabIndex = 0;
  li.append(box);
  if (st.cache.has(id)) {
    fillPreview(box, st.cache.get(id));
    return;
  }
  box.textContent = "Loading preview...";
  invoke("preview_history_item", { id }).then(
    (rec) => {
      st.cache.set(id, rec);
      if (box.isConnected) fillPreview(box, rec);
    },
    (e) => {
      if (box.isConnected) box.textContent = "Could not load preview. Copy the clip to see it in another app.";
      handleError(e);
    },
  );
}

export function evictPreview(id) {
  st.cache.evict(id);
  st.openPreviewIds.delete(id);
}

function copyItem(li, item) {
  if (li.querySelector(".expando")) togglePreview(li, item.id);
  invoke("copy_history_item", { id: item.id }).then(
    () => showStatus(copyMessage(item)),
    (e) => showError(e),
  );
}

async function deleteItem(item) {
  const status = page.lastStatus || {};
  const ok = await confirmDialog(deleteQuestion(!!status.delete_everywhere, status.other_devices_seen !== false));
  if (!ok) return;
  const target = deleteFocusTarget(st.renderedIds, item.id);
  try {
    await invoke("delete_history_item", { id: item.id });
  } catch (e) {
    handleError(e);
    return;
  }
  evictPreview(item.id);
  await st.refresh();
  const row = target === null ? null : rowById(target);
  const span = row && row.querySelector(".preview");
  if (span) span.focus();
  else $("search").focus();
}

function button(label, title, aria, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  if (title) b.title = title;
  if (aria) b.setAttribute("aria-label", aria);
  b.addEventListener("click", onClick);
  return b;
}

function buildRow(item, query) {
  const li = document.createElement("li");
  li.className = "stacked";
  li.dataset.clipId = String(item.id);
  const device = boundPeerText(labelOf(item));

  const span = document.createElement("span");
  span.className = "preview";
  span.title = "Click to preview, double-click to copy";
  span.setAttribute("role", "button");
  span.tabIndex = 0;
  span.setAttribute("aria-describedby", "clip-row-hint");
  // One line of the clip, ending in an ellipsis; View shows it whole.
  span.dataset.summary = "";
  if (item.thumb) {
    const img = document.createElement("img");
    img.className = "thumb";
    img.alt = "";
    img.src = "data:image/png;base64," + item.thumb;
    const cap = document.createElement("span");
    cap.className = "thumbcap";
    cap.dataset.summary = "";
    highlightInto(cap, item.preview, query);
    span.append(img, cap);
    span.classList.add("has-thumb");
  } else {
    highlightInto(span, item.preview, query);
  }
  let clickTimer = null;
  span.addEventListener("focus", () => select(item.id));
  span.addEventListener("click", () => {
    select(item.id);
    if (clickTimer) return;
    clickTimer = setTimeout(() => {
      clickTimer = null;
      togglePreview(li, item.id);
    }, 250);
  });
  span.addEventListener("dblclick", () => {
    clearTimeout(clickTimer);
    clickTimer = null;
    select(item.id);
    copyItem(li, item);
  });
  span.addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter" && ev.key !== " ") return;
    ev.preventDefault();
    ev.stopPropagation();
    select(item.id);
    if (ev.key === "Enter") copyItem(li, item);
    else togglePreview(li, item.id);
  });

  const meta = document.createElement("div");
  meta.className = "rowmeta";
  if (item.pinned) {
    const pill = document.createElement("span");
    pill.className = "pill";
    pill.textContent = "pinned";
    meta.append(pill);
  }
  const m = document.createElement("span");
  m.className = "meta";
  m.textContent = device + " " + timeText(item.ts);
  const grow = document.createElement("span");
  grow.className = "grow";
  const actions = document.createElement("span");
  actions.className = "rowactions";
  const copy = button("Copy", "Copy this clip to the clipboard", "Copy clip from " + device, () => {
    select(item.id);
    copyItem(li, item);
  });
  const view = button("View", "Show or hide the full clip", "View clip from " + device, () => {
    select(item.id);
    togglePreview(li, item.id);
    const open = !!li.querySelector(".expando");
    view.setAttribute("aria-label", (open ? "Hide preview of clip from " : "View clip from ") + device);
  });
  view.classList.add("view-btn");
  const pin = button(item.pinned ? "Unpin" : "Pin", "", (item.pinned ? "Unpin clip from " : "Pin clip from ") + device, () => {
    pin.disabled = true;
    invoke("set_clip_pinned", { id: item.id, pinned: !item.pinned }).then(
      () => st.refresh(),
      (e) => {
        pin.disabled = false;
        showError(e);
      },
    );
  });
  const del = button("Delete", "Delete this everywhere", device ? "Delete clip from " + device : "", () => deleteItem(item));
  actions.append(copy, view, pin, del);
  meta.append(m, grow, actions);
  li.append(span, meta);
  return li;
}

function scheduleGrowth() {
  if (st.growPending) return;
  st.growPending = true;
  requestAnimationFrame(() => {
    st.growPending = false;
    const list = $("history");
    if (!list || list.getClientRects().length === 0) return;
    const matches = historyMatches(st.allItems, st.query, st.archive);
    if (st.shown >= matches.length) return;
    if (list.getBoundingClientRect().bottom - window.innerHeight > 240) return;
    st.shown += st.batch;
    renderHistory();
  });
}

function updateAcceptBanner() {
  updateAcceptBannerCount(st.allItems.filter((it) => it.mime === FILE_MIME && it.saved === false).length);
}

export function renderHistory() {
  const query = searchText();
  st.lastFileItems = st.allItems.filter(isFileClip);
  const hasClips = st.allItems.some((it) => !isFileClip(it));
  setHidden($("clear-row"), !hasClips);
  setHidden($("history-hint"), !hasClips);
  if (query !== st.query) {
    st.query = query;
    st.shown = st.batch;
    st.selectedIndex = 0;
  }
  if (st.shown < st.batch) st.shown = st.batch;
  const matches = historyMatches(st.allItems, query, st.archive);
  setText("search-count", counterText(query, matches.length, st.shown));
  const rows = matches.slice(0, st.shown);
  const sig = renderSignature(query, st.shown, matches.length, rows, labelOf);
  const list = $("history");
  if (sig === st.sig && list.children.length > 0) {
    paintSelection();
    updateAcceptBanner();
    if (matches.length > rows.length) scheduleGrowth();
    st.onRendered();
    return;
  }
  st.sig = sig;
  // A rebuild (a device renamed, a clip pinned elsewhere) keeps the keyboard where it was: the same
  // control of the same clip's row, or the search field when that clip is gone.
  const focused = list.contains(document.activeElement) ? document.activeElement : null;
  const focusedRow = focused && focused.closest("li[data-clip-id]");
  const focusedAt = focusedRow ? [...focusedRow.querySelectorAll(ROW_CONTROLS)].indexOf(focused) : -1;
  list.replaceChildren();
  st.renderedIds = [];
  for (const item of rows) {
    const li = buildRow(item, query);
    list.append(li);
    st.renderedIds.push(item.id);
    if (st.openPreviewIds.has(item.id)) {
      st.openPreviewIds.delete(item.id);
      togglePreview(li, item.id);
    }
  }
  if (st.selectedClipId !== null && !st.renderedIds.includes(st.selectedClipId)) {
    if (rows.length === 0) st.selectedClipId = null;
    else st.selectedClipId = rows[Math.min(Math.max(0, st.selectedIndex), rows.length - 1)].id;
  }
  paintSelection();
  if (rows.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = query
      ? "No clips match your search."
      : "Nothing here yet - copy something on any of your devices and it shows up here.";
    list.append(li);
  }
  if (focusedRow) {
    const again = list.querySelector('li[data-clip-id="' + focusedRow.dataset.clipId + '"]');
    const controls = again ? [...again.querySelectorAll(ROW_CONTROLS)] : [];
    (controls[focusedAt] || controls[0] || $("search")).focus({ preventScroll: true });
  }
  updateAcceptBanner();
  if (matches.length > rows.length) scheduleGrowth();
  st.onRendered();
}

const ROW_CONTROLS = "button, [tabindex='0']";

function queryArchive() {
  const q = searchText();
  clearTimeout(st.archiveTimer);
  if (!q) {
    st.archive = { results: null, query: "" };
    return;
  }
  st.archiveToken += 1;
  const token = st.archiveToken;
  st.archiveTimer = setTimeout(() => {
    invoke("search_history", { query: q, limit: 200, offset: 0 }).then(
      (rows) => {
        if (token !== st.archiveToken) return;
        st.archive = { results: (Array.isArray(rows) ? rows : []).filter((r) => !isFileClip(r)), query: q };
        renderHistory();
      },
      () => {},
    );
  }, 200);
}

function moveSelection(step) {
  const rows = rowsOf();
  const matches = historyMatches(st.allItems, st.query, st.archive);
  const onScreen = st.selectedClipId !== null && st.renderedIds.includes(st.selectedClipId);
  const r = stepSelection(onScreen ? st.selectedIndex : -1, rows.length, step, matches.length > rows.length);
  if (!r) return;
  let index = r.index;
  if (r.grow) {
    st.shown += st.batch;
    renderHistory();
    index = Math.min(index, rowsOf().length - 1);
  }
  const target = rowsOf()[index];
  if (!target) return;
  select(Number(target.dataset.clipId));
  target.scrollIntoView({ block: "nearest", behavior: SMOOTH });
}

function activateSelected() {
  if (st.selectedClipId === null) return;
  const li = rowById(st.selectedClipId);
  const item = itemById(st.selectedClipId);
  if (li && item) copyItem(li, item);
}

function onHistoryKey(ev) {
  if (!st.isActive() || anyOverlayVisible()) return;
  const search = $("search");
  const active = document.activeElement;
  const tag = active ? active.tagName : "";
  const inSearch = active === search;
  if (!inSearch && (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (active && active.isContentEditable))) return;
  const actionable = !!active && (tag === "BUTTON" || tag === "A" || tag === "SUMMARY" || active.getAttribute("role") === "button");
  if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
    if (rowsOf().length === 0) return;
    ev.preventDefault();
    moveSelection(ev.key === "ArrowDown" ? 1 : -1);
    return;
  }
  if (ev.key === "Enter") {
    if (actionable || st.selectedClipId === null) return;
    ev.preventDefault();
    activateSelected();
    return;
  }
  if (ev.key === "Escape") {
    if (search.value) {
      search.value = "";
      renderHistory();
      queryArchive();
      search.focus();
    } else if (inSearch) {
      search.blur();
    }
    return;
  }
  if (inSearch || actionable) return;
  if (ev.isComposing || ev.keyCode === 229 || ev.key === "Dead") return;
  if (ev.metaKey || ev.ctrlKey || ev.altKey || ev.key.length !== 1) return;
  ev.preventDefault();
  search.focus();
  const start = search.selectionStart ?? search.value.length;
  const end = search.selectionEnd ?? start;
  search.setRangeText(ev.key, start, end, "end");
  search.dispatchEvent(new Event("input", { bubbles: true }));
}

// The tab bar's entry: entering the tab repaints the list in full.
export const tabEntry = {
  id: "clip",
  wire: ({ refresh, isShown }) => wireClipTab({ refresh, isActive: () => isShown("clip") }),
  entered: (shown) => {
    if (shown) st.sig = null;
  },
};

function wireClipTab({ refresh, isActive }) {
  st.refresh = refresh;
  st.isActive = isActive;
  $("search").addEventListener("input", () => {
    renderHistory();
    queryArchive();
  });
  window.addEventListener("keydown", onHistoryKey);
  window.addEventListener("scroll", scheduleGrowth, { passive: true });
  window.addEventListener("resize", scheduleGrowth);
}
