import { test } from "node:test";
import assert from "node:assert/strict";
import {
  TRANSFERS_RENDER_MAX,
  clipRowModel,
  filesendErrorMessage,
  listNote,
  liveRowModel,
  liveRowsApply,
  progressPercent,
  savedFileIds,
  transferRowModel,
  transferRows,
  transfersSignature,
} from "../../../../desktop/ui/pages/transfers_model.js";

const row = (over) => ({
  transferId: "t1",
  direction: "send",
  peerEmail: "Laptop",
  filename: "report.pdf",
  status: "sending",
  error: null,
  updatedAt: 1000,
  bytes: 0,
  transport: "lan",
  path: null,
  progressSent: 0,
  progressTotal: 0,
  ...over,
});

test("each status reads as a sentence with the actions that fit it", () => {
  const cases = [
    [{ status: "sending", progressSent: 1, progressTotal: 4 }, "Sending... 25%", ["Cancel"], false],
    [{ status: "sending" }, "Sending...", ["Cancel"], false],
    [{ status: "receiving", direction: "receive", progressSent: 3, progressTotal: 4 }, "Receiving... 75%", ["Cancel"], false],
    [{ status: "receiving", direction: "receive", progressSent: 4, progressTotal: 4 }, "Waiting for you to accept", ["Cancel"], false],
    [{ status: "sending", progressSent: 4, progressTotal: 4 }, "Sending... 100%", ["Cancel"], false],
    [{ status: "complete" }, "Sent", [], true],
    [{ status: "complete", direction: "receive", path: "/d/a" }, "Received", ["Open", "Show in folder"], true],
    [{ status: "queued" }, "Queued - waiting for Laptop to come online", ["Cancel"], false],
    [{ status: "queued", peerEmail: "" }, "Queued - waiting for that contact to come online", ["Cancel"], false],
    [{ status: "queued", error: "This device is handling too many incoming files right now." },
      "Queued - Laptop has no room for more files yet", ["Cancel"], false],
    [{ status: "interrupted" }, "Interrupted - will retry", ["Resume now", "Cancel"], false],
    [{ status: "interrupted", direction: "receive", transport: "relay" }, "Interrupted - will retry", ["Resume now", "Cancel"], false],
    [{ status: "interrupted", direction: "receive" }, "Interrupted; waiting for the sender to continue.", ["Cancel"], false],
    [{ status: "expired" }, "Expired - recipient never came online", ["Retry", "Cancel"], true],
    [{ status: "canceled" }, "Cancelled", [], true],
    [{ status: "cancelled_by_sender" }, "Cancelled by sender", [], true],
    [{ status: "cancelled_by_receiver" }, "Cancelled by receiver", [], true],
    [{ status: "declined" }, "Declined", [], true],
    [{ status: "error", error: "interrupted by restart" }, "interrupted by restart", [], true],
    [{ status: "error", error: null }, "Transfer failed - the reason was not recorded. Try again.", [], true],
    [{ status: "paused" }, "paused", [], false],
  ];
  for (const [over, text, actions, removable] of cases) {
    const m = transferRowModel(row(over), {}, "en-US");
    assert.equal(m.statusText, text, JSON.stringify(over));
    assert.deepEqual(m.actions.map((a) => a.label), actions, JSON.stringify(over));
    assert.equal(m.removable, removable, JSON.stringify(over));
  }
  assert.equal(transferRowModel(row({ status: "error" })).danger, true);
});

test("texts from other devices are bounded and stripped of control and direction marks", () => {
  const m = transferRowModel(row({ peerEmail: "Evil\u202e<b>x</b>\u0007", filename: "a".repeat(300) }));
  assert.equal(m.peer, "Evil<b>x</b>");
  assert.equal(m.file.length, 120);
  assert.equal(transferRowModel(row({ direction: "receive", peerEmail: null })).peer, "an unnamed contact");
});

test("a received file that has gone disables Open and Show in folder", () => {
  const m = transferRowModel(row({ status: "complete", direction: "receive", path: "/d/a" }), { t1: false });
  assert.equal(m.missing, true);
  assert.ok(m.actions.every((a) => a.disableWhenMissing));
  assert.equal(transferRowModel(row({ status: "complete" }), { t1: false }).missing, false);
  assert.deepEqual(savedFileIds([row({ direction: "receive", path: "/x" }), row({ transferId: "t2" })]), ["t1"]);
});

