// The phone page of Kestralon Web: sign in with the access code shown on the desktop, then list,
// search, view, copy and download clips, add texts and upload files when allowed, and follow the
// event stream. Text from the server only ever goes in as text. The pure helpers are exported for
// the page's tests; the page itself starts only where there is a document.

export const READONLY_MESSAGE = "This session has read-only access. Ask the device owner to enable Read and add.";
const OFFLINE_MESSAGE = "You appear to be offline.";
const UNREACHABLE = "Kestralon Web is not reachable. Check that Web Access is still on.";
const WRONG_CODE = "That code is not right. Check it on the device and try again.";
const PAGE_SIZE = 50;
const INLINE_KINDS = ["text", "url", "image", "pdf", "file", "files"];

// ---- pure helpers --------------------------------------------------------------------------

export function formatSize(size) {
  if (size === null || size === undefined || !Number.isFinite(size)) return "";
  if (size < 1024) return size + " B";
  const units = ["KB", "MB", "GB", "TB"];
  let v = size / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return v.toFixed(1) + " " + units[u];
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function hhmm(d) {
  return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
}

export function formatAgo(ts, now = Date.now()) {
  const diff = now - ts;
  if (diff < 60000) return "just now";
  if (diff < 3600000) return Math.floor(diff / 60000) + " min ago";
  const d = new Date(ts);
  const today = new Date(now);
  if (sameDay(d, today)) return hhmm(d);
  const yesterday = new Date(now);
  yesterday.setDate(yesterday.getDate() - 1);
  if (sameDay(d, yesterday)) return "Yesterday " + hhmm(d);
  return d.toLocaleDateString();
}

export function dayLabel(ts, now = Date.now()) {
  const d = new Date(ts);
  if (sameDay(d, new Date(now))) return "Today";
  const yesterday = new Date(now);
  yesterday.setDate(yesterday.getDate() - 1);
  if (sameDay(d, yesterday)) return "Yesterday";
  return d.toLocaleDateString();
}

// The host part of a link: the text after "://" up to the next "/".
export function domainOf(text) {
  const t = String(text || "").trim();
  const at = t.indexOf("://");
  if (at < 0) return "";
  const rest = t.slice(at + 3);
  const slash = rest.indexOf("/");
  return slash < 0 ? rest : rest.slice(0, slash);
}

// The URL when it parses with the scheme http: or https:; null for anything else.
export function safeHttpUrl(text) {
  try {
    const u = new URL(String(text || "").trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

export function cssEscape(id) {
  return String(id).replace(/[^A-Za-z0-9_-]/g, (c) => "\\" + c);
}

// The letters and digits of a pasted text, in capitals.
export function codeSymbols(text) {
  return String(text || "")
    .replace(/[^A-Za-z0-9]/g, "")
    .toUpperCase();
}

export function listPath(cursor, query) {
  let p = "/api/v1/clips?limit=" + PAGE_SIZE;
  if (cursor) p += "&cursor=" + encodeURIComponent(cursor);
  if (query) p += "&q=" + encodeURIComponent(query);
  return p;
}

export function clipPath(id, action, fileIndex) {
  let p = "/api/v1/clips/" + encodeURIComponent(id);
  if (action) p += "/" + action;
  if (fileIndex !== undefined && fileIndex !== null) p += "?file=" + fileIndex;
  return p;
}

export function signInErrorText(status, body) {
  if (status === 429) {
    const n = body && Number.isFinite(body.retry_after_s) ? body.retry_after_s : 30;
    return "Too many attempts. Try again in " + n + " seconds.";
  }
  return WRONG_CODE;
}

export function tooLargeText(body) {
  if (body && Number.isFinite(body.max_bytes))
    return "That file is larger than the limit of " + Math.round(body.max_bytes / 1048576) + " MB.";
  return "That file is too large.";
}

export function kindOf(item) {
  return INLINE_KINDS.includes(item.kind) ? item.kind : "other";
}

// The line under an image: width x height - size, the dimensions only when both are known.
export function imageMeta(item) {
  const size = formatSize(item.size);
  if (Number.isFinite(item.width) && Number.isFinite(item.height)) return item.width + "x" + item.height + " - " + size;
  return size;
}

// ---- the page --------------------------------------------------------------------------------

const state = {
  authenticated: false,
  deviceName: "this device",
  permission: "read_only",
  clips: [],
  cursor: null,
  loading: false,
  exhausted: false,
  query: "",
  viewerId: null,
  listScrollY: 0,
  textCache: new Map(),
  listAbort: null,
  listInitialized: false,
  eventSource: null,
};
let statusGeneration = 0;
let lastDay = null;
let dragDepth = 0;
let searchTimer = null;
let submitting = false;

const $ = (id) => document.getElementById(id);

async function api(path, { method = "GET", write = false, body, headers = {}, signal } = {}) {
  const h = { ...headers };
  if (write) h["X-KST-Web"] = "1";
  return fetch(path, { method, credentials: "same-origin", headers: h, body, signal });
}

async function jsonOf(res) {
  try {
    return await res.json();
  } catch {
    return null;
  }
}

function offlineAware(text) {
  return navigator.onLine === false ? OFFLINE_MESSAGE : text;
}

function toast(text) {
  const el = document.createElement("div");
  el.className = "toast";
  el.textContent = text;
  $("toast-region").append(el);
  requestAnimationFrame(() => el.classList.add("shown"));
  setTimeout(() => {
    el.classList.remove("shown");
    setTimeout(() => el.remove(), 200);
  }, 2600);
}

function announce(text) {
  const el = $("copy-status");
  el.textContent = text;
  setTimeout(() => {
    if (el.textContent === text) el.textContent = "";
  }, 1500);
}

function showCodeError(text) {
  const el = $("code-error");
  el.textContent = text;
  el.hidden = false;
}

function setDeviceName(name) {
  state.deviceName = name || "this device";
  $("code-device-name").textContent = state.deviceName;
  $("header-device").textContent = state.deviceName;
}

function applyPermission() {
  const add = state.permission === "read_add";
  const pill = $("permission-pill");
  pill.textContent = add ? "Read and add" : "Read only";
  pill.classList.toggle("positive", add);
  $("new-clip-btn").hidden = !add;
  $("upload-btn").hidden = !add;
  $("readonly-note").hidden = add;
}

function wentReadOnly() {
  state.permission = "read_only";
  applyPermission();
  toast(READONLY_MESSAGE);
}

async function loadStatus(afterSignIn) {
  const generation = ++statusGeneration;
  let res;
  let body;
  try {
    res = await api("/api/v1/status");
    body = await jsonOf(res);
  } catch {
    if (generation === statusGeneration) showCodeError(UNREACHABLE);
    return;
  }
  if (generation !== statusGeneration) return;
  if (!res.ok || !body) {
    showCodeError(UNREACHABLE);
    return;
  }
  state.authenticated = body.authenticated === true;
  setDeviceName(body.device);
  state.permission = body.permission || "read_only";
  applyPermission();
  if (state.authenticated) {
    if (afterSignIn || $("app-screen").hidden) enterApp();
    resetAndLoadList();
    openEvents();
  } else {
    showCodeScreen();
  }
}

function showCodeScreen() {
  $("app-screen").hidden = true;
  $("code-screen").hidden = false;
}

function enterApp() {
  $("code-screen").hidden = true;
  $("app-screen").hidden = false;
}

function leaveApp() {
  if (state.eventSource) {
    state.eventSource.close();
    state.eventSource = null;
  }
  state.authenticated = false;
  state.clips = [];
  state.cursor = null;
  state.textCache = new Map();
  state.listInitialized = false;
  closeViewer();
  closeSheet();
  for (const box of codeBoxes()) box.value = "";
  showCodeScreen();
  codeBoxes()[0].focus();
}

// ---- list ------------------------------------------------------------------------------------

function resetAndLoadList() {
  state.listInitialized = true;
  if (state.listAbort) state.listAbort.abort();
  state.listAbort = null;
  state.loading = false;
  state.clips = [];
  state.cursor = null;
  state.exhausted = false;
  state.textCache = new Map();
  state.listScrollY = 0;
  closeViewer();
  $("clip-list").replaceChildren();
  lastDay = null;
  loadMore();
}

function placeholders() {
  const out = [];
  for (let i = 0; i < 3; i += 1) {
    const li = document.createElement("li");
    li.className = "placeholder";
    li.setAttribute("aria-hidden", "true");
    out.push(li);
  }
  $("clip-list").append(...out);
  return out;
}

async function loadMore() {
  if (state.loading || state.exhausted) return;
  state.loading = true;
  const shown = placeholders();
  const abort = new AbortController();
  state.listAbort = abort;
  let res;
  let body;
  try {
    res = await api(listPath(state.cursor, state.query), { signal: abort.signal });
    body = res.ok ? await jsonOf(res) : null;
  } catch {
    body = null;
  }
  for (const p of shown) p.remove();
  if (state.listAbort !== abort) return;
  state.listAbort = null;
  state.loading = false;
  if (!body || !Array.isArray(body.items)) return;
  state.cursor = body.next_cursor || null;
  if (!state.cursor) state.exhausted = true;
  state.clips.push(...body.items);
  renderAppend(body.items);
  updateEmptyState();
}

function updateEmptyState() {
  const el = $("list-empty");
  if (state.clips.length > 0) {
    el.hidden = true;
    return;
  }
  el.textContent = state.query
    ? "No clips match '" + state.query + "'."
    : "No clipboard items are available on this device.";
  el.hidden = false;
}

function dayHeading(ts) {
  const li = document.createElement("li");
  li.className = "day-heading";
  li.textContent = dayLabel(ts);
  return li;
}

function renderAppend(items) {
  const list = $("clip-list");
  for (const item of items) {
    const day = dayLabel(item.ts);
    if (day !== lastDay) {
      list.append(dayHeading(item.ts));
      lastDay = day;
    }
    list.append(buildCard(item));
  }
}

function renderPrepend(item) {
  const list = $("clip-list");
  const card = buildCard(item);
  const day = dayLabel(item.ts);
  const first = list.firstElementChild;
  if (first && first.classList.contains("day-heading") && first.textContent === day) {
    first.after(card);
  } else {
    list.prepend(card);
    list.prepend(dayHeading(item.ts));
    if (lastDay === null) lastDay = day;
  }
}

function icon(kind) {
  const t = $("icon-" + kind);
  return t ? t.content.cloneNode(true) : document.createTextNode("");
}

function textEl(tag, text, className) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.textContent = text;
  return el;
}

function actionButton(label, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.addEventListener("click", (ev) => {
    ev.stopPropagation();
    onClick(b, ev);
  });
  return b;
}

function actionLink(label, href, { download = false, newTab = false } = {}) {
  const a = document.createElement("a");
  a.className = "button";
  a.textContent = label;
  a.href = href;
  if (download) a.setAttribute("download", "");
  if (newTab) {
    a.target = "_blank";
    a.rel = "noopener noreferrer";
  }
  a.addEventListener("click", (ev) => ev.stopPropagation());
  return a;
}

function lazyThumb(img, src) {
  if (!("IntersectionObserver" in window)) {
    img.src = src;
    return;
  }
  const seen = new IntersectionObserver((entries) => {
    for (const e of entries)
      if (e.isIntersecting) {
        img.src = src;
        seen.disconnect();
      }
  });
  seen.observe(img);
}

function buildCard(item) {
  const kind = kindOf(item);
  const li = document.createElement("li");
  li.className = "clip-card";
  li.tabIndex = 0;
  li.setAttribute("role", "button");
  li.dataset.clipId = item.id;
  li.id = "clip-" + item.id;
  const head = document.createElement("div");
  head.className = "card-head";
  head.append(icon(kind), textEl("span", (item.device || "") + " - " + formatAgo(item.ts)));
  const body = document.createElement("div");
  body.className = "card-body";
  if (kind === "text") {
    body.append(textEl("div", item.preview || "", "preview"));
  } else if (kind === "url") {
    body.append(textEl("div", item.preview || "", "preview"), textEl("div", domainOf(item.preview), "meta"));
  } else if (kind === "image") {
    const img = document.createElement("img");
    img.className = "thumb";
    img.alt = item.filename || "Image";
    lazyThumb(img, clipPath(item.id, "thumb"));
    body.append(img, textEl("div", imageMeta(item), "meta"));
  } else if (kind === "pdf" || kind === "file") {
    body.append(
      textEl("div", item.filename || item.preview || ""),
      textEl("div", (item.mime || "") + " - " + formatSize(item.size), "meta"),
    );
  } else if (kind === "files") {
    const ul = document.createElement("ul");
    ul.className = "files-list";
    for (const f of item.files || []) ul.append(textEl("li", f.name + " (" + formatSize(f.size) + ")"));
    body.append(ul);
  } else {
    body.append(textEl("div", item.preview || item.filename || ""));
  }
  li.append(head, body, buildCardActions(item, kind));
  li.addEventListener("click", () => openViewer(item.id));
  li.addEventListener("keydown", (ev) => {
    if (ev.target !== li) return;
    if (ev.key === "Enter" || ev.key === " ") {
      ev.preventDefault();
      openViewer(item.id);
    }
  });
  return li;
}

function buildCardActions(item, kind) {
  const row = document.createElement("div");
  row.className = "actions";
  const view = actionButton("View", () => openViewer(item.id));
  const download = () => actionLink("Download", clipPath(item.id, "download"), { download: true });
  if (kind === "text") {
    row.append(makeCopyButton(item), view);
  } else if (kind === "url") {
    row.append(makeCopyButton(item));
    const href = safeHttpUrl(item.text || item.preview);
    if (href) row.append(actionLink("Open link", href, { newTab: true }));
    row.append(view);
  } else if (kind === "image") {
    row.append(view, download());
    if (canCopyImage()) row.append(actionButton("Copy", () => copyImage(item)));
  } else if (kind === "pdf") {
    row.append(view, download());
  } else if (kind === "files") {
    (item.files || []).forEach((f, i) =>
      row.append(actionLink("Download " + f.name, clipPath(item.id, "download", i), { download: true })),
    );
    row.append(view);
  } else {
    row.append(download(), view);
  }
  return row;
}

// ---- copy ------------------------------------------------------------------------------------

function textInHand(item) {
  if (typeof item.text === "string") return item.text;
  return state.textCache.has(item.id) ? state.textCache.get(item.id) : null;
}

async function fetchContentText(item) {
  const res = await api(clipPath(item.id, "content"));
  if (!res.ok) throw new Error("status " + res.status);
  const text = await res.text();
  state.textCache.set(item.id, text);
  return text;
}

function copied(button) {
  if (button) {
    button.textContent = "Copied";
    setTimeout(() => {
      button.textContent = "Copy";
    }, 1500);
  }
  announce("Copied");
}

function legacyCopy(text) {
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.style.position = "fixed";
  area.style.opacity = "0";
  area.style.top = "0";
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

function showCopyFallback(text) {
  const area = document.createElement("textarea");
  area.readOnly = true;
  area.rows = 6;
  area.value = text;
  openSheet("Select and copy", [
    area,
    textEl("p", "Your browser blocked automatic copying. Tap and hold the text, then choose Copy.", "hint"),
  ]);
  area.focus();
  area.select();
}

// Nothing is awaited before the copy itself: browsers allow it only inside the tap.
function copyNow(text, button) {
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(text).then(
      () => copied(button),
      () => showCopyFallback(text),
    );
    return;
  }
  if (legacyCopy(text)) copied(button);
  else showCopyFallback(text);
}

function makeCopyButton(item) {
  return actionButton("Copy", (b) => {
    const text = textInHand(item);
    if (text !== null) {
      copyNow(text, b);
      return;
    }
    b.textContent = "Loading...";
    b.disabled = true;
    fetchContentText(item).then(
      () => {
        b.disabled = false;
        b.textContent = "Tap to copy";
      },
      () => {
        b.disabled = false;
        b.textContent = "Copy";
        toast(offlineAware("Could not load the clip text."));
      },
    );
  });
}

function canCopyImage() {
  return window.isSecureContext && !!navigator.clipboard && typeof navigator.clipboard.write === "function" &&
    typeof window.ClipboardItem === "function";
}

async function copyImage(item) {
  try {
    if (!canCopyImage()) {
      toast("Copy is not available for images in this browser. Use Download instead.");
      return;
    }
    const blob = fetch(clipPath(item.id, "content"), { credentials: "same-origin" }).then((r) => r.blob());
    await navigator.clipboard.write([new window.ClipboardItem({ [item.mime || "image/png"]: blob })]);
    toast("Copied to clipboard.");
    announce("Copied");
  } catch {
    toast("Copy failed. Use Download instead.");
  }
}

// ---- viewer ----------------------------------------------------------------------------------

function findClip(id) {
  return state.clips.find((c) => c.id === id) || null;
}

function openViewer(id) {
  const item = findClip(id);
  if (!item) return;
  if (state.viewerId === null) state.listScrollY = window.scrollY;
  state.viewerId = id;
  $("viewer").hidden = false;
  document.body.classList.add("no-scroll");
  history.pushState({ kstViewer: id }, "");
  renderViewer(item);
  $("viewer-back").focus();
}

function requestCloseViewer() {
  if (history.state && history.state.kstViewer) history.back();
  else closeViewer();
}

function closeViewer() {
  if (state.viewerId === null && $("viewer").hidden) return;
  state.viewerId = null;
  if (history.state && history.state.kstViewer) history.replaceState(null, "");
  $("viewer").hidden = true;
  $("viewer-body").replaceChildren();
  $("viewer-actions").replaceChildren();
  $("viewer-title").textContent = "";
  document.body.classList.remove("no-scroll");
  window.scrollTo(0, state.listScrollY);
}

function fileRow(name, size, actions) {
  const row = document.createElement("div");
  row.className = "file-row";
  row.append(textEl("span", name, "name"), textEl("span", formatSize(size), "meta"), ...actions);
  return row;
}

function renderViewer(item) {
  const kind = kindOf(item);
  const body = $("viewer-body");
  const actions = $("viewer-actions");
  body.replaceChildren();
  actions.replaceChildren();
  $("viewer-title").textContent = (item.device || "") + " - " + formatAgo(item.ts);
  const download = () => actionLink("Download", clipPath(item.id, "download"), { download: true });
  if (kind === "text" || kind === "url") {
    actions.append(makeCopyButton(item));
    const href = kind === "url" ? safeHttpUrl(item.text || item.preview) : null;
    if (href) actions.append(actionLink("Open link", href, { newTab: true }));
    const pre = document.createElement("pre");
    const inHand = textInHand(item);
    pre.textContent = inHand !== null ? inHand : "Loading...";
    body.append(pre);
    if (inHand === null)
      fetchContentText(item).then(
        (text) => {
          if (state.viewerId === item.id) pre.textContent = text;
        },
        () => {
          if (state.viewerId === item.id) pre.textContent = "This clip could not be loaded.";
        },
      );
  } else if (kind === "image") {
    actions.append(download());
    if (canCopyImage()) actions.append(actionButton("Copy", () => copyImage(item)));
    const img = document.createElement("img");
    img.alt = item.filename || "Image";
    img.src = clipPath(item.id, "content");
    body.append(img);
    if (window.matchMedia && window.matchMedia("(pointer: coarse)").matches)
      body.append(textEl("p", "Press and hold the image to save or copy it.", "hint"));
  } else if (kind === "files") {
    (item.files || []).forEach((f, i) =>
      body.append(fileRow(f.name, f.size, [actionLink("Download", clipPath(item.id, "download", i), { download: true })])),
    );
  } else {
    actions.append(download());
    const extra = [];
    if (kind === "pdf") extra.push(actionLink("Open", clipPath(item.id, "content"), { newTab: true }));
    extra.push(download());
    body.append(fileRow(item.filename || item.preview || "File", item.size, extra));
  }
}

// ---- sheet -----------------------------------------------------------------------------------

function openSheet(title, children) {
  $("sheet-title").textContent = title;
  $("sheet-body").replaceChildren(...children);
  $("sheet-overlay").hidden = false;
}

function closeSheet() {
  $("sheet-overlay").hidden = true;
  $("sheet-body").replaceChildren();
  sheetOnClose = null;
}

let sheetOnClose = null;

function openNewClip() {
  const area = document.createElement("textarea");
  area.rows = 6;
  area.setAttribute("aria-label", "New clip text");
  const add = document.createElement("button");
  add.type = "button";
  add.className = "primary";
  add.textContent = "Add to Kestralon";
  const submit = async () => {
    if (submitting || area.value.length === 0) return;
    submitting = true;
    add.disabled = true;
    try {
      const res = await api("/api/v1/clips", {
        method: "POST",
        write: true,
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ text: area.value }),
      });
      if (res.status === 403) {
        closeSheet();
        wentReadOnly();
      } else if (!res.ok) {
        toast(offlineAware("Could not add the clip."));
      } else {
        closeSheet();
        toast("Added to Kestralon");
        resetAndLoadList();
      }
    } catch {
      toast(offlineAware("Could not add the clip."));
    } finally {
      submitting = false;
      add.disabled = false;
    }
  };
  add.addEventListener("click", submit);
  area.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      submit();
    }
  });
  openSheet("New clip", [area, textEl("p", "Ctrl/Cmd+Enter to add.", "hint"), add]);
  area.focus();
}

