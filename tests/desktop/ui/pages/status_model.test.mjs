import { test } from "node:test";
import assert from "node:assert/strict";
import { clipboardNotice, healthSentence, kNoUpdateServer, reportOpenerLabel, runPill, serverNamed, updateStateSig, updateView } from "../../../../desktop/ui/pages/status_model.js";

const base = { running: true, paused: false, other_devices_seen: true, sync_mode: "folder", peers_connected: 1, sync_ok: true, last_sync_ms: 1000 };

test("the run pill claims 'syncing' only with a live path", () => {
  const cases = [
    [{ running: false }, "not running", false],
    [{ paused: true }, "paused", false],
    [{ other_devices_seen: false, sync_mode: "lan_only", peers_connected: 0 }, "ready", true],
    [{ sync_mode: "lan_only", peers_connected: 0 }, "waiting", false],
    [{}, "syncing", true],
  ];
  for (const [over, text, ok] of cases) assert.deepEqual(runPill({ ...base, ...over }), { text, ok }, text);
});

test("the sync line's sentence, first match wins", () => {
  const now = 1000 + 120000;
  assert.equal(healthSentence({ ...base, last_sync_ms: 0 }, now).text, "Connecting to sync folder... - 2 devices connected (this one and 1 other)");
  assert.equal(healthSentence({ ...base, other_devices_seen: false }, now).text, "Ready - add Kestralon on another device to start syncing");
  assert.equal(healthSentence({ ...base, sync_mode: "lan_only", peers_connected: 0 }, now).text, "No devices on your network - clips will sync when one comes online");
  assert.equal(healthSentence({ ...base, peers_connected: 3 }, now).text, "Last sync check: 2 minutes ago - 4 devices connected (this one and 3 others)");
  // No peer: never "1 devices connected (this one and 0 others)".
  assert.equal(healthSentence({ ...base, peers_connected: 0 }, now).text, "Last sync check: 2 minutes ago - no other device connected");
  const bad = healthSentence({ ...base, sync_ok: false, last_sync_ms: "x" }, now);
  assert.deepEqual(bad, { text: "Sync error - folder or server unreachable (last ok at an unknown time)", danger: true });
});

test("a LAN-only device's line names the network and the devices it reaches, never a sync folder", () => {
  const now = 1000 + 120000;
  const lan = { ...base, sync_mode: "lan_only" };
  const cases = [
    // Just started: its own folder not read yet, the other device already there.
    [{ last_sync_ms: 0 }, "Syncing over your local network - 2 devices connected (this one and 1 other)"],
    [{}, "Syncing over your local network - 2 devices connected (this one and 1 other)"],
    [{ last_sync_ms: 0, peers_connected: 0 }, "No devices on your network - clips will sync when one comes online"],
    [{ last_sync_ms: 0, peers_connected: 0, other_devices_seen: false }, "Ready - add Kestralon on another device to start syncing"],
  ];
  for (const [over, text] of cases) assert.equal(healthSentence({ ...lan, ...over }, now).text, text, JSON.stringify(over));
  assert.equal(healthSentence({ ...base, sync_mode: "webdav", last_sync_ms: 0 }, now).text,
    "Connecting to your WebDAV server... - 2 devices connected (this one and 1 other)");
  assert.equal(healthSentence({ ...lan, sync_ok: false }, now).danger, true);
});

test("once device activity counts a device, the line says how many are up to date and which is furthest behind", () => {
  const now = 1000 + 120000;
  const worst = { name: "Lap\u202etop", online: false, lastSeenSecs: 300, delivery: "waiting", waiting: 3 };
  const cases = [
    [{ counted: 0, upToDate: 0, worst: null }, "Last sync check: 2 minutes ago - 2 devices connected (this one and 1 other)"],
    [{ counted: 2, upToDate: 2, worst: null }, "Last sync check: 2 minutes ago - 2 of 2 devices up to date"],
    [{ counted: 2, upToDate: 1, worst }, "Last sync check: 2 minutes ago - 1 of 2 devices up to date - Laptop: 3 clips waiting, last seen 5 minutes ago"],
    [{ counted: 1, upToDate: 0, worst: { name: "", online: true, lastSeenSecs: 9, delivery: "first_sync" } },
      "Last sync check: 2 minutes ago - 0 of 1 devices up to date - Another device: waiting for first sync"],
    [{ counted: 1, upToDate: 0, worst: { name: "Desk", online: false, lastSeenSecs: null, delivery: "old_version" } },
      "Last sync check: 2 minutes ago - 0 of 1 devices up to date - Desk: older version, cannot confirm"],
  ];
  for (const [health, text] of cases) assert.equal(healthSentence(base, now, health).text, text, JSON.stringify(health));
});

test("the update line calls a version the latest only after a check that succeeded", () => {
  const checked = { app_version: "1.2.0", update_server: true, last_update_check_ms: 1700000000000 };
  const cases = [
    // [status, signature, line]
    [{ ...checked, update_available: "1.2.0" }, "latest:1.2.0", "You are on the latest version (v1.2.0)."],
    [{ ...checked, update_available: null }, "latest:1.2.0", "You are on the latest version (v1.2.0)."],
    [{ ...checked, last_update_check_ms: 0 }, "unchecked:1.2.0", "Not checked for updates yet (you have v1.2.0)."],
    [{ ...checked, update_server: false }, "noserver:1.2.0", kNoUpdateServer],
    [{ ...checked, update_server: false, last_update_check_ms: 0 }, "noserver:1.2.0", kNoUpdateServer],
  ];
  for (const [s, sig, line] of cases) {
    const v = updateView(s);
    assert.equal(updateStateSig(s), sig, JSON.stringify(s));
    assert.equal(v.line, line, JSON.stringify(s));
    assert.equal(v.available, false);
    assert.equal(v.toolbar + v.banner, "");
    assert.equal(!!v.noServer, sig.startsWith("noserver:"));
  }
  assert.ok(!kNoUpdateServer.includes("endpoints"));
});

test("an update found is offered in all four places", () => {
  assert.deepEqual(updateView({ app_version: "1.2.0", update_available: "1.3.0", update_server: true }), {
    sig: "avail:1.3.0:1.2.0",
    available: true,
    toolbar: "Update v1.3.0 is available.",
    line: "Update available: v1.3.0 (you have v1.2.0).",
    banner: "Kestralon v1.3.0 is available. ",
  });
});

test("the header says while the clipboard is away, and nothing while it works", () => {
  assert.equal(clipboardNotice(base), "");
  assert.equal(clipboardNotice({ ...base, clipboard_attention: null }), "");
  assert.equal(
    clipboardNotice({ ...base, clipboard_attention: "no X display: cannot open display :0; trying again in 4 s" }),
    "Clipboard not connected - copies are not captured until it is back (no X display: cannot open display :0; trying again in 4 s)",
  );
});

test("a server counts as named only where the status says so", () => {
  assert.equal(serverNamed(null, "report"), false);
  assert.equal(serverNamed({ report_server: true }, "report"), true);
  assert.equal(serverNamed({ report_server: true }, "account"), false);
  assert.equal(reportOpenerLabel({ report_server: true }), "Send bug report");
  assert.equal(reportOpenerLabel({ report_server: false }), "Report a problem");
});
