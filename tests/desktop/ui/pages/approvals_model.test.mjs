import { test } from "node:test";
import assert from "node:assert/strict";
import { approvalRows, approvalsSig, networkPeerLabel, peerStatus, trustQuestion } from "../../../../desktop/ui/pages/approvals_model.js";

test("only untrusted peers wait for approval, and only a proved key can be approved", () => {
  const rows = approvalRows([
    { device_id: "0a000000", name: "Desk", trusted: true, online: true, identity_confirmed: "yes" },
    { device_id: "0b000000", name: "Laptop\u202e", trusted: false, online: true, identity_confirmed: "yes" },
    { device_id: "0c000000", name: "", trusted: false, online: false, last_seen_secs: 90, identity_confirmed: "never" },
  ]);
  assert.deepEqual(rows.map((r) => [r.label, r.canApprove]), [["Laptop", true], ["Unnamed device (0c000000)", false]]);
  assert.equal(rows[0].status, "online");
  assert.match(rows[1].status, /^offline - last seen .*minute.* - waiting for it to connect and prove its key$/);
  assert.deepEqual(approvalRows(null), []);
});

test("peer labels never read as this device, and the age stays out of the signature", () => {
  assert.equal(networkPeerLabel({}), "Unnamed device");
  assert.equal(peerStatus({ online: false }), "offline");
  const a = approvalRows([{ device_id: "0b000000", name: "L", trusted: false, online: false, last_seen_secs: 20, identity_confirmed: "yes" }]);
  const b = approvalRows([{ device_id: "0b000000", name: "L", trusted: false, online: false, last_seen_secs: 4000, identity_confirmed: "yes" }]);
  assert.notEqual(a[0].status, b[0].status);
  assert.equal(approvalsSig(a), approvalsSig(b));
});

test("the trust question names the device id, which a chosen name cannot fake", () => {
  const [row] = approvalRows([{ device_id: "0b00\u202e0000", name: "Bank <b>", trusted: false, identity_confirmed: "yes" }]);
  const q = trustQuestion(row);
  assert.equal(q.title, "Trust this device?");
  assert.equal(q.confirmLabel, "Trust this device");
  const paragraphs = q.body.split("\n").filter(Boolean);
  assert.deepEqual(paragraphs.slice(0, 2), ['Trust "Bank <b>" with your clipboard?', "Device ID: 0b000000"]);
  assert.equal(paragraphs[3], "Anyone on this network can advertise any name.");
  assert.equal(trustQuestion({ label: "x", peer: { device_id: "" } }).body.split("\n")[2], "Device ID: unknown");
});
