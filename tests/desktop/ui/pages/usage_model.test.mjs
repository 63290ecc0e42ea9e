import { test } from "node:test";
import assert from "node:assert/strict";
import {
  allScopeAvailable,
  categoryDetails,
  deviceLabel,
  legendEntries,
  relayMeter,
  totalsBar,
} from "../../../../desktop/ui/pages/usage_model.js";

const rows = [
  { category: "clipboard", transport: "folder", direction: "out", bytes: 300, count: 3 },
  { category: "clipboard", transport: "lan", direction: "in", bytes: 100, count: 1 },
  { category: "filesend", transport: "relay", direction: "out", bytes: 100, count: 1 },
  { category: "gadgets", transport: "beam", direction: "out", bytes: 600, count: 1 },
];

test("an unknown category counts in the total but draws no segment, legend or detail", () => {
  const out = totalsBar(rows, "out");
  assert.equal(out.total, 1000);
  assert.deepEqual(out.segments.map((s) => [s.label, s.width]), [["Clipboard", 30], ["File send", 10]]);
  assert.deepEqual(legendEntries(rows, "out").map((e) => e.text), ["Clipboard - Folder", "File send - Relay"]);
  assert.deepEqual(categoryDetails(rows).map((d) => [d.label, d.outBytes, d.inBytes]), [["Clipboard", 300, 100], ["File send", 100, 0]]);
  const none = totalsBar([], "in");
  assert.equal(none.total, 0);
  assert.equal(none.segments.length, 0);
});

test("the relay meter: no limit at cap 0, at most 100 %", () => {
  assert.equal(relayMeter(null), null);
  assert.equal(relayMeter({ day: 1 }), null);
  assert.deepEqual(relayMeter({ relay: { used_today: 5, cap: 0, transfer_max_bytes: 0 } }), {
    used: 5, cap: 0, capped: false, pct: 0, transferMax: 0,
  });
  assert.equal(relayMeter({ relay: { used_today: 300, cap: 200, transfer_max_bytes: 9 } }).pct, 100);
});

test("device labels and the scope check", () => {
  assert.deepEqual(deviceLabel({ deviceId: "0123456789abcdef", label: "" }), { text: "0123456789...", title: "0123456789abcdef" });
  assert.deepEqual(deviceLabel({ deviceId: "0123456789", label: "" }), { text: "0123456789", title: "0123456789" });
  assert.deepEqual(deviceLabel({ label: "" }), { text: "Unknown device", title: "Unknown device" });
  assert.equal(deviceLabel({ deviceId: "x", label: "Desk" }).text, "Desk");
  assert.equal(allScopeAvailable({ linked: false, peerCount: 0 }), false);
  assert.equal(allScopeAvailable({ linked: false, peerCount: 2 }), true);
  assert.equal(allScopeAvailable({ linked: true, peerCount: 0 }), true);
});
