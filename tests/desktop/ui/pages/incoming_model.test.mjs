import { test } from "node:test";
import assert from "node:assert/strict";
import { arrivalTitle, lanOfferCard, newLanOffers } from "../../../../desktop/ui/pages/incoming_model.js";

test("the LAN card names the device and the file as bounded text", () => {
  const card = lanOfferCard({ transferId: "a", name: "x\u202e.exe\u0000", size: 2048, fromName: "Laptop\u202e" }, 2, "en-US");
  assert.deepEqual(card, { queueLine: "1 of 3", senderLine: "Save file from Laptop?", fileLine: "x.exe", sizeLine: "2 KB" });
  const bare = lanOfferCard({ transferId: "b", name: "", size: null, fromName: "" }, 0);
  assert.deepEqual(bare, { queueLine: "", senderLine: "A trusted device wants to send you a file", fileLine: "a file", sizeLine: "" });
});

test("an offer returned by many polls is queued once", () => {
  const queue = [];
  let current = null;
  for (let i = 0; i < 10; i++) {
    const fresh = newLanOffers([{ transferId: "a" }, { transferId: "b" }, { transferId: "a" }], queue, current);
    queue.push(...fresh);
    if (!current) current = queue.shift();
  }
  assert.equal(current.transferId, "a");
  assert.deepEqual(queue.map((o) => o.transferId), ["b"]);
});

test("the arrival dialog names the received file as text, bounded", () => {
  assert.equal(arrivalTitle({ name: "photo.png", path: "/d/photo.png" }), "Received photo.png");
  assert.equal(arrivalTitle({ name: "", path: "/d/x" }), "Received a file");
  assert.equal(arrivalTitle(null), "Received a file");
  assert.equal(arrivalTitle({ name: "a\u202e" + "b".repeat(300) }).length, "Received ".length + 120);
});
