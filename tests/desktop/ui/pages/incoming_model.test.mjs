import { test } from "node:test";
import assert from "node:assert/strict";
import {
  WITHDRAWN_CARD,
  arrivalNotice,
  arrivalTitle,
  lanOfferCard,
  lanOfferFromStart,
  lanReceiveEnded,
  lanReceiveWhole,
  newLanOffers,
  revokedTransferId,
  takeoverCard,
} from "../../../../desktop/ui/pages/incoming_model.js";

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

test("the takeover card shows the first pending offer, its queue and a size from the sealed details or the bucket", () => {
  const two = [
    { transferId: "t1", fromEmail: "ann@example.org\u202e", filename: "<b>x</b>.pdf", size: 2048, sizeBucket: "1-10 MB" },
    { transferId: "t2", fromEmail: "bob@example.org", filename: null, size: null, sizeBucket: null },
  ];
  assert.deepEqual({ ...takeoverCard(two, "en-US"), offer: undefined }, {
    offer: undefined,
    sig: "t1:2",
    queueLine: "1 of 2",
    senderLine: "ann@example.org wants to send you a file",
    fileLine: "<b>x</b>.pdf",
    sizeLine: "2 KB",
  });
  // Answering the first leaves the second: a new signature, so the card is written again.
  const second = takeoverCard(two.slice(1));
  assert.equal(second.sig, "t2:1");
  assert.deepEqual([second.queueLine, second.fileLine, second.sizeLine], ["", "a file", ""]);
  const sealed = takeoverCard([{ transferId: "t3", fromEmail: "", filename: null, size: null, sizeBucket: "under 1 MB" }]);
  assert.deepEqual([sealed.senderLine, sealed.sizeLine], ["An unnamed sender wants to send you a file", "under 1 MB"]);
  assert.equal(takeoverCard([]), null);
  assert.equal(takeoverCard(null), null);
});

test("a withdrawn offer is named by the event's payload", () => {
  assert.equal(revokedTransferId({ transferId: "t1" }), "t1");
  assert.equal(revokedTransferId("t2"), "t2");
  assert.equal(revokedTransferId(null), "");
  assert.equal(revokedTransferId({}), "");
  assert.deepEqual(WITHDRAWN_CARD, { senderLine: "Handled on your other device", fileLine: "", sizeLine: "This offer was withdrawn." });
});

test("only a receive's whole-file progress asks for the card at once", () => {
  const cases = [
    [{ direction: "receive", kind: "progress", done: 5, total: 5 }, true],
    [{ direction: "receive", kind: "progress", done: 0, total: 0 }, true],
    [{ direction: "receive", kind: "progress", done: 4, total: 5 }, false],
    [{ direction: "send", kind: "progress", done: 5, total: 5 }, false],
    [{ direction: "receive", kind: "start", done: 0, total: 0 }, false],
    [{ direction: "receive", kind: "error", done: 0, total: 0 }, false],
    [{ direction: "receive", kind: "progress", done: "x", total: 5 }, false],
    [null, false],
  ];
  for (const [payload, whole] of cases) assert.equal(lanReceiveWhole(payload), whole, JSON.stringify(payload));
});

test("a receive's start is a card's offer at once, and its error takes the card away", () => {
  const start = { direction: "receive", kind: "start", id: "t1", name: "big.iso", fromName: "Laptop", done: 0, total: 2048 };
  assert.deepEqual(lanOfferFromStart(start), { transferId: "t1", name: "big.iso", fromName: "Laptop", size: 2048 });
  // The card made from it is the poll's card: the same queue rule keeps it once.
  assert.deepEqual(newLanOffers([{ transferId: "t1" }], [], lanOfferFromStart(start)), []);
  for (const other of [{ ...start, direction: "send" }, { ...start, kind: "progress" }, { ...start, id: "" }, null]) {
    assert.equal(lanOfferFromStart(other), null, JSON.stringify(other));
  }
  assert.equal(lanReceiveEnded({ direction: "receive", kind: "error", id: "t1", message: "Cancelled" }), "t1");
  assert.equal(lanReceiveEnded({ kind: "error", id: "t1" }), "t1");
  assert.equal(lanReceiveEnded({ direction: "send", kind: "error", id: "t1" }), "");
  assert.equal(lanReceiveEnded(start), "");
});

test("files received together are one notice that names the first few and counts the rest", () => {
  const files = (n) => Array.from({ length: n }, (_, i) => ({ name: "f" + i + ".txt", path: "/d/f" + i + ".txt" }));
  assert.deepEqual(arrivalNotice(files(1)), { title: "Received f0.txt", namesLine: "", canOpen: true });
  assert.deepEqual(arrivalNotice(files(2)), { title: "Received 2 files", namesLine: "f0.txt and f1.txt", canOpen: false });
  assert.deepEqual(arrivalNotice(files(3)), { title: "Received 3 files", namesLine: "f0.txt, f1.txt and f2.txt", canOpen: false });
  assert.deepEqual(arrivalNotice(files(20)), { title: "Received 20 files", namesLine: "f0.txt, f1.txt, f2.txt and 17 more", canOpen: false });
  // Names from another device stay bounded text.
  const long = arrivalNotice([{ name: "x".repeat(300) }, { name: "" }]);
  assert.equal(long.namesLine, "x".repeat(120) + " and a file");
});