test("progress moves without changing the signature; a new status changes it", () => {
  const a = transferRows([row({ progressSent: 1, progressTotal: 10 })]);
  const b = transferRows([row({ progressSent: 9, progressTotal: 10 })]);
  const c = transferRows([row({ status: "complete" })]);
  assert.equal(transfersSignature(a.rows, a.total), transfersSignature(b.rows, b.total));
  assert.notEqual(transfersSignature(a.rows, a.total), transfersSignature(c.rows, c.total));
  assert.equal(progressPercent(1, 0), null);
  assert.equal(progressPercent(-5, 10), 0);
});

test("rows come newest first, cut at the render cap, with the list's note", () => {
  const many = Array.from({ length: 205 }, (_, i) => row({ transferId: "t" + i, updatedAt: i }));
  const { rows, total } = transferRows(many);
  assert.equal(rows.length, TRANSFERS_RENDER_MAX);
  assert.equal(total, 205);
  assert.equal(rows[0].transferId, "t204");
  assert.equal(listNote(rows.length, total, ""), "Showing the latest 200 of 205. Search above to find an older transfer.");
  assert.equal(listNote(0, 0, "x"), "No transfers match your search.");
  assert.equal(listNote(0, 0, ""), "Files you send or receive will show up here.");
  assert.equal(listNote(3, 3, ""), null);
});

test("failure sentences", () => {
  assert.equal(filesendErrorMessage({ message: "recipient declined" }), "The recipient declined the file.");
  assert.equal(filesendErrorMessage("no such pending offer"), "This request was already handled.");
  assert.equal(filesendErrorMessage(""), "Transfer failed - the reason was not recorded. Try again.");
  assert.equal(filesendErrorMessage("disk full"), "disk full");
  assert.equal(
    filesendErrorMessage("recipient has not linked a device yet", "pal@x.org"),
    "pal@x.org is on Kestralon but hasn't linked a device yet. Ask them to open the app, Settings > Account, and link it - then sending will work.",
  );
  assert.match(filesendErrorMessage({ message: "recipient is not available" }), /^That address is not available .* kestralon\.app account/);
  assert.equal(
    filesendErrorMessage("payload exceeds the relay's transfer size cap of 1048576 bytes"),
    "That file is larger than the relay's limit (1 MB).",
  );
});

test("live rows: only a start makes one, ticks move it, an error ends it, peers' texts stay bounded", () => {
  const live = new Map();
  assert.equal(liveRowsApply(live, { id: "o1", kind: "progress", done: 5, total: 10 }), false);
  assert.equal(liveRowsApply(live, { kind: "start", name: "x" }), false);
  assert.equal(live.size, 0);
  assert.equal(liveRowsApply(live, { id: "o1", kind: "start", name: "a.bin", fromName: "Desk\u202e", total: 2048 }), true);
  let m = liveRowModel(live.get("o1"), "en-US");
  assert.deepEqual([m.key, m.prefix, m.peer, m.file, m.statusText, m.progress, m.removable],
    ["lan:o1", "From ", "Desk", "a.bin", "Receiving... 0% - 0 B of 2 KB", 0, false]);
  liveRowsApply(live, { id: "o1", kind: "progress", done: 1024, total: 2048 });
  assert.equal(liveRowModel(live.get("o1"), "en-US").statusText, "Receiving... 50% - 1 KB of 2 KB");
  liveRowsApply(live, { id: "o1", kind: "error", message: "" });
  m = liveRowModel(live.get("o1"));
  assert.deepEqual([m.statusText, m.danger, m.progress, m.removable], ["Transfer failed.", true, null, true]);
  assert.equal(liveRowsApply(live, { id: "o1", kind: "bogus" }), false);
  liveRowsApply(live, { id: "o2", kind: "start" });
  assert.equal(liveRowModel(live.get("o2")).statusText, "Receiving...");
  assert.equal(liveRowModel(live.get("o2")).peer, "a trusted device");
  assert.equal(liveRowModel({ ...live.get("o2"), direction: "send", total: 0 }).statusText, "Preparing to send...");
  assert.equal(liveRowModel({ ...live.get("o2"), direction: "send", state: "done" }).statusText, "Sent");
});

test("live rows sit above every dated transfer, in the order they started", () => {
  const live = new Map();
  liveRowsApply(live, { id: "o1", kind: "start", name: "first" });
  liveRowsApply(live, { id: "o2", kind: "start", name: "second" });
  const { rows, total } = transferRows([row({ transferId: "new", updatedAt: 9e12 })], {}, undefined, live.values());
  assert.equal(total, 3);
  assert.deepEqual(rows.map((r) => r.key), ["lan:o1", "lan:o2", "xfer:new"]);
  // Once the back end records a LAN transfer, its transfer row stands for it alone.
  const recorded = transferRows([row({ transferId: "o2", direction: "receive", status: "receiving" })], {}, undefined,
    live.values());
  assert.deepEqual(recorded.rows.map((r) => r.key), ["lan:o1", "xfer:o2"]);
});