function uploadFile(file) {
  if (state.permission !== "read_add") {
    toast(READONLY_MESSAGE);
    return;
  }
  const xhr = new XMLHttpRequest();
  const bar = document.createElement("progress");
  bar.max = 1;
  bar.value = 0;
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.textContent = "Cancel";
  let cancelled = false;
  cancel.addEventListener("click", () => {
    cancelled = true;
    xhr.abort();
    closeSheet();
  });
  openSheet("Uploading", [textEl("p", file.name), bar, cancel]);
  xhr.upload.addEventListener("progress", (ev) => {
    if (ev.lengthComputable) bar.value = ev.loaded / ev.total;
  });
  xhr.addEventListener("loadend", () => {
    if (cancelled) return;
    closeSheet();
    let body = null;
    try {
      body = JSON.parse(xhr.responseText);
    } catch {
      body = null;
    }
    if (xhr.status === 403) wentReadOnly();
    else if (xhr.status === 413) toast(tooLargeText(body));
    else if (xhr.status < 200 || xhr.status >= 300) toast(offlineAware("Upload failed."));
    else {
      toast("Added to Kestralon");
      resetAndLoadList();
    }
  });
  xhr.open("PUT", "/api/v1/upload");
  xhr.withCredentials = true;
  xhr.setRequestHeader("X-KST-Web", "1");
  xhr.setRequestHeader("X-KST-Filename", encodeURIComponent(file.name));
  xhr.setRequestHeader("Content-Type", file.type || "application/octet-stream");
  xhr.send(file);
}

