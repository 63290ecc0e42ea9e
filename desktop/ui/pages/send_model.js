// The Send files tab's choices: which peers get a "Send to" tile, and, while an internet account
// is linked, the tiles of the account's own devices and of its contacts; the tiles' signatures,
// the staged files' names, the progress ids of the sends and the ask-first question. Pure logic.
import { boundPeerEmail, boundPeerText } from "./format.js";

// Trusted peers that are online, one tile each, in the peer list's order; names as bounded text.
export function deviceTiles(peers) {
  const out = [];
  const seen = new Set();
  for (const p of Array.isArray(peers) ? peers : []) {
    if (!p || !p.trusted || !p.online || !p.device_id || seen.has(p.device_id)) continue;
    seen.add(p.device_id);
    out.push({ key: "device:" + p.device_id, deviceId: String(p.device_id), name: boundPeerText(p.name) || "that device" });
  }
  return out;
}

// Online peers not trusted yet: their tile offers the files to the mesh's trusted devices, so it
// carries no device id and all of them share one key.
export function untrustedPeerTiles(peers) {
  const out = [];
  for (const p of Array.isArray(peers) ? peers : []) {
    if (!p || p.trusted || !p.online) continue;
    const id = p.device_id ? String(p.device_id) : "";
    const label = boundPeerText(p.name) || (id ? "Unnamed device (" + boundPeerText(id) + ")" : "Unnamed device");
    out.push({ key: "device:", deviceId: null, name: label, sub: "On your network" });
  }
  return out;
}

export const tilesSignature = (tiles) => JSON.stringify(tiles.map((t) => [t.key, t.name]));

// The two tiles that follow every list: any address, and a link anyone can open.
export const EMAIL_TILE = { key: "email", kind: "email", initials: "@", label: "Email...", sub: "Send to any email" };
export const LINK_TILE = {
  key: "link",
  kind: "link",
  initials: "LK",
  label: "Get a link",
  sub: "Anyone with the link can download it",
};

// The hint while nobody is there to send to, naming only what this device can do: contacts and
// e-mail with a linked account, the account where one can be linked, else adding a device.
export function sendEmptyHint(linked, serverConfigured) {
  if (linked) return "No other devices or contacts found yet. Choose Email to send to someone, or add a contact below.";
  const add = 'No other devices found yet. Add one with "Add a device" on the Clipboard tab';
  return serverConfigured ? add + ", or link an internet account to send by email." : add + ".";
}

// The empty hint stands when nobody is there to send to: no online peer, own device or contact.
export function sendTargetsEmpty(peers, accountTileList) {
  const peerOnline = (Array.isArray(peers) ? peers : []).some((p) => p && p.online);
  const targets = (accountTileList || []).some((t) => t.kind === "device" || t.kind === "contact");
  return !peerOnline && !targets;
}

// Nowhere at all to send to: nobody is there and no linked account offers e-mail or a link. The
// drop zone then takes no files.
export function sendNowhere(peers, accountTileList, linkedWithServer) {
  return sendTargetsEmpty(peers, accountTileList) && !linkedWithServer;
}

export const kNoDeviceZone = "There is no device to send to yet.";
export const kNoDeviceDropped = "Nothing was added: there is no device to send to yet.";

// The last component of a path split at "\" or "/", or the path itself when that is empty.
export function fileBasename(path) {
  const s = String(path ?? "");
  const last = s.split(/[\\/]/).pop();
  return last || s;
}

// Adds paths not staged yet, in order.
export function stagePaths(staged, paths) {
  const out = [...staged];
  for (const p of Array.isArray(paths) ? paths : []) if (typeof p === "string" && p && !out.includes(p)) out.push(p);
  return out;
}

// "lanp-<ms>-<n>", n counting from 1.
export function progressIdMaker(now = () => Date.now()) {
  let seq = 0;
  return () => "lanp-" + now() + "-" + (seq += 1);
}

