// What a typed manual address led to, read from the peers the mesh reports: the device found there
// (its name, or "a Kestralon device"), or null while nothing answered. A typed address may carry
// no port, and an IPv6 one brackets, so it is matched by its host part.
import { boundPeerText } from "./format.js";

export function typedHost(typed) {
  const t = String(typed ?? "").trim();
  const v6 = t.match(/^\[([^\]]+)\]/);
  if (v6) return v6[1].toLowerCase();
  const colons = (t.match(/:/g) || []).length;
  return (colons === 1 ? t.slice(0, t.indexOf(":")) : t).toLowerCase();
}

export function manualPeerFound(peers, typed) {
  const host = typedHost(typed);
  if (!host) return null;
  for (const p of Array.isArray(peers) ? peers : []) {
    if (!p || p.online !== true || !Array.isArray(p.addresses)) continue;
    if (p.addresses.some((a) => typedHost(a) === host)) return boundPeerText(p.name) || "a Kestralon device";
  }
  return null;
}

export const manualPeerLookingText = (typed) => "Looking for Kestralon at " + boundPeerText(typed, 64) + "...";
export const manualPeerFoundText = (name, typed) => "Connected to " + name + " at " + boundPeerText(typed, 64) + ".";
export const manualPeerSilentText = (typed) =>
  "Nothing answered at " +
  boundPeerText(typed, 64) +
  " yet. Check the address and that Kestralon is running there; the address is kept and tried again.";
