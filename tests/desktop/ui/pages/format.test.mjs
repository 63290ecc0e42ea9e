import { test } from "node:test";
import assert from "node:assert/strict";
import {
  agoFromSecs, boundPeerText, boundPeerFile, commandMissing, errDetail, fmtBytes, groupThousands, humanSize, timeText,
} from "../../../../desktop/ui/pages/format.js";

test("relative ages: unknown, just now and the platform's wording", () => {
  for (const v of [NaN, undefined, "5", Infinity]) assert.equal(agoFromSecs(v, "en"), "at an unknown time");
  assert.equal(agoFromSecs(9.4, "en"), "just now");
  assert.equal(agoFromSecs(-30, "en"), "just now");
  assert.equal(agoFromSecs(59, "en"), "59 seconds ago");
  assert.equal(agoFromSecs(90, "en"), "1 minute ago");
  assert.equal(agoFromSecs(86400, "en"), "yesterday");
});

test("sizes: humanSize stops at MB, fmtBytes goes up to TB", () => {
  assert.equal(humanSize(1023, "en"), "1,023 B");
  assert.equal(humanSize(1048576, "en"), "1 MB");
  assert.equal(humanSize(5 * 1024 ** 3, "en"), "5,120 MB");
  assert.equal(fmtBytes(1099511627776, "en"), "1 TB");
  assert.equal(fmtBytes(1536, "en"), "1.5 KB");
});

test("clock times name today and yesterday by calendar day", () => {
  const now = new Date(2026, 2, 29, 10, 0).getTime(); // a spring-forward Sunday in many zones
  const lateYesterday = new Date(2026, 2, 28, 23, 59).getTime();
  assert.match(timeText(lateYesterday, now, "en-US"), /^Yesterday 11:59\sPM$/);
  assert.match(timeText(new Date(2026, 2, 29, 0, 1).getTime(), now, "en-US"), /^Today 12:01\sAM$/);
  assert.match(timeText(new Date(2026, 0, 5, 8, 7).getTime(), now, "en-US"), /^Jan 5, 8:07\sAM$/);
  assert.equal(timeText("x", now), "at an unknown time");
  assert.ok(!/[\u00a0\u202f]/.test(timeText(now, now, "en-US")));
});

test("peer texts lose controls and direction marks and are capped", () => {
  assert.equal(boundPeerText("a".repeat(60)), "a".repeat(48));
  assert.equal(boundPeerText("evil\u202egnp.exe"), "evilgnp.exe");
  assert.equal(boundPeerText("\u0001\u0002\u007f"), "");
  assert.equal(boundPeerText("  two \n\t lines "), "two lines");
  assert.equal(boundPeerText(null), "");
  assert.equal(boundPeerFile("f".repeat(130)).length, 120);
  // A surrogate pair straddling the cap is left out whole, and the cut is trimmed.
  const emoji = "\u{1F600}";
  assert.equal(boundPeerText("a".repeat(47) + emoji + "b"), "a".repeat(47));
  assert.equal(boundPeerText("a".repeat(46) + emoji + "b"), "a".repeat(46) + emoji);
  assert.equal(boundPeerText("a".repeat(47) + " " + "b".repeat(5)), "a".repeat(47));
  assert.ok(!/[\ud800-\udbff]$/.test(boundPeerText(emoji.repeat(30))), "no lone high surrogate at the end");
});

test("errDetail bounds the failure's words and wraps them for a sentence", () => {
  assert.equal(errDetail({ kind: "server", message: "Relay is down" }), " (Relay is down)");
  assert.equal(errDetail("plain"), " (plain)");
  assert.equal(errDetail({}), "");
  assert.equal(errDetail("x".repeat(300)).length, 240 + 3);
});

test("counts group thousands with commas in every locale", () => {
  assert.deepEqual([0, 999, 1240, 1234567, -5000].map(groupThousands), ["0", "999", "1,240", "1,234,567", "-5,000"]);
});

test("a command this build lacks is told apart from a command that failed", () => {
  assert.equal(commandMissing("Command lan_join_start_cmd not found"), true);
  for (const e of ["Command lan_join_start_cmd not found.", "No device found", { kind: "storage", message: "Command x not found" }, null, undefined])
    assert.equal(commandMissing(e), false, String(e));
});
