import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { SYNC_FOLDER, SYNC_LAN_ONLY, SYNC_WEBDAV, syncMethod } from "../../../../desktop/ui/pages/sync_methods.js";
import { methodName, syncMethodSummary } from "../../../../desktop/ui/pages/setup_model.js";
import { healthSentence, runPill } from "../../../../desktop/ui/pages/status_model.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

// The program's own table: the enum's words in order and each row's label, read from its source,
// so a method added there and not here (or a label changed on one side) fails here.
function programMethods() {
  const src = readFileSync(path.join(root, "core/format/sync_method.cpp"), "utf8");
  const words = [...src.match(/enumeration\("SyncMethod", ([^)]*)\)/)[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  const enumerators = readFileSync(path.join(root, "core/format/sync_method.hpp"), "utf8")
    .match(/enum class SyncMethod[^{]*\{([^}]*)\}/)[1]
    .split(",")
    .map((e) => e.trim())
    .filter(Boolean);
  const labelBody = src.match(/sync_method_label\(SyncMethod method\) \{([\s\S]*?)\n\}/)[1];
  const labels = Object.fromEntries([...labelBody.matchAll(/case SyncMethod::(\w+):\s*return "([^"]+)";/g)].map((m) => [m[1], m[2]]));
  return words.map((word, i) => ({ word, label: labels[enumerators[i]] }));
}

test("the pages' methods are the program's, word for word and label for label", () => {
  const methods = programMethods();
  assert.deepEqual(methods.map((m) => m.word).sort(), [SYNC_FOLDER, SYNC_LAN_ONLY, SYNC_WEBDAV].sort());
  for (const { word, label } of methods) {
    const row = syncMethod(word);
    assert.equal(row.word, word);
    assert.ok(row.known, word);
    assert.equal(row.name, label, word);
    assert.equal(methodName(word), label, word);
  }
});

test("a word no row names stays itself in every page, never a folder", () => {
  const cases = [
    // word, name, whether the storage line shows, the sync line before the first check
    [undefined, "Shared cloud or NAS folder", true, "Connecting to sync folder... - no other device connected"],
    ["folder", "Shared cloud or NAS folder", true, "Connecting to sync folder... - no other device connected"],
    ["webdav", "WebDAV server", true, "Connecting to your WebDAV server... - no other device connected"],
    ["lan_only", "Local network", false, "Ready - add Kestralon on another device to start syncing"],
    ["ftp", 'Unknown sync method "ftp"', true, "Connecting to your sync location... - no other device connected"],
    ["toString", 'Unknown sync method "toString"', true, "Connecting to your sync location... - no other device connected"],
  ];
  for (const [word, name, shows, line] of cases) {
    const s = { sync_mode: word, sync_root: "/s", running: true, last_sync_ms: 0, peers_connected: 0 };
    const summary = syncMethodSummary(s);
    assert.equal(summary.name, name, String(word));
    assert.equal(summary.location, shows ? "Storage: /s" : null, String(word));
    assert.equal(healthSentence(s, 0, null).text, line, String(word));
  }
  assert.equal(syncMethod("ftp").known, false);
  assert.notEqual(syncMethod("ftp").description, syncMethod("folder").description);
  // Only the local network's idle reads "waiting".
  assert.equal(runPill({ running: true, other_devices_seen: true, sync_mode: "ftp" }).text, "syncing");
  assert.equal(runPill({ running: true, other_devices_seen: true, sync_mode: "lan_only" }).text, "waiting");
});
