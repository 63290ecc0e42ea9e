// The Shared files tab's pure logic: the owner's and a device's state lines, the device chooser's
// labels, the checks of each catalog page while a list loads, the rows of the browser (folder or
// search, folders first, pages of 100), the breadcrumb, the page and catalog lines, and the button
// states. Pure functions of their arguments. Names that come from another computer (its device
// name, its files' names, its errors) are bounded and lose their direction marks, so a name cannot
// turn the text after it around.

import { boundPeerFile, boundPeerText } from "./format.js";

export const PAGE_ROWS = 100;
export const MAX_ENTRIES = 100000;
export const MAX_DOWNLOADS_PER_CLICK = 4;
export const MAX_DEPTH = 65;
export const OWNER_POLL_MS = 5000;

export const NO_DEVICES =
  "No reachable paired computers found. Open Kestralon on another paired computer, then refresh devices.";
export const LIST_CHANGED = "The file list changed. Load it again.";
export const LIST_INVALID = "The host returned an invalid file list.";

// The text of a failure: a plain text as it is, else its message, else a general sentence.
export function failureMessage(e) {
  if (typeof e === "string" && e) return e;
  if (e && typeof e === "object" && typeof e.message === "string" && e.message) return e.message;
  return "The sharing operation failed.";
}

export function ownerPillText(owner) {
  if (!owner || !owner.enabled) return "Sharing off";
  return owner.available ? "Sharing on" : "Sharing unavailable";
}

export function ownerStateLine(owner) {
  let line = ownerPillText(owner);
  if (owner && owner.error) line += " - " + owner.error;
  const n = owner ? Number(owner.active_downloads) || 0 : 0;
  if (n > 0) line += " - " + n + " active download(s)";
  return line;
}

// The line about internet access; `offered` false where no account server is named.
export function internetLine(owner, offered = true) {
  if (!offered) return "This build has no account server, so the share is reached only by your paired devices on the local network.";
  if (owner && owner.internet && owner.internet_error) return String(owner.internet_error);
  return "Internet access requires both devices to be linked to the same account. LAN access works without an account.";
}

export function deviceOptionLabel(peer) {
  return boundPeerText(peer.name) + " - " + (peer.lan ? "LAN" : "Internet");
}

export function peerStateLine(status) {
  const state = !status.enabled ? "Sharing off" : status.available ? "Sharing on" : "Unavailable";
  let line = boundPeerText(status.name) + " - " + state;
  if (status.error) line += " - " + boundPeerFile(status.error);
  return line;
}

// An entry's name as the browser shows it.
export const entryName = (entry) => boundPeerFile(entry.name);

export const peerSharing = (status) => !!(status && status.enabled && status.available);

// One page of a list being loaded, checked against what came before: the next cursor, or why the
// load ends. `list` is {revision, entries}; null `next` ends the loop.
export function catalogStep(list, cursor, answer) {
  const page = answer && typeof answer === "object" ? answer.page : null;
  if (!page || !Array.isArray(page.entries)) return { error: LIST_CHANGED };
  if (list.revision !== null && page.revision !== list.revision) return { error: LIST_CHANGED };
  const entries = list.entries.concat(page.entries);
  const next = page.next ?? null;
  if (next !== null && (!(Number(next) > cursor) || entries.length > MAX_ENTRIES)) return { error: LIST_INVALID };
  return { list: { ...page, revision: page.revision, entries }, next };
}

// The loaded list: the last page's fields, every entry, a map by id.
export function loadedList(list) {
  const byId = new Map();
  for (const e of list.entries) byId.set(e.id, e);
  return { ...list, byId };
}

function lower(text, locale) {
  return String(text ?? "").toLocaleLowerCase(locale);
}

// The rows of the view: with a search term every entry whose name holds it, else the folder's.
export function rowsFor(list, folder, term, locale) {
  if (!list) return [];
  const t = lower(String(term ?? "").trim(), locale);
  const rows = list.entries.filter((e) => (t ? lower(e.name, locale).includes(t) : (e.parent ?? "") === folder));
  const collator = new Intl.Collator(locale);
  return rows.sort((a, b) => (a.directory === b.directory ? collator.compare(a.name, b.name) : a.directory ? -1 : 1));
}

export const pageCount = (rows) => Math.max(1, Math.ceil(rows.length / PAGE_ROWS));
export const clampPage = (page, rows) => Math.min(Math.max(0, page), pageCount(rows) - 1);
export const pageRows = (rows, page) => rows.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);

export function breadcrumb(list, folder, deviceName) {
  const parts = [];
  let id = folder;
  for (let i = 0; id && list && i < MAX_DEPTH; i += 1) {
    const e = list.byId.get(id);
    if (!e) break;
    parts.unshift(boundPeerFile(e.name));
    id = e.parent;
  }
  return [boundPeerText(deviceName) || "Shared folder", ...parts].join(" / ");
}

export function pageLine(list, page, rows) {
  if (!list) return "No file list loaded.";
  return page + 1 + " / " + pageCount(rows) + " - " + rows.length + " entries";
}

export function catalogInfo(list, locale) {
  if (!list) return "";
  const when = new Date(Number(list.scanned_at) * 1000).toLocaleString(locale);
  return (
    "Complete snapshot: " + list.total + " entries, " + list.skipped + " skipped, scanned " + when +
    ". Use Rescan on the host after changing files."
  );
}

export function sizeText(entry, locale) {
  if (entry.directory) return "Folder";
  return Number(entry.size).toLocaleString(locale) + " B";
}

export function modifiedText(entry, locale) {
  return entry.modified === null || entry.modified === undefined
    ? "-"
    : new Date(Number(entry.modified) * 1000).toLocaleString(locale);
}

export function emptyRowText(list) {
  return list ? "No entries in this view." : "Load a device's file list to browse its shared folder.";
}

export function downloadMessage(started, remaining) {
  let text = started + " download(s) started. See Send files > Transfers for progress.";
  if (remaining > 0) text += " Start the remaining files when a slot is free.";
  return text;
}

// A share name from a chosen folder: its last segment, or "Shared folder".
export function nameFromPath(path) {
  const parts = String(path ?? "")
    .split(/[\\/]/)
    .filter((p) => p);
  return parts.length ? parts[parts.length - 1] : "Shared folder";
}

export function buttonStates(s) {
  const busy = !!s.busy;
  const peerKnown = !!s.peer;
  return {
    "shared-save": busy,
    "shared-pick": busy,
    "shared-devices-refresh": busy,
    "shared-device": busy,
    "shared-owner-toggle": busy || !(s.owner && s.owner.path),
    "shared-rescan": busy || !(s.owner && s.owner.enabled),
    "shared-remote-toggle": busy || !peerKnown,
    "shared-list-refresh": busy || !peerKnown,
    "shared-download": busy || s.selected.size === 0 || !s.catalog || !peerSharing(s.peer),
  };
}
