import { test } from "node:test";
import assert from "node:assert/strict";
import {
  deliveryText,
  diagnosticsRows,
  pendingDeletesText,
  presenceText,
  reachText,
  recentErrorsText,
} from "../../../../desktop/ui/pages/diagnostics_model.js";

test("recent errors and pending deletions", () => {
  assert.deepEqual(recentErrorsText([]), { text: "none", tone: "" });
  assert.deepEqual(recentErrorsText([{ context: "send_report", message: "Could not reach x." }]), {
    text: "1, last: send_report: Could not reach x.",
    tone: "bad",
  });
  assert.equal(pendingDeletesText([], []), "All devices up to date");
  assert.equal(
    pendingDeletesText([{ deviceId: "ab", count: 1812 }], [{ deviceId: "ab", name: "Desk" }]),
    "1 device (Desk) has 1,812 deletions waiting",
  );
  assert.equal(pendingDeletesText([{ deviceId: "cd", count: 1 }], []), "1 device (cd) has 1 deletion waiting");
  assert.equal(
    pendingDeletesText([{ deviceId: "b", count: 7 }, { deviceId: "a", count: 3 }], [{ deviceId: "a", name: "A" }]),
    "2 devices have deletions waiting: b (7), A (3)",
  );
});

test("device activity texts", () => {
  assert.equal(deliveryText({ delivery: "waiting", waiting: 1 }), "1 clip waiting");
  assert.equal(deliveryText({ delivery: "waiting", waiting: 3 }), "3 clips waiting");
  assert.equal(deliveryText({ delivery: "unknown" }), "Waiting for first sync");
  const ago = (s) => s + "s ago";
  assert.equal(presenceText({ presence: "never" }, ago), "Not seen yet");
  assert.equal(presenceText({ presence: "seen", lastSeenSecs: 40 }, ago), "Last seen 40s ago");
  assert.equal(presenceText({ presence: "seen", lastSeenSecs: null }, ago), "Last seen just now");
  assert.equal(reachText("unknown"), "");
  assert.equal(reachText("outbound_only"), "We reach it only");
});

test("before the first repair check the vault rows read not checked yet; the backup row still shows", () => {
  const rows = new Map(
    diagnosticsRows(
      { lastHealAt: 0, vaultVersion: 3, vaultBackupPresent: true, vaultBackupDevices: 1, recentErrors: [], lanAdvertising: "no" },
      { when: () => "then", date: () => "a date" },
    ).map(([id, text, tone]) => [id, [text, tone]]),
  );
  assert.deepEqual(rows.get("diag-vault-version"), ["not checked yet", ""]);
  assert.deepEqual(rows.get("diag-this-listed"), ["not checked yet", ""]);
  assert.deepEqual(rows.get("diag-heal-at"), ["never", ""]);
  assert.deepEqual(rows.get("diag-vault-backup"), ["present (1 device)", "ok"]);
  assert.deepEqual(rows.get("diag-adv"), ["no", ""]);
  assert.deepEqual(rows.get("diag-errors"), ["none", ""]);
  assert.deepEqual(rows.get("diag-identity"), ["before this was recorded", ""]);
});

// Red is for faults: LAN off and no account are choices; discovery missing while LAN is on is a
// fault; the peer-to-peer Wi-Fi rows are left out where the platform has none.
test("the LAN, account and transport rows say what the program has", () => {
  const rowsOf = (d) =>
    new Map(
      diagnosticsRows({ recentErrors: [], ...d }, { when: () => "then", date: () => "a date" }).map(([id, text, tone]) => [
        id,
        [text, tone],
      ]),
    );
  const off = rowsOf({ lanEnabled: false, lanAdvertising: "no", lanBrowsing: false, accountLinked: false });
  assert.deepEqual(off.get("diag-lan"), ["off", ""]);
  assert.deepEqual(off.get("diag-adv"), ["no", ""]);
  assert.deepEqual(off.get("diag-browsing"), ["no", ""]);
  assert.deepEqual(off.get("diag-linked"), ["no", ""]);
  for (const id of ["diag-p2p", "diag-p2p-counts", "diag-p2p-failure"]) assert.equal(off.get(id)[0], null, id);
  const noResponder = rowsOf({
    lanEnabled: true,
    lanAdvertising: "no (port 41952 takes connections by address)",
    lanBrowsing: false,
  });
  assert.deepEqual(noResponder.get("diag-adv"), ["no (port 41952 takes connections by address)", "bad"]);
  assert.deepEqual(noResponder.get("diag-browsing"), ["no", "bad"]);
  const found = rowsOf({ lanEnabled: true, lanAdvertising: "yes (41952)", lanBrowsing: true, accountLinked: true });
  assert.deepEqual(found.get("diag-adv"), ["yes (41952)", "ok"]);
  assert.deepEqual(found.get("diag-browsing"), ["yes", "ok"]);
  assert.deepEqual(found.get("diag-linked"), ["yes", "ok"]);
  const p2p = rowsOf({ p2pSupported: true, p2pState: "idle", p2pLinks: 2, p2pFailures: 1 });
  assert.deepEqual(p2p.get("diag-p2p"), ["idle", ""]);
  assert.deepEqual(p2p.get("diag-p2p-counts"), ["2 / 1", ""]);
});
