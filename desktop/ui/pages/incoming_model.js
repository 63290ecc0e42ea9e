// What the incoming LAN file card says about an offer from one of the user's own devices, and the
// title of the dialog of a file just received. Every text here comes from another device and is
// bounded; the cards put it in as text only. Pure logic, beside the queue rule that keeps a
// repeated offer queued once.
import { boundPeerFile, boundPeerText, humanSize } from "./format.js";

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

// The arrival dialog's title for a file just received and saved.
export const arrivalTitle = (arrival) => "Received " + (boundPeerFile(arrival && arrival.name) || "a file");