// Two letters for a tile: the first letters of the first two words, else the first two
// characters; "?" for nothing.
export function nameInitials(name) {
  const s = String(name ?? "").trim();
  if (!s) return "?";
  const words = s.split(/\s+/);
  const out = words.length >= 2 ? [...words[0]][0] + [...words[1]][0] : [...s].slice(0, 2).join("");
  return out.toUpperCase();
}

// The first two characters before the "@", or "?".
export function emailInitials(email) {
  const local = String(email ?? "").split("@")[0];
  return local ? [...local].slice(0, 2).join("").toUpperCase() : "?";
}

// While an account is linked: "All your devices" when there are two or more other devices, then
// one tile per other own device that is not revoked; then one per accepted contact. Keys follow
// the tile's target, so a rebuilt tile is the same tile.
export function accountTiles(ownDevices, contacts, ownEmail) {
  const devices = (Array.isArray(ownDevices) ? ownDevices : []).filter((d) => d && !d.isThisDevice && !d.revoked);
  const tiles = [];
  if (devices.length > 1)
    tiles.push({
      key: "all",
      kind: "own",
      email: String(ownEmail || ""),
      deviceId: null,
      initials: "ALL",
      label: "All your devices",
      sub: "Send to all " + devices.length + " linked devices",
      online: devices.some((d) => d.online === true),
    });
  for (const d of devices) {
    const label = boundPeerText(d.name) || "Unnamed device";
    tiles.push({
      key: "device:" + String(d.deviceId || ""),
      kind: "device",
      email: String(ownEmail || ""),
      deviceId: d.deviceId ? String(d.deviceId) : null,
      initials: nameInitials(label),
      label,
      sub: d.online === true ? "Online" : "Offline",
      online: d.online === true,
    });
  }
  for (const c of Array.isArray(contacts) ? contacts : []) {
    if (!c || !c.email) continue;
    tiles.push({
      key: "contact:" + c.email,
      kind: "contact",
      email: String(c.email),
      deviceId: null,
      initials: emailInitials(c.email),
      label: boundPeerEmail(c.email),
      sub: c.online === true ? "Online" : "Contact",
      online: c.online === true,
    });
  }
  return tiles;
}

export const accountTilesSignature = (tiles) =>
  JSON.stringify(tiles.map((t) => [t.key, t.label, t.sub, t.online]));

// Whether a send to `email` asks first: only in "ask_first" with no override stored for exactly it.
export function asksFirst(mode, perContact, email) {
  return mode === "ask_first" && !Object.prototype.hasOwnProperty.call(perContact || {}, email);
}

// The overrides after the question was answered; none after a dismissal (nothing is stored).
export function askFirstOverrides(perContact, email, answer) {
  if (!answer || answer.dismissed) return null;
  return { ...(perContact || {}), [email]: answer.ok ? "allow_direct" : "force_relay" };
}

export const ASK_FIRST_QUESTION = (email) => ({
  title: "Share your IP address?",
  body: "Connect directly to " + boundPeerEmail(email) + "? They will see your IP address.",
  confirmLabel: "Connect directly",
  cancelLabel: "Cancel",
  danger: true,
});

// The hero zone's count line for the staged files.
export const heroCount = (n) => n + (n === 1 ? " file ready" : " files ready");

// A drop's position (physical pixels of the window's client area) in the page's own pixels.
export function dropPoint(position, ratio) {
  const r = Number(ratio) > 0 ? Number(ratio) : 1;
  const x = Number(position && position.x);
  const y = Number(position && position.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x: x / r, y: y / r };
}

// One drop can reach the page on two paths; a second one within `windowMs` of the last handled
// drop is the same drop and is ignored. Answers whether this drop is handled.
export function makeDropGuard(windowMs = 300) {
  let last = -Infinity;
  return (now) => {
    if (now - last < windowMs) return false;
    last = now;
    return true;
  };
}

// The absolute paths a drop carries, or none.
export const droppedPaths = (payload) =>
  (Array.isArray(payload && payload.paths) ? payload.paths : []).filter((p) => typeof p === "string" && p !== "");
