import { test } from "node:test";
import assert from "node:assert/strict";
import {
  webAddressUrl,
  webConnectedToast,
  webHostUrl,
  webKindLabel,
  webMoreAddresses,
  webPill,
  webQrUrl,
  webSessionCountText,
  webSessionRowText,
  webToggleTurnsOn,
} from "../../../../desktop/ui/pages/web_model.js";

const on = {
  enabled: true,
  port: 7777,
  preferred_url: "http://desk.local:7777",
  ip_url: "http://192.168.1.20:7777",
  permission: "read_only",
  addresses: [
    { ip: "192.168.1.20", iface: "eth0", kind: "Lan", preferred: true },
    { ip: "fd00::7", iface: "eth0", kind: "Lan", preferred: false },
    { ip: "10.8.0.2", iface: "wg0", kind: "Vpn", preferred: false },
    { ip: "10.9.0.2", iface: "x", kind: "Strange", preferred: false },
  ],
};

test("the host row shows a host name only, never the IP address a second time", () => {
  assert.equal(webHostUrl(on), "http://desk.local:7777");
  // No host name: the record's preferred address is the IP one, which its own row shows.
  assert.equal(webHostUrl({ ...on, host: null, preferred_url: on.ip_url }), "");
  assert.equal(webHostUrl({ enabled: false, preferred_url: null, ip_url: null }), "");
});

test("the further addresses link by IP, IPv6 in brackets, with their kind words", () => {
  assert.deepEqual(webMoreAddresses(on), [
    { url: "http://[fd00::7]:7777", kind: "LAN" },
    { url: "http://10.8.0.2:7777", kind: "VPN" },
    { url: "http://10.9.0.2:7777", kind: "Strange" },
  ]);
  assert.deepEqual(webMoreAddresses({ ...on, addresses: [on.addresses[0]] }), []);
  assert.equal(webAddressUrl("10.0.0.1", null), "http://10.0.0.1:");
  assert.equal(webKindLabel("GlobalV6"), "IPv6");
  assert.equal(webKindLabel("LinkLocal"), "link-local");
});

test("the heading pill, the QR code's URL and the toggle follow one status", () => {
  assert.deepEqual(webPill(on), { text: "Web on", on: true, title: "Web Access is on. Open the Web tab." });
  assert.equal(webPill({ enabled: false }).text, "Web off");
  assert.equal(webQrUrl(on, false), "http://desk.local:7777");
  assert.equal(webQrUrl(on, true), null);
  assert.equal(webQrUrl({ ...on, enabled: false }, false), null);
  assert.equal(webQrUrl({ ...on, preferred_url: null }, false), null);
  assert.equal(webToggleTurnsOn(null), true);
  assert.equal(webToggleTurnsOn({ enabled: false }), true);
  assert.equal(webToggleTurnsOn(on), false);
});

test("session rows and counts", () => {
  const now = 1_700_000_100_000;
  const s = { id: "ab", ip: "192.168.1.30", agent: "Firefox on Android", connected_ms: now - 5000 };
  assert.equal(webSessionRowText(s, "read_add", now), "Firefox on Android - 192.168.1.30 - Connected just now - Read and add");
  assert.match(webSessionRowText(s, "read_only", now), / - Read only$/);
  assert.equal(webSessionCountText(0), "0 sessions");
  assert.equal(webSessionCountText(1), "1 session");
  assert.equal(webSessionCountText(3), "3 sessions");
  assert.equal(webConnectedToast({ agent: "Safari", ip: "10.0.0.4" }), "Safari on 10.0.0.4 connected to Kestralon Web");
});
