import { test } from "node:test";
import assert from "node:assert/strict";
import {
  USER_STATUS_HOLD_MS,
  addOutcomeText,
  blockedSig,
  contactsView,
  contactsViewSig,
  makeStatusLine,
} from "../../../../desktop/ui/pages/contacts_model.js";

function line() {
  let now = 1000;
  const shown = [];
  const l = makeStatusLine((t) => shown.push(t), () => now);
  return { l, shown, advance: (ms) => (now += ms) };
}

test("the poll neither repeats its sentence nor overwrites a fresh user sentence", () => {
  const { l, shown, advance } = line();
  l.user("Request sent to a@b.");
  l.poll("Contacts unavailable (link a device first).");
  advance(USER_STATUS_HOLD_MS - 1);
  l.poll("Contacts unavailable (link a device first).");
  assert.deepEqual(shown, ["Request sent to a@b."]);
  advance(1);
  l.poll("Contacts unavailable (link a device first).");
  l.poll("Contacts unavailable (link a device first).");
  assert.deepEqual(shown, ["Request sent to a@b.", "Contacts unavailable (link a device first)."]);
});

test("clearing the line does not hold back the next poll message", () => {
  const { l, shown } = line();
  l.user("");
  assert.equal(l.userAt, 0);
  l.poll("Contacts unavailable (link a device first).");
  assert.deepEqual(shown, ["", "Contacts unavailable (link a device first)."]);
});

test("the view's signature changes only with what the rebuilt lists would show", () => {
  const a = { accepted: [{ email: "c@x", accountId: 3, online: true }], pending: [{ email: "p@x", accountId: 7 }] };
  const view = contactsView(a);
  assert.deepEqual(view.pendingOut, [], "a server that reports no outgoing requests");
  const sig = contactsViewSig(view);
  // The online flag is not shown in the lists, so it does not rebuild them.
  assert.equal(contactsViewSig(contactsView({ ...a, accepted: [{ email: "c@x", accountId: 3, online: false }] })), sig);
  assert.notEqual(contactsViewSig(contactsView({ ...a, pending: [{ email: "p@x", accountId: 8 }] })), sig);
  assert.notEqual(contactsViewSig(contactsView({ ...a, pendingOut: [{ email: "o@x" }] })), sig);
  assert.deepEqual(contactsView(null), { accepted: [], pending: [], pendingOut: [] });
  assert.notEqual(blockedSig(["1"]), blockedSig(["1", "2"]));
  assert.equal(blockedSig(undefined), blockedSig([]));
});

test("an add's answer names what happened, or nothing when the address is not reachable", () => {
  assert.equal(addOutcomeText("a@b", { requested: true, noDevice: false }), "Request sent to a@b.");
  assert.match(addOutcomeText("a@b", { requested: true, noDevice: true }), /^a@b is on Kestralon but hasn't linked a device yet\./);
  assert.equal(addOutcomeText("a@b", { requested: false, noDevice: true }), null);
  assert.equal(addOutcomeText("a@b", null), null);
});
