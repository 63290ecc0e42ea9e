import { test } from "node:test";
import assert from "node:assert/strict";
import {
  createGuardCard,
  lanCustomStatus,
  doneSentence,
  folderConfigured,
  freshStartQuestion,
  planPane,
  qrImageSource,
  resumeSentence,
  settingsOverview,
  syncMethodSummary,
} from "../../../../desktop/ui/pages/setup_model.js";

const fresh = { setupMode: null, awaitingRecoveryChoice: false, awaitingWizDone: false, awaitingVaultTrustRecovery: false };

test("the pane follows the engine unless a screen holds it, and routes once", () => {
  const cases = [
    ["running, nothing held", { running: true }, fresh, { pane: "running", route: null }],
    ["running under the recovery offer", { running: true }, { ...fresh, setupMode: "choice", awaitingRecoveryChoice: true }, { pane: "setup", route: null }],
    ["running under the closing screen", { running: true }, { ...fresh, awaitingWizDone: true }, { pane: "setup", route: null }],
    ["first run", { running: false }, fresh, { pane: "setup", route: "choice" }],
    ["a folder with a vault", { running: false, sync_root: "/s", vault_exists: true }, fresh, { pane: "setup", route: "reopen" }],
    ["storage not ready", { running: false, storage_attention: "Folder gone." }, fresh, { pane: "setup", route: "reopen" }],
    ["a folder without a vault", { running: false, sync_root: "/s", vault_exists: false }, fresh, { pane: "setup", route: "choice" }],
    ["already routed: a new folder mid-flow does not move the pane", { running: false, sync_root: "/s", vault_exists: true }, { ...fresh, setupMode: "choice" }, { pane: "setup", route: null }],
  ];
  for (const [name, s, st, want] of cases) assert.deepEqual(planPane(s, st), want, name);
});

test("the closing screen says ready only when the engine runs", () => {
  for (const joined of [false, true]) {
    const stopped = doneSentence(joined, false);
    assert.doesNotMatch(stopped, /ready|connected/i, "joined " + joined);
    assert.match(stopped, /syncing has not started/);
  }
  assert.equal(doneSentence(false, true), "Kestralon is ready on this device. Add another device whenever you are ready.");
  assert.equal(doneSentence(true, true), "Kestralon is connected. New clips will now appear on this device.");
});

test("the folder text 'not set' counts as no folder", () => {
  assert.equal(folderConfigured("not set"), false);
  assert.equal(folderConfigured("  "), false);
  assert.equal(folderConfigured("/home/me/Sync"), true);
});

test("the resume card needs a folder and something to repair", () => {
  assert.equal(resumeSentence({ sync_root: "", vault_exists: true }), null);
  assert.equal(resumeSentence({ sync_root: "/s" }), null);
  assert.equal(resumeSentence({ sync_root: "/s", key_stored: true }), "This computer already has a Kestralon setup that needs attention.");
  assert.equal(resumeSentence({ sync_root: "/s", storage_attention: "x" }), "Kestralon is already configured here, but its shared folder is not ready.");
});

test("the create guard: join card first, bounded hint, then the replace card", () => {
  assert.equal(createGuardCard({}), null);
  assert.deepEqual(createGuardCard({ vaultHere: true }), { card: "create-guard", text: "Kestralon is already set up here. Add this device instead?" });
  assert.equal(createGuardCard({ probe: { displayHint: "Office\u202e PC" } }).text, "Kestralon is already set up here (Office PC). Add this device instead?");
  const long = createGuardCard({ probe: { deviceName: "x".repeat(200), displayHint: "y" } }).text;
  assert.equal(long, "Kestralon is already set up here (" + "x".repeat(48) + "). Add this device instead?");
  assert.equal(createGuardCard({ probe: {} }).text, "Kestralon is already set up here. Add this device instead?");
  assert.equal(createGuardCard({ incompatible: true }).card, "create-guard-replace");
  assert.equal(createGuardCard({ vaultHere: true, incompatible: true }).card, "create-guard");
  // A probe that could not look asks rather than reading as "nothing nearby"; a found device or
  // setup still wins, and an older setup in the folder still gets its own card.
  assert.deepEqual(createGuardCard({ probeFailed: { message: "The network is not reachable." } }), {
    card: "create-guard",
    text: "Kestralon could not look for a setup on this network (The network is not reachable). If another device already uses Kestralon, add this device instead?",
  });
  assert.equal(createGuardCard({ probeFailed: "boom", vaultHere: true }).text, "Kestralon is already set up here. Add this device instead?");
  assert.equal(createGuardCard({ probeFailed: {}, incompatible: true }).card, "create-guard-replace");
});