// ---- events ----------------------------------------------------------------------------------

function parsed(ev) {
  try {
    return JSON.parse(ev.data);
  } catch {
    return null;
  }
}

function openEvents() {
  if (!("EventSource" in window) || state.eventSource) return;
  const es = new EventSource("/api/v1/events", { withCredentials: true });
  state.eventSource = es;
  es.addEventListener("clip_added", (ev) => {
    const item = parsed(ev);
    if (!item || typeof item.id !== "string") return;
    state.clips = state.clips.filter((c) => c.id !== item.id);
    const old = document.getElementById("clip-" + item.id);
    if (old) old.remove();
    state.clips.unshift(item);
    renderPrepend(item);
    updateEmptyState();
  });
  es.addEventListener("clip_removed", (ev) => {
    const data = parsed(ev);
    if (!data || typeof data.id !== "string") return;
    state.clips = state.clips.filter((c) => c.id !== data.id);
    const card = document.querySelector("#clip-" + cssEscape(data.id));
    if (card) card.remove();
    updateEmptyState();
  });
  es.addEventListener("permission", (ev) => {
    const data = parsed(ev);
    if (!data || typeof data.permission !== "string") return;
    state.permission = data.permission;
    applyPermission();
  });
  es.addEventListener("resync", () => resetAndLoadList());
  es.addEventListener("bye", () => leaveApp());
}

