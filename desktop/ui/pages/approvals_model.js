// The devices nearby that wait for this computer's approval: their labels and status texts, the
// signature that keeps the list from being rebuilt under the pointer, and the trust question.
import { agoShortSecs, boundPeerText } from "./format.js";

export function networkPeerLabel(peer) {
  const name = boundPeerText(peer && peer.name);
  if (name) return name;
  const id = boundPeerText(peer && peer.device_id);
  return id ? "Unnamed device (" + id + ")" : "Unnamed device";
}

export function peerStatus(peer) {
  if (peer && peer.online) return "online";
  const secs = peer ? peer.last_seen_secs : null;
  return typeof secs === "number" ? "offline - last seen " + agoShortSecs(secs) : "offline";
}

// Only a device whose key was proved in an authenticated session here can be approved: a name
// and an id from a multicast announcement are what anyone on the network can send.
export const keyProved = (peer) => !!peer && peer.identity_confirmed === "yes";

export function approvalRows(peers) {
  return (Array.isArray(peers) ? peers : [])
    .filter((p) => p && p.trusted === false)
    .map((p) => ({
      peer: p,
      label: networkPeerLabel(p),
      status: peerStatus(p) + (keyProved(p) ? "" : " - waiting for it to connect and prove its key"),
      canApprove: keyProved(p),
    }));
}

// What a row is built from; the status text changes every poll and is patched in place instead.
export const approvalsSig = (rows) =>
  JSON.stringify(rows.map((r) => [r.label, String(r.peer.device_id ?? ""), String(r.peer.name ?? ""), r.canApprove]));

export function trustQuestion(row) {
  const id = boundPeerText(row.peer.device_id) || "unknown";
  return {
    title: "Trust this device?",
    body:
      'Trust "' +
      row.label +
      '" with your clipboard?\n\nDevice ID: ' +
      id +
      "\n\nCheck that this ID is the one shown on that device. Approving lets it read every clip you copy and send clips to this computer.\n\nAnyone on this network can advertise any name.",
    confirmLabel: "Trust this device",
  };
}