test("pending offers sit between the live rows and the dated transfers, each with its three answers", () => {
  const live = new Map();
  liveRowsApply(live, { id: "o1", kind: "start", name: "first" });
  const offers = [
    { transferId: "p1", fromEmail: "ann@example.org\u202e", filename: "<i>x</i>.pdf", sizeBucket: "1-10 MB" },
    { transferId: "p2", fromEmail: "", filename: null, sizeBucket: null },
  ];
  const { rows } = transferRows([row({ transferId: "new", updatedAt: 9e12 })], {}, undefined, live.values(), offers);
  assert.deepEqual(rows.map((r) => r.key), ["lan:o1", "offer:p1", "offer:p2", "xfer:new"]);
  const [, first, bare] = rows;
  assert.deepEqual([first.prefix, first.peer, first.file, first.statusText], ["From ", "ann@example.org", "<i>x</i>.pdf",
    "Wants to send you a file (1-10 MB)"]);
  assert.deepEqual([bare.peer, bare.file, bare.statusText], ["an unnamed sender", "a file", "Wants to send you a file"]);
  assert.deepEqual(first.actions.map((a) => [a.label, a.pending, !!a.primary, a.answer]), [
    ["Accept", "Accepting...", true, { accept: true, trustSender: false }],
    ["Decline", "Declining...", false, { accept: false, trustSender: false }],
    ["Always accept", "Accepting...", false, { accept: true, trustSender: true }],
  ]);
  assert.equal(first.removable, false);
  // An answered offer leaves the list's structure, so the rows are built again.
  assert.notEqual(transfersSignature(rows, rows.length),
    transfersSignature(transferRows([], {}, undefined, [], offers.slice(1)).rows, 1));
});

test("a file clip's row follows whose it is and whether and where it was saved", () => {
  const peers = [{ device_id: "lap", name: "Laptop\u202e" }, { device_id: "anon", name: "" }];
  const row = (over, state = {}) => clipRowModel({ id: 7, ts: 5, preview: "a.pdf", saved: false, saved_path: null, ...over }, "me", peers, state);
  const view = (r) => [r.prefix + r.peer, r.statusText, r.actions.map((a) => a.label), r.removable, r.missing];
  for (const [over, state, want] of [
    [{ device: "me", saved: true, saved_path: "/x" }, {}, ["To your devices", "Shared on LAN", [], true, false]],
    [{ device: "lap" }, {}, ["From Laptop", "Waiting for you to accept", ["Accept & save"], false, false]],
    [{ device: "anon", saved: true, saved_path: "/d/a.pdf" }, { 7: false }, ["From Another device", "Received", ["Open", "Show in folder"], false, true]],
    [{ device: "gone", saved: true, saved_path: "/d/a.pdf" }, { 7: true }, ["From Another device", "Received", ["Open", "Show in folder"], false, false]],
    [{ device: "lap", saved: true }, { 7: false }, ["From Laptop", "Received", ["Save as..."], false, false]],
  ])
    assert.deepEqual(view(row(over, state)), want, JSON.stringify(over));
  const accept = row({ device: "lap" }).actions[0];
  assert.deepEqual([accept.command, accept.args, accept.pending, accept.filesendHeadline], ["accept_clip_file", { id: 7 }, "Saving...", true]);
  assert.deepEqual(row({ device: "lap", saved: true }).actions[0].args, { id: 7 });
  assert.equal(row({ device: "lap", saved: true, saved_path: "/d/a.pdf" }).actions[0].path, "/d/a.pdf");
});

test("file clips sort among the transfers by time, under live rows and offers", () => {
  const clip = clipRowModel({ id: 1, ts: 50, device: "x", preview: "c", saved: false }, "me", [], {});
  const { rows } = transferRows(
    [{ transferId: "new", updatedAt: 90, status: "complete" }, { transferId: "old", updatedAt: 10, status: "complete" }],
    {}, undefined, [], [{ transferId: "o1" }], [clip]);
  assert.deepEqual(rows.map((r) => r.key), ["offer:o1", "xfer:new", "clip:1", "xfer:old"]);
});