// ---- code boxes and wiring -------------------------------------------------------------------

function codeBoxes() {
  return [...document.querySelectorAll(".code-box")];
}

function wireCodeBoxes() {
  const boxes = codeBoxes();
  boxes.forEach((box, i) => {
    box.addEventListener("input", () => {
      const symbols = codeSymbols(box.value);
      box.value = symbols.slice(-1);
      if (box.value && i + 1 < boxes.length) boxes[i + 1].focus();
    });
    box.addEventListener("keydown", (ev) => {
      if (ev.key === "Backspace" && box.value === "" && i > 0) {
        ev.preventDefault();
        boxes[i - 1].value = "";
        boxes[i - 1].focus();
      }
    });
    box.addEventListener("paste", (ev) => {
      const text = ev.clipboardData ? ev.clipboardData.getData("text") : "";
      const symbols = codeSymbols(text);
      if (!symbols) return;
      ev.preventDefault();
      boxes.forEach((b, k) => {
        b.value = symbols[k] || "";
      });
      boxes[Math.min(symbols.length, boxes.length) - 1].focus();
    });
  });
}

async function signIn(ev) {
  ev.preventDefault();
  const button = $("code-submit");
  $("code-error").hidden = true;
  button.disabled = true;
  const code = codeBoxes()
    .map((b) => b.value)
    .join("");
  let res;
  try {
    res = await api("/api/v1/session", {
      method: "POST",
      write: true,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    });
  } catch {
    button.disabled = false;
    showCodeError(UNREACHABLE);
    return;
  }
  button.disabled = false;
  if (res.status === 200) {
    enterApp();
    loadStatus(true);
    return;
  }
  showCodeError(signInErrorText(res.status, await jsonOf(res)));
}

