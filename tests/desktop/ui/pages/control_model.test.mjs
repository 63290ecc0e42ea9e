import { test } from "node:test";
import assert from "node:assert/strict";
import { controlAvailable, controlDeviceRows, controlHeader, metricsView, permissionRows } from "../../../../desktop/ui/pages/control_model.js";

test("only an answer of exactly available: true shows the tab", () => {
  for (const s of [null, undefined, "yes", {}, { available: false }, { available: "true" }, { available: 1 }]) assert.equal(controlAvailable(s), false);
  assert.equal(controlAvailable({ available: true }), true);
});

test("the header follows the session, driving before being driven", () => {
  assert.deepEqual(controlHeader({ enabled: true }), { enabled: true, pill: "ON", line: "This computer is idle.", stop: null, notice: "" });
  const both = controlHeader({ controlling: { name: "" }, controlledBy: { name: "Desk" }, lastNotice: "Lease expired." });
  assert.equal(both.line, "Controlling a device.");
  assert.equal(both.stop.mode, "controlling");
  assert.equal(both.notice, "Lease expired.");
  const driven = controlHeader({ controlledBy: { name: "Desk" } });
  assert.equal(driven.line, "Controlled by Desk. You do not need to press Control here.");
  assert.deepEqual([driven.stop.mode, driven.stop.label], ["controlled", "Stop being controlled"]);
});

test("permission rows name what is missing and merge only when both roles miss the same", () => {
  assert.equal(permissionRows({ controllerReady: true, receiverReady: true }), null);
  assert.deepEqual(permissionRows({ listen: null, post: null, accessibility: false, controllerReady: false, receiverReady: false }), {
    controller: [
      "Controlling another device needs permission on this computer:",
      "Input Monitoring: unknown",
      "Accessibility: not granted",
      "If Kestralon already shows as enabled in System Settings > Privacy & Security > Accessibility, quit and reopen Kestralon; if it still says not granted, remove Kestralon from that list with the minus button and press Grant again.",
    ],
    receiver: ["Letting another device control this computer needs permission:", "Accessibility: unknown"],
  });
  const merged = permissionRows({ listen: true, post: null, accessibility: null, controllerReady: false, receiverReady: false });
  assert.deepEqual(merged, { controller: ["Control needs permission on this computer:", "Accessibility: unknown"], receiver: null });
  const relaunch = permissionRows({ listen: false, accessibility: true, controllerReady: false, receiverReady: true });
  assert.deepEqual(relaunch.controller.slice(-1), ["After enabling Input Monitoring in System Settings, quit and reopen Kestralon."]);
  assert.equal(relaunch.receiver, null);
});

test("device rows: who gets a row, and when the checkbox and the Control button may be used", () => {
  const dev = (extra) => ({ devicePub: "k", meshId: "m", name: "Lap", online: true, granted: false, controllable: true, capable: true, keyBound: true, candidateCount: 0, peerGrantsUs: true, ...extra });
  const { rows, unavailableNote } = controlDeviceRows([dev({}), dev({ capable: false, name: "TV" }), dev({ capable: "yes", name: "" })], {});
  assert.equal(rows.length, 1);
  assert.equal(unavailableNote, "Not available on: TV, Unnamed device");
  assert.deepEqual([rows[0].controlEnabled, rows[0].controlTitle, rows[0].peerLine], [true, "", "It allows you to control it"]);
  const cases = [
    ["offline", { online: false }, false, "Device is offline"],
    ["no endpoint", { controllable: false }, false, "This device has no Control endpoint"],
    ["unconfirmed, no candidate", { keyBound: false }, false, "Pair again to confirm this device's key"],
    ["unconfirmed with a candidate", { keyBound: false, candidateCount: 2 }, true, ""],
    ["the peer has not allowed us", { peerGrantsUs: false }, true, "That computer has not allowed this one yet: tick Allow control for this computer over there."],
  ];
  for (const [what, extra, enabled, title] of cases) {
    const [row] = controlDeviceRows([dev(extra)], {}).rows;
    assert.deepEqual([row.controlEnabled, row.controlTitle], [enabled, title], what);
  }
  const [unconfirmed] = controlDeviceRows([dev({ keyBound: false })], {}).rows;
  assert.deepEqual([unconfirmed.grantEnabled, unconfirmed.grantTitle, unconfirmed.keyUnconfirmed, unconfirmed.peerLine], [false, "Pair again to confirm this device's key", true, null]);
  const [driven] = controlDeviceRows([dev({})], { controlledBy: { name: "Desk" } }).rows;
  assert.deepEqual([driven.controlEnabled, driven.controlTitle], [false, "This computer is being controlled right now; stop that first."]);
  assert.equal(controlDeviceRows([dev({})], { controlledBy: { name: "D" }, controlling: { name: "L" } }).rows[0].controlEnabled, true);
});

test("the latency table in milliseconds, with the event-age targets marked", () => {
  assert.equal(metricsView(null), null);
  const v = metricsView({ eventAge: { count: 3, p50Us: 1234, p95Us: 5001, p99Us: 10000, maxUs: 12000 }, rtt: { count: 0, p50Us: null, p95Us: null, p99Us: null, maxUs: 0 }, motionSent: 7 });
  const age = v.rows[2];
  assert.deepEqual([age.label, age.count, age.p50, age.p95, age.p99, age.max, age.p95Over, age.p99Over], ["event age (capture-to-inject)", 3, "1.23", "5.00", "10.00", "12.00", true, false]);
  assert.deepEqual([v.rows[3].p50, v.rows[3].max], ["-", "-"]);
  assert.equal(v.rows[0].count, 0);
  assert.match(v.counters, /^Motion offered 0, sent 7, coalesced 0, .* frames rejected 0\.$/);
});
