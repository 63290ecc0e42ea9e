import { test } from "node:test";
import assert from "node:assert/strict";
import { deviceTiles, fileBasename, progressIdMaker, stagePaths, tilesSignature } from "../../../../desktop/ui/pages/send_model.js";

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