function wireDrop() {
  const region = $("clip-list-region");
  const zone = $("drop-zone");
  const carriesFiles = (ev) => ev.dataTransfer && [...ev.dataTransfer.types].includes("Files");
  region.addEventListener("dragenter", (ev) => {
    if (state.permission !== "read_add" || !carriesFiles(ev)) return;
    ev.preventDefault();
    dragDepth += 1;
    zone.hidden = false;
  });
  region.addEventListener("dragover", (ev) => {
    if (state.permission === "read_add" && carriesFiles(ev)) ev.preventDefault();
  });
  region.addEventListener("dragleave", () => {
    if (dragDepth === 0) return;
    dragDepth -= 1;
    if (dragDepth === 0) zone.hidden = true;
  });
  region.addEventListener("drop", (ev) => {
    if (!carriesFiles(ev)) return;
    ev.preventDefault();
    dragDepth = 0;
    zone.hidden = true;
    const file = ev.dataTransfer.files[0];
    if (file) uploadFile(file);
  });
}

function wirePaging() {
  if (!("IntersectionObserver" in window)) return;
  const sentinel = $("list-sentinel");
  new IntersectionObserver(() => {
    const r = sentinel.getBoundingClientRect();
    if (r.top <= window.innerHeight && r.bottom >= 0 && state.listInitialized) loadMore();
  }).observe(sentinel);
}

