// The Web tab's pure logic: the heading pill, the further addresses with their links, the session
// rows and counts, the QR code's target and the toggle's direction.
import { agoText } from "./format.js";

export const WEB_ADDR_KIND_LABEL = {
  Vpn: "VPN",
  GlobalV6: "IPv6",
  LinkLocal: "link-local",
  Lan: "LAN",
  Virtual: "Virtual",
  Loopback: "Loopback",
  Other: "Other",
};

export function webKindLabel(kind) {
  return Object.prototype.hasOwnProperty.call(WEB_ADDR_KIND_LABEL, kind) ? WEB_ADDR_KIND_LABEL[kind] : String(kind ?? "");
}

// "http://" + host + ":" + port; an IPv6 address in brackets, the port empty without one.
export function webAddressUrl(ip, port) {
  const host = String(ip).includes(":") ? "[" + ip + "]" : String(ip);
  return "http://" + host + ":" + (port === null || port === undefined ? "" : port);
}

// The addresses behind "Show more addresses": every entry not marked preferred.
export function webMoreAddresses(status) {
  if (!status || !Array.isArray(status.addresses)) return [];
  return status.addresses
    .filter((a) => a && !a.preferred)
    .map((a) => ({ url: webAddressUrl(a.ip, status.port), kind: webKindLabel(a.kind) }));
}

// The host-name row: only a name of its own. Without one the record's preferred address is a copy
// of the IP address, which the IP row already shows.
export function webHostUrl(status) {
  const host = (status && status.preferred_url) || "";
  return host && host !== ((status && status.ip_url) || "") ? host : "";
}

export function webPill(status) {
  const on = !!(status && status.enabled);
  return {
    text: on ? "Web on" : "Web off",
    on,
    title: on ? "Web Access is on. Open the Web tab." : "Web Access is off. Open the Web tab.",
  };
}

export function webSessionCountText(n) {
  return n === 1 ? "1 session" : n + " sessions";
}

export function webSessionRowText(session, permission, nowMs = Date.now()) {
  return (
    session.agent +
    " - " +
    session.ip +
    " - Connected " +
    agoText(session.connected_ms, nowMs) +
    " - " +
    (permission === "read_add" ? "Read and add" : "Read only")
  );
}

// The URL whose QR code shows: the preferred URL while on, unless the owner hid it.
export function webQrUrl(status, userHidden) {
  if (!status || !status.enabled || !status.preferred_url) return null;
  return userHidden ? null : status.preferred_url;
}

// Whether the toggle turns web access on (no status yet, or off) or off.
export function webToggleTurnsOn(lastStatus) {
  return !lastStatus || !lastStatus.enabled;
}

export function webConnectedToast(payload) {
  const p = payload && typeof payload === "object" ? payload : {};
  return String(p.agent ?? "") + " on " + String(p.ip ?? "") + " connected to Kestralon Web";
}
