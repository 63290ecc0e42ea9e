import { test } from "node:test";
import assert from "node:assert/strict";
import {
  crashNoticeParts,
  healthMarker,
  healthWithNetwork,
  lastReportLine,
  reportKindOf,
  reportSizeLine,
} from "../../../../desktop/ui/pages/support_model.js";

test("the size line rounds to whole KB and never says 0", () => {
  assert.equal(reportSizeLine(300), "About 1 KB will be sent.");
  assert.equal(reportSizeLine(1600), "About 2 KB will be sent.");
  assert.equal(reportSizeLine(0), "About 1 KB will be sent.");
});

test("the last report line reads the stored id and local time, and hides what is not JSON", () => {
  const ts = new Date(2026, 2, 4, 9, 5).getTime();
  assert.equal(lastReportLine(JSON.stringify({ id: "R42", ts })), "Last report sent: R42, 2026-03-04 09:05");
  for (const bad of [null, "not json", "{}", '{"id":""}', "[1]"]) assert.equal(lastReportLine(bad), null, String(bad));
});

test("connection checks that need attention turn the verdict; info ones do not", () => {
  const good = { overall: "good", title: "Everything looks good", summary: "s", checks: [{ status: "ok" }] };
  const infoOnly = healthWithNetwork(good, [{ status: "ok" }, { status: "info" }], false);
  assert.equal(infoOnly.overall, "good");
  assert.equal(infoOnly.checks.length, 3);
  const warned = healthWithNetwork(good, [{ status: "warning", detail: "Desk: 3 clips waiting" }], false);
  assert.equal(warned.overall, "attention");
  assert.equal(warned.title, "Kestralon found something to check");
  const failed = healthWithNetwork(good, [], true);
  assert.equal(failed.title, "Network check could not finish");
  assert.equal(failed.summary, "Choose Check again to retry the connection checks.");
  assert.equal(good.checks.length, 1, "the answer itself is left as it was");
});

test("markers, crash notice parts and the report kind", () => {
  assert.deepEqual(["ok", "info", "warning", "problem"].map(healthMarker), ["", "i", "!", "!"]);
  assert.deepEqual(crashNoticeParts("Head line.\nBody one.\nBody two. "), { title: "Head line.", body: "Body one. Body two." });
  assert.deepEqual(["crash", "auto", "manual", "Crash", undefined].map(reportKindOf), ["crash", "auto", "manual", "manual", "manual"]);
});
