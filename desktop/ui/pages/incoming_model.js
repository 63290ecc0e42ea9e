// What the incoming LAN file card and the internet offer card say about an offer from one of the user's own devices, and the
// dialog of the files just received. Every text here comes from another device and is
// bounded; the cards put it in as text only. Pure logic, beside the queue rule that keeps a
// repeated offer queued once.
import { boundPeerEmail, boundPeerFile, boundPeerText, boundServerText, humanSize } from "./format.js";

export function lanOfferCard(offer, waiting, locale = undefined) {
  const from = boundPeerText(offer && offer.fromName);
  return {
    queueLine: waiting > 0 ? "1 of " + (waiting + 1) : "",
    senderLine: from ? "Save file from " + from + "?" : "A trusted device wants to send you a file",
    fileLine: boundPeerFile(offer && offer.name) || "a file",
    sizeLine: offer && offer.size !== null && offer.size !== undefined ? humanSize(offer.size, locale) : "",
  };
}

// The offers of one poll that are neither queued nor on screen, in the order returned.
export function newLanOffers(offers, queue, current) {
  const known = new Set(queue.map((o) => o.transferId));
  if (current) known.add(current.transferId);
  const out = [];
  for (const o of Array.isArray(offers) ? offers : []) {
    if (!o || known.has(o.transferId)) continue;
    known.add(o.transferId);
    out.push(o);
  }
  return out;
}

// Whether a "lanfile-progress" payload says a receive is whole: the program sends it once the file
// waits for the user, so the card can be asked for at once instead of at the next poll.
export function lanReceiveWhole(payload) {
  if (!payload || payload.direction !== "receive" || payload.kind !== "progress") return false;
  const done = Number(payload.done);
  const total = Number(payload.total);
  return Number.isFinite(done) && Number.isFinite(total) && done >= total;
}

// The card's offer for a receive that has just started (a "lanfile-progress" "start" payload), so
// that Save can be given while the file still arrives; null for anything else.
export function lanOfferFromStart(payload) {
  if (!payload || payload.direction !== "receive" || payload.kind !== "start" || !payload.id) return null;
  const total = Number(payload.total);
  return {
    transferId: String(payload.id),
    name: payload.name,
    fromName: payload.fromName,
    size: Number.isFinite(total) ? total : null,
  };
}

// The transfer id of a transfer that ended without a file ("error": failed, cancelled, withdrawn;
// a send's is never a card's).
export function lanReceiveEnded(payload) {
  return payload && payload.direction !== "send" && payload.kind === "error" && payload.id ? String(payload.id) : "";
}

// The arrival dialog's title for a file just received and saved.
export const arrivalTitle = (arrival) => "Received " + (boundPeerFile(arrival && arrival.name) || "a file");

// How many names the notice for several files lists before it says how many more.
const NOTICE_NAMES = 3;

// The arrival dialog for the files that waited to be shown together: one file keeps its own title
// and Open; several are one notice that names the first few and counts the rest (opening many
// files at once is not what a click should do; their folder is one click away).
export function arrivalNotice(arrivals) {
  const list = Array.isArray(arrivals) ? arrivals : [];
  if (list.length <= 1) return { title: arrivalTitle(list[0]), namesLine: "", canOpen: true };
  const names = list.slice(0, NOTICE_NAMES).map((a) => boundPeerFile(a && a.name) || "a file");
  const rest = list.length - names.length;
  return {
    title: "Received " + list.length + " files",
    namesLine: rest > 0 ? names.join(", ") + " and " + rest + " more" : names.slice(0, -1).join(", ") + " and " + names.at(-1),
    canOpen: false,
  };
}

// The takeover card for the first of the pending internet offers, or null when none waits. The
// signature names the offer and the length of the queue: the lines are written again only when it
// changes, so a screen reader does not hear the same offer on every poll.
export function takeoverCard(offers, locale = undefined) {
  const list = (Array.isArray(offers) ? offers : []).filter((o) => o && o.transferId);
  if (list.length === 0) return null;
  const offer = list[0];
  const size = offer.size !== null && offer.size !== undefined ? humanSize(offer.size, locale) : "";
  return {
    offer,
    sig: String(offer.transferId) + ":" + list.length,
    queueLine: list.length > 1 ? "1 of " + list.length : "",
    senderLine: (boundPeerEmail(offer.fromEmail) || "An unnamed sender") + " wants to send you a file",
    fileLine: boundPeerFile(offer.filename) || "a file",
    sizeLine: size || boundServerText(offer.sizeBucket),
  };
}

// The card's lines once another device of the account has answered the offer on it.
export const WITHDRAWN_CARD = { senderLine: "Handled on your other device", fileLine: "", sizeLine: "This offer was withdrawn." };

// The transfer id a "filesend-offer-revoked" event names (its payload, or the payload's field).
export function revokedTransferId(payload) {
  if (typeof payload === "string") return payload;
  const id = payload && typeof payload === "object" ? payload.transferId : null;
  return id === null || id === undefined ? "" : String(id);
}
