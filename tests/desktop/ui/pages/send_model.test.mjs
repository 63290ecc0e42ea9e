import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ASK_FIRST_QUESTION,
  accountTiles,
  askFirstOverrides,
  asksFirst,
  deviceTiles,
  dropPoint,
  droppedPaths,
  emailInitials,
  fileBasename,
  heroCount,
  makeDropGuard,
  nameInitials,
  progressIdMaker,
  sendNowhere,
  sendTargetsEmpty,
  stagePaths,
  tilesSignature,
  untrustedPeerTiles,
} from "../../../../desktop/ui/pages/send_model.js";

test("tiles go to trusted devices that are online, once each, names bounded", () => {
  const peers = [
    { device_id: "a", name: "Laptop\u202e", trusted: true, online: true },
    { device_id: "b", name: "Phone", trusted: false, online: true },
    { device_id: "c", name: "Desk", trusted: true, online: false },
    { device_id: "a", name: "Laptop again", trusted: true, online: true },
    { device_id: "d", name: "", trusted: true, online: true },
  ];
  assert.deepEqual(deviceTiles(peers), [
    { key: "device:a", deviceId: "a", name: "Laptop" },
    { key: "device:d", deviceId: "d", name: "that device" },
  ]);
  assert.deepEqual(deviceTiles(null), []);
  assert.notEqual(tilesSignature(deviceTiles(peers)), tilesSignature(deviceTiles(peers.slice(1))));
});

test("staging keeps order without duplicates; names and progress ids", () => {
  assert.deepEqual(stagePaths(["/a"], ["/b", "/a", "", 3, "/c"]), ["/a", "/b", "/c"]);
  assert.equal(fileBasename("/home/u/report.pdf"), "report.pdf");
  assert.equal(fileBasename("C:\\Users\\u\\x.txt"), "x.txt");
  assert.equal(fileBasename("/"), "/");
  const next = progressIdMaker(() => 42);
  assert.equal(next(), "lanp-42-1");
  assert.equal(next(), "lanp-42-2");
});

test("while linked: all own devices first when there are two or more, then each, then contacts", () => {
  const own = [
    { deviceId: "me", name: "This desk", isThisDevice: true, online: true },
    { deviceId: "d1", name: "work laptop", online: true },
    { deviceId: "d2", name: "Old\u202e", online: false, revoked: true },
    { deviceId: "d3", name: "Phone", online: false },
  ];
  const tiles = accountTiles(own, [{ email: "pal@x.org", online: true }, { email: "" }, { email: "zed@x.org" }], "me@x.org");
  assert.deepEqual(
    tiles.map((t) => [t.key, t.kind, t.email, t.deviceId, t.initials, t.label, t.sub, t.online]),
    [
      ["all", "own", "me@x.org", null, "ALL", "All your devices", "Send to all 2 linked devices", true],
      ["device:d1", "device", "me@x.org", "d1", "WL", "work laptop", "Online", true],
      ["device:d3", "device", "me@x.org", "d3", "PH", "Phone", "Offline", false],
      ["contact:pal@x.org", "contact", "pal@x.org", null, "PA", "pal@x.org", "Online", true],
      ["contact:zed@x.org", "contact", "zed@x.org", null, "ZE", "zed@x.org", "Contact", false],
    ],
  );
  // One other device: no "All your devices" tile.
  assert.deepEqual(accountTiles(own.slice(0, 2), [], "me@x.org").map((t) => t.key), ["device:d1"]);
  assert.equal(nameInitials("  "), "?");
  assert.equal(emailInitials("@x.org"), "?");
});

test("ask-first asks only in its mode and for an address without an override; a dismissal stores nothing", () => {
  assert.equal(asksFirst("ask_first", {}, "pal@x.org"), true);
  assert.equal(asksFirst("ask_first", { "pal@x.org": "force_relay" }, "pal@x.org"), false);
  assert.equal(asksFirst("ask_first", { "Pal@x.org": "force_relay" }, "pal@x.org"), true);
  assert.equal(asksFirst("relay_default", {}, "pal@x.org"), false);
  assert.deepEqual(askFirstOverrides({ "a@x": "inherit" }, "pal@x.org", { ok: true, dismissed: false }), {
    "a@x": "inherit",
    "pal@x.org": "allow_direct",
  });
  assert.deepEqual(askFirstOverrides({}, "pal@x.org", { ok: false, dismissed: false }), { "pal@x.org": "force_relay" });
  assert.equal(askFirstOverrides({}, "pal@x.org", { ok: false, dismissed: true }), null);
  assert.equal(ASK_FIRST_QUESTION("pal@x.org\u202e").body, "Connect directly to pal@x.org? They will see your IP address.");
});

test("a drop: its paths, its point in page pixels, and one drop counted once within 300 ms", () => {
  assert.deepEqual(droppedPaths({ paths: ["/a", "", 7, "/b"], position: { x: 1, y: 1 } }), ["/a", "/b"]);
  assert.deepEqual(droppedPaths(null), []);
  assert.deepEqual(dropPoint({ x: 300, y: 150 }, 2), { x: 150, y: 75 });
  assert.deepEqual(dropPoint({ x: 30, y: 15 }, undefined), { x: 30, y: 15 });
  assert.equal(dropPoint({ x: "a" }, 1), null);
  const handled = makeDropGuard(300);
  assert.deepEqual([handled(1000), handled(1299), handled(1300), handled(1301)], [true, false, true, false]);
  assert.deepEqual([heroCount(1), heroCount(3)], ["1 file ready", "3 files ready"]);
});

test("peers not trusted yet get one shared-key tile each, labelled by name, then id, then neither", () => {
  const peers = [
    { device_id: "a", name: "Laptop", trusted: true, online: true },
    { device_id: "b", name: "Kitchen\u202e", trusted: false, online: true },
    { device_id: "c", name: "", trusted: false, online: true },
    { device_id: "", name: "", trusted: false, online: true },
    { device_id: "d", name: "Away", trusted: false, online: false },
  ];
  assert.deepEqual(
    untrustedPeerTiles(peers).map((t) => [t.key, t.deviceId, t.name, t.sub]),
    [
      ["device:", null, "Kitchen", "On your network"],
      ["device:", null, "Unnamed device (c)", "On your network"],
      ["device:", null, "Unnamed device", "On your network"],
    ],
  );
});

test("the empty hint stands only with no online peer, own device or contact", () => {
  const own = { kind: "device" }, contact = { kind: "contact" }, all = { kind: "own" };
  for (const [peers, tiles, empty] of [
    [[], [], true],
    [[{ online: false, trusted: true }], [all], true],
    [[{ online: true, trusted: false }], [], false],
    [[], [own], false],
    [[], [contact], false],
    [null, undefined, true],
  ])
    assert.equal(sendTargetsEmpty(peers, tiles), empty, JSON.stringify([peers, tiles]));
});

test("nowhere to send is nobody there and no linked account to send by e-mail or link", () => {
  for (const [peers, tiles, linked, nowhere] of [
    [[], [], false, true],
    [[], [], true, false],
    [[{ online: true, trusted: true }], [], false, false],
    [[], [{ kind: "contact" }], false, false],
  ])
    assert.equal(sendNowhere(peers, tiles, linked), nowhere, JSON.stringify([peers, tiles, linked]));
});