test("the sync-method summary and the settings overview", () => {
  assert.deepEqual(syncMethodSummary({ sync_mode: "lan_only", sync_root: "/x" }), {
    name: "Local network", description: "Devices sync directly while they are on the same Wi-Fi or wired network.", location: null,
  });
  assert.equal(syncMethodSummary({ sync_mode: "webdav", sync_root: "webdav: https://d/x" }).location, "Storage: webdav: https://d/x");
  assert.equal(syncMethodSummary({}).name, "Shared cloud or NAS folder");
  assert.equal(syncMethodSummary({ sync_mode: "folder", sync_root: "" }).location, null);
  const ok = settingsOverview({ running: true, sync_mode: "webdav" }, 3);
  assert.deepEqual(ok, { attention: false, title: "Kestralon is working", sync: "Sync method: WebDAV server", devices: "2 other devices have access.", pause: "Pause syncing" });
  const paused = settingsOverview({ running: true, paused: true }, 0);
  assert.deepEqual([paused.attention, paused.title, paused.devices, paused.pause], [true, "Syncing is paused", "No other devices added yet.", "Resume syncing"]);
  assert.equal(settingsOverview({ running: true, last_error: "x" }, 2).title, "Kestralon needs attention");
  assert.equal(settingsOverview({ running: true }, 2).devices, "1 other device has access.");
  assert.equal(settingsOverview({ running: true }, null).devices, null);
});

test("the QR drawing becomes an image source, never markup, and only an SVG document is taken", () => {
  const src = qrImageSource('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>');
  assert.ok(src.startsWith("data:image/svg+xml;charset=utf-8,%3C%3Fxml"));
  assert.equal(decodeURIComponent(src.slice(src.indexOf(",") + 1)).endsWith("</svg>"), true);
  assert.equal(qrImageSource("<img src=x onerror=alert(1)>"), null);
  assert.equal(qrImageSource(null), null);
});

test("every fresh start says what the devices using the old setup lose, and that the old file is kept", () => {
  const cases = [
    ["anyway", { vaultHere: true }, "Start a separate setup here?", /lose it/],
    ["anyway", { vaultHere: false }, "Start a separate setup?", /keep their own setup/],
    ["replace", {}, "Replace the older setup?", /stops syncing/],
    ["reopen", {}, "Start over in this folder?", /stop syncing with this computer/],
  ];
  for (const [kind, opts, title, loss] of cases) {
    const q = freshStartQuestion(kind, opts);
    assert.equal(q.title, title);
    assert.match(q.body, loss, title);
    assert.equal(q.danger, true);
    if (kind !== "anyway" || opts.vaultHere) assert.match(q.body, /never deleted/, title);
  }
  assert.equal(freshStartQuestion("reopen").body.split("\n")[0], "Start a new setup in this folder? The clips already here become unreadable.");
});

test("a chosen local folder's line says when Kestralon keeps its clips in a folder of its own inside it", () => {
  const made = ' Kestralon keeps its clips in the "Kestralon" folder inside the folder you chose.';
  for (const [root, says] of [["/home/me/Local/Kestralon", true], ["/home/me/Local/Kestralon/", true], ["/home/me/kst-local", false], ["/home/me/MyKestralon", false]]) {
    const line = lanCustomStatus(root);
    assert.ok(line.startsWith(" Custom location selected."), line);
    assert.ok(line.endsWith(" Reset will disconnect it but will not delete it automatically."), line);
    assert.equal(line.includes(made), says, root);
  }
});
