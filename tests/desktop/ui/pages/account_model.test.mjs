import { test } from "node:test";
import assert from "node:assert/strict";
import {
  NOT_LINKED_LINE,
  accountView,
  createProblem,
  linkCodeProblem,
  signInProblem,
  statusFailureLine,
  verifyCodeProblem,
} from "../../../../desktop/ui/pages/account_model.js";

test("each status answer shows exactly one view with its status line", () => {
  const linked = accountView({ linked: true, email: "ann@example.org", fingerprint: "ab12-cd34", pending: true });
  assert.deepEqual(
    [linked.view, linked.statusLine, linked.email, linked.fingerprint],
    ["linked", "Linked as ann@example.org", "ann@example.org", "ab12-cd34"],
  );
  const waiting = accountView({ linked: false, pending: true, pendingEmail: "bo@example.org" });
  assert.deepEqual(
    [waiting.view, waiting.statusLine, waiting.pendingText, waiting.email],
    ["pending", "", "Check your email to verify bo@example.org.", ""],
  );
  for (const answer of [{ linked: false }, null, "nonsense", { linked: "yes", email: "x@y" }]) {
    const v = accountView(answer);
    assert.deepEqual([v.view, v.linked, v.email, v.statusLine], ["choice", false, "", NOT_LINKED_LINE], String(answer));
  }
  // Without a stored key the fingerprint row has nothing to show.
  assert.equal(accountView({ linked: true, email: "a@b", fingerprint: null }).fingerprint, "");
});

test("server addresses are shown bounded: no control or direction marks, 80 characters", () => {
  const v = accountView({ linked: true, email: "\u202eevil\u0007@example.org" + "x".repeat(100) });
  assert.equal(v.statusLine, "Linked as " + ("evil @example.org" + "x".repeat(100)).slice(0, 80));
  assert.equal(v.email, "\u202eevil\u0007@example.org" + "x".repeat(100), "the raw address stays for sending");
});

test("a failed status load says so with the error's bounded words", () => {
  assert.equal(statusFailureLine({ kind: "internal", message: "keyring locked" }), "Account status unavailable. (keyring locked)");
  assert.equal(statusFailureLine({ kind: "internal", message: "" }), "Account status unavailable.");
  assert.equal(statusFailureLine("y".repeat(300)), "Account status unavailable. (" + "y".repeat(240) + ")");
});

test("the cards refuse missing input inline, naming the field to focus", () => {
  assert.deepEqual(createProblem("  ", "pw"), { field: "acct-create-email", text: "Enter an email address." });
  assert.deepEqual(createProblem("a@b", ""), { field: "acct-create-pass", text: "Choose a password." });
  assert.equal(createProblem("a@b", " "), null, "a password is taken as typed");
  assert.deepEqual(signInProblem("", "pw"), { field: "acct-signin-email", text: "Enter an email address." });
  assert.deepEqual(signInProblem("a@b", ""), { field: "acct-signin-pass", text: "Enter your password." });
  assert.equal(linkCodeProblem("   "), "Enter the code from your other device.");
  assert.equal(linkCodeProblem("ABCDE-12345"), null);
});

test("the e-mailed code counts six digits, whatever stands between them", () => {
  const refused = "Enter the 6 digits from the email.";
  for (const [code, problem] of [
    ["246810", null],
    ["246 810", null],
    ["24-68-10", null],
    ["24681", refused],
    ["2468101", refused],
    ["", refused],
    ["abcdef", refused],
  ])
    assert.equal(verifyCodeProblem(code), problem, code);
});
