// The own-device side of the Send files tab: which peers get a "Send to" tile, the tiles'
// signature, the staged files' names and the progress ids of the sends. Pure logic.
import { boundPeerText } from "./format.js";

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

export const tilesSignature = (tiles) => JSON.stringify(tiles.map((t) => [t.key, t.name]));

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