function boot() {
  if (history.state && history.state.kstViewer) history.replaceState(null, "");
  wireCodeBoxes();
  $("code-form").addEventListener("submit", signIn);
  $("signout-btn").addEventListener("click", async () => {
    try {
      await api("/api/v1/logout", { method: "POST", write: true });
    } catch {
      /* leaving anyway */
    }
    leaveApp();
  });
  $("search-input").addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      state.query = $("search-input").value;
      resetAndLoadList();
    }, 250);
  });
  $("new-clip-btn").addEventListener("click", openNewClip);
  $("upload-btn").addEventListener("click", () => $("upload-file-input").click());
  $("upload-file-input").addEventListener("change", () => {
    const input = $("upload-file-input");
    const file = input.files && input.files[0];
    input.value = "";
    if (file) uploadFile(file);
  });
  $("viewer-back").addEventListener("click", requestCloseViewer);
  $("viewer-close").addEventListener("click", requestCloseViewer);
  $("sheet-close").addEventListener("click", () => {
    if (sheetOnClose) sheetOnClose();
    closeSheet();
  });
  window.addEventListener("popstate", () => {
    if (state.viewerId !== null) closeViewer();
  });
  document.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape") return;
    if (state.viewerId !== null) requestCloseViewer();
    else if (!$("sheet-overlay").hidden) closeSheet();
  });
  wireDrop();
  wirePaging();
  loadStatus(false);
}

if (typeof document !== "undefined" && document.getElementById("code-screen")) boot();
