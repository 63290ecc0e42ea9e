// What the transfers list shows for each transfer row of the back end: the name line, the
// plain-language status, the progress, the actions that fit the status, and whether the row may be
// removed. Pure logic: the list builds its elements from these descriptors, as text only.
import { boundPeerEmail, boundPeerFile, boundPeerText, boundServerText, fmtBytes, pctText } from "./format.js";

export const TRANSFERS_RENDER_MAX = 200;
// The maker's web domain, as the failure sentences name it.
export const WEB_DOMAIN = "kestralon.app";
export const TRANSFERS_PAGE = 20;

const FINISHED = new Set(["complete", "declined", "canceled", "error", "cancelled_by_sender", "cancelled_by_receiver"]);
// Rows that may leave the list: finished ones, and expired sends (they can still be retried).
const REMOVABLE = new Set([...FINISHED, "expired"]);

export const isFinished = (status) => FINISHED.has(status);

// round(sent / total x 100), clamped to 0..100; none without a total.
export function progressPercent(sent, total) {
  const t = Number(total) || 0;
  if (t <= 0) return null;
  return Math.min(100, Math.max(0, Math.round(((Number(sent) || 0) / t) * 100)));
}

// The failure sentence for a transfer failure: a command's error record, a text, or a row's error.
export function filesendErrorMessage(raw, email) {
  const text = raw && typeof raw === "object" ? raw.message : raw;
  if (text === null || text === undefined || String(text) === "")
    return "Transfer failed - the reason was not recorded. Try again.";
  const m = String(text);
  if (m.includes("no such pending offer") || m.includes("No such history item."))
    return "This request was already handled.";
  if (m.includes("peer device key changed"))
    return (
      "SECURITY WARNING: the recipient's device key changed since it was first trusted. The transfer was " +
      "blocked. Do not retry until you have verified the change with them directly."
    );
  if (m.includes("recipient has not linked a device yet"))
    return (
      (boundPeerEmail(email) || "That address") +
      " is on Kestralon but hasn't linked a device yet. Ask them to open the app, Settings > Account, and link it" +
      " - then sending will work."
    );
  if (m.includes("recipient is not available"))
    return (
      "That address is not available to receive files - they must have a " + WEB_DOMAIN +
      " account and have you as a contact, or be discoverable."
    );
  if (m.includes("recipient declined")) return "The recipient declined the file.";
  if (m.includes("that device is no longer available"))
    return (
      "That device is no longer linked to your account. It should disappear from the list shortly; try again once" +
      ' it does, or use "All your devices" instead.'
    );
  if (m.includes("does not match the sender's manifest hash")) return "Transfer failed - ask the sender to try again.";
  const cap = m.match(/exceeds the relay's transfer size cap of (\d+) bytes/);
  if (cap) return "That file is larger than the relay's limit (" + fmtBytes(Number(cap[1])) + ").";
  return boundServerText(m);
}

// The descriptor of one transfer row: key, time, name line parts, status text and colour,
// progress, actions ({label, pending, command, primary, disableWhenMissing, path}) and removal.
export function transferRowModel(t, fileState = {}, locale = undefined) {
  const send = t.direction === "send";
  const peer = boundPeerEmail(t.peerEmail);
  const file = boundPeerFile(t.filename);
  const status = String(t.status || "");
  const id = String(t.transferId || "");
  const missing = !!t.path && fileState[id] === false;
  const row = {
    key: "xfer:" + id,
    ts: Number(t.updatedAt) || 0,
    transferId: id,
    prefix: send ? "To " : "From ",
    peer: peer || "an unnamed contact",
    file,
    statusText: status,
    danger: false,
    progress: null,
    actions: [],
    removable: REMOVABLE.has(status),
    missing,
  };
  const cancel = { label: "Cancel", pending: "Cancelling...", command: "filesend_cancel" };
  switch (status) {
    case "sending":
    case "receiving": {
      const pct = progressPercent(t.progressSent, t.progressTotal);
      // A file from another own device is all here and waits for the Save on its card.
      if (!send && pct === 100 && Number(t.progressSent) >= Number(t.progressTotal)) {
        row.statusText = "Waiting for you to accept";
        row.actions = [cancel];
        break;
      }
      row.statusText = (send ? "Sending..." : "Receiving...") + (pct === null ? "" : " " + pctText(pct, locale));
      if (pct !== null) row.progress = pct;
      row.actions = [cancel];
      break;
    }
    case "complete":
      row.statusText = send ? "Sent" : "Received";
      if (!send && t.path) {
        const path = String(t.path);
        row.actions = [
          { label: "Open", pending: "Opening...", command: "open_received_path", path, disableWhenMissing: true },
          { label: "Show in folder", pending: "Opening...", command: "reveal_received_path", path, disableWhenMissing: true },
        ];
      }
      break;
    case "queued":
      // A device that is there but has no room for the file yet said so; it is offered again soon.
      row.statusText = t.error
        ? "Queued - " + (peer || "that device") + " has no room for more files yet"
        : "Queued - waiting for " + (peer || "that contact") + " to come online";
      row.actions = [cancel];
      break;
    case "interrupted":
      // A file from another own device broken off on the way: only its sender can go on with it.
      if (!send && t.transport === "lan") {
        row.statusText = "Interrupted; waiting for the sender to continue.";
        row.actions = [cancel];
        break;
      }
      row.statusText = "Interrupted - will retry";
      row.actions = [{ label: "Resume now", pending: "Resuming...", command: "filesend_resume_now", primary: true }, cancel];
      break;
    case "expired":
      row.statusText = "Expired - recipient never came online";
      row.actions = [{ label: "Retry", pending: "Retrying...", command: "filesend_resume_now", primary: true }, cancel];
      break;
    case "canceled":
      row.statusText = "Cancelled";
      break;
    case "cancelled_by_sender":
      row.statusText = "Cancelled by sender";
      break;
    case "cancelled_by_receiver":
      row.statusText = "Cancelled by receiver";
      break;
    case "declined":
      row.statusText = "Declined";
      break;
    case "error":
      row.statusText = filesendErrorMessage(t.error);
      row.danger = true;
      break;
    default:
      row.statusText = boundServerText(status);
  }
  return row;
}

// A live row: a LAN transfer running right now, known from "lanfile-progress" events (and, for a
// send, from the page that started it). Never stored: a restart ends it.
const LIVE_DEFAULTS = { direction: "send", peer: "", name: "", done: 0, total: 0, state: "active", message: "" };

// Lays `patch` over the row `id` of the map `live` (insertion order kept), creating it when new.
export function liveRowSet(live, id, patch) {
  live.set(id, { ...LIVE_DEFAULTS, ...(live.get(id) || {}), ...patch, id });
}

// Applies one "lanfile-progress" payload to the map; true when a row changed. Only "start" makes
// a row: a tick for an id the window never saw start would have no name. "error" is final.
export function liveRowsApply(live, p) {
  if (!p || typeof p !== "object" || !p.id) return false;
  const id = String(p.id);
  if (p.kind === "start") {
    liveRowSet(live, id, {
      direction: p.direction || "receive",
      name: boundPeerFile(p.name),
      peer: boundPeerText(p.fromName) || "a trusted device",
      done: 0,
      total: Number(p.total) || 0,
      state: "active",
    });
    return true;
  }
  if (!live.has(id)) return false;
  if (p.kind === "error") {
    liveRowSet(live, id, { state: "error", message: boundServerText(p.message) || "Transfer failed." });
    return true;
  }
  if (p.kind === "progress") {
    liveRowSet(live, id, { done: Number(p.done) || 0, total: Number(p.total) || 0 });
    return true;
  }
  return false;
}

// The descriptor of one live row, in the shape transferRowModel gives; `live` marks that its
// removal only drops it from the page.
export function liveRowModel(r, locale = undefined) {
  const send = r.direction === "send";
  const row = {
    key: "lan:" + r.id,
    ts: 0,
    priority: 1,
    live: true,
    liveId: r.id,
    prefix: send ? "To " : "From ",
    peer: r.peer || (send ? "that device" : "a trusted device"),
    file: r.name,
    statusText: "",
    danger: false,
    progress: null,
    actions: [],
    removable: r.state !== "active",
    missing: false,
  };
  if (r.state === "error") {
    row.statusText = r.message || "Transfer failed.";
    row.danger = true;
  } else if (r.state === "done") {
    row.statusText = send ? "Sent" : "Received";
  } else if (Number(r.total) > 0) {
    const pct = progressPercent(r.done, r.total);
    row.progress = pct;
    row.statusText =
      (send ? "Sending... " : "Receiving... ") +
      pctText(pct, locale) +
      " - " +
      fmtBytes(r.done, locale) +
      " of " +
      fmtBytes(r.total, locale);
  } else {
    row.statusText = send ? "Preparing to send..." : "Receiving...";
  }
  return row;
}

// A pending internet offer: it waits for this user's answer, so it stands with the live rows above
// every dated one. Its buttons carry the answer they give, not a command.
export function offerRowModel(o) {
  const id = String(o.transferId || "");
  const bucket = boundServerText(o.sizeBucket);
  return {
    key: "offer:" + id,
    ts: 0,
    priority: 1,
    transferId: id,
    offer: o,
    prefix: "From ",
    peer: boundPeerEmail(o.fromEmail) || "an unnamed sender",
    file: boundPeerFile(o.filename) || "a file",
    statusText: "Wants to send you a file" + (bucket ? " (" + bucket + ")" : ""),
    danger: false,
    progress: null,
    actions: [
      { label: "Accept", pending: "Accepting...", primary: true, answer: { accept: true, trustSender: false } },
      { label: "Decline", pending: "Declining...", answer: { accept: false, trustSender: false } },
      { label: "Always accept", pending: "Accepting...", answer: { accept: true, trustSender: true } },
    ],
    removable: false,
    missing: false,
  };
}

// A file clip of the history: one this device shared on the LAN (no delivery acknowledgement, so
// it only ever reads "Shared on LAN" and may leave the history), or one from another device, to
// accept, to open where it was saved, or to save where the history kept no path.
export function clipRowModel(c, myDeviceId, peers, fileState = {}) {
  const id = Number(c.id);
  const own = String(c.device || "") === String(myDeviceId || "");
  const peer = (Array.isArray(peers) ? peers : []).find((p) => p && p.device_id === c.device);
  const row = {
    key: "clip:" + id,
    ts: Number(c.ts) || 0,
    clipId: id,
    prefix: own ? "To " : "From ",
    peer: own ? "your devices" : boundPeerText(peer && peer.name) || "Another device",
    file: boundPeerFile(c.preview),
    statusText: own ? "Shared on LAN" : c.saved ? "Received" : "Waiting for you to accept",
    danger: false,
    progress: null,
    actions: [],
    removable: own,
    historyClip: own,
    missing: !own && !!c.saved_path && fileState[String(id)] === false,
  };
  if (own) return row;
  if (!c.saved) {
    row.actions = [
      { label: "Accept & save", pending: "Saving...", command: "accept_clip_file", args: { id }, primary: true, filesendHeadline: true },
    ];
  } else if (c.saved_path) {
    const path = String(c.saved_path);
    row.actions = [
      { label: "Open", pending: "Opening...", command: "open_received_path", path, disableWhenMissing: true },
      { label: "Show in folder", pending: "Opening...", command: "reveal_received_path", path, disableWhenMissing: true },
    ];
  } else {
    row.actions = [{ label: "Save as...", pending: "Saving...", command: "save_clip_file", args: { id } }];
  }
  return row;
}

// Live rows and pending offers above the transfers, then newest first (the sort is stable), cut
// at the render cap; `total` counts every row. A live row whose id names a transfer row is left out.
export function transferRows(list, fileState = {}, locale = undefined, live = [], offers = [], clips = []) {
  const transfers = Array.isArray(list) ? list : [];
  // A LAN transfer the back end records shows once, as its transfer row.
  const recorded = new Set(transfers.map((t) => String(t.transferId || "")));
  const rows = [
    ...[...live].filter((r) => !recorded.has(String(r.id))).map((r) => liveRowModel(r, locale)),
    ...(Array.isArray(offers) ? offers : []).filter((o) => o && o.transferId).map(offerRowModel),
    ...(Array.isArray(clips) ? clips : []),
    ...transfers.map((t) => transferRowModel(t, fileState, locale)),
  ];
  rows.sort((a, b) => (b.priority || 0) - (a.priority || 0) || b.ts - a.ts);
  const total = rows.length;
  return { rows: rows.slice(0, TRANSFERS_RENDER_MAX), total };
}

// What decides a row's elements; progress is left out so a moving bar never rebuilds the list.
export function transfersSignature(rows, total) {
  return JSON.stringify([
    total,
    ...rows.map((r) => [r.key, r.prefix, r.peer, r.file, r.danger, r.progress !== null, r.removable, r.missing,
      r.actions.map((a) => a.label)]),
  ]);
}

// The footer line when rows were cut, or the empty-list sentence.
export function listNote(shown, total, query) {
  if (total === 0) return query ? "No transfers match your search." : "Files you send or receive will show up here.";
  if (total > shown)
    return "Showing the latest " + shown + " of " + total + ". Search above to find an older transfer.";
  return null;
}

// The ids whose saved file the list should check.
export function savedFileIds(list) {
  return (Array.isArray(list) ? list : [])
    .filter((t) => t.direction === "receive" && t.path)
    .map((t) => String(t.transferId));
}
