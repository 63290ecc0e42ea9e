import { test } from "node:test";
import assert from "node:assert/strict";
import {
  countdownText, deviceNameProblem, makeQuietFailures, normalizeError, pairCodeComplete, pairCodeHint, planError,
  webdavUrlProblem,
} from "../../../../desktop/ui/pages/errors.js";

test("rejections become the front-end error", () => {
  assert.deepEqual(normalizeError({ kind: "storage", message: "Folder gone", retryable: 1, pairing: { code: "x" } }), {
    kind: "storage", message: "Folder gone", detail: "", retryable: false, context: "",
  });
  assert.equal(normalizeError("Unknown command").kind, "internal");
  assert.equal(normalizeError("Unknown command").message, "Unknown command");
  assert.equal(normalizeError(new TypeError("boom")).message, "boom");
  assert.equal(normalizeError(undefined).message, "");
});

test("the surface follows the kind, never the sentence", () => {
  const retry = () => {};
  const cases = [
    [{ kind: "validation", message: "Bad" }, { field: "x" }, "field", false],
    [{ kind: "validation", message: "Bad" }, { field: "x", fieldOnScreen: false }, "panel", false],
    [{ kind: "validation", message: "Bad" }, {}, "panel", false],
    [{ kind: "network", message: "Down" }, {}, "toast", true],
    [{ kind: "server", message: "Down" }, {}, "toast", true],
    [{ kind: "internal", message: "Oops" }, {}, "toast", true],
    [{ kind: "internal", message: "Oops" }, { block: true }, "panel", true],
    [{ kind: "permission", message: "No" }, {}, "panel", false],
    [{ kind: "storage", message: "Gone" }, {}, "panel", true],
    [{ kind: "martian", message: "?" }, {}, "panel", true],
  ];
  for (const [rej, opts, surface, report] of cases) {
    const plan = planError(rej, { retry, ...opts });
    assert.equal(plan.surface, surface, rej.kind + " " + JSON.stringify(opts));
    assert.equal(plan.report, report, rej.kind);
  }
  assert.equal(planError({ kind: "storage", message: "x" }).severity, "warning");
  assert.equal(planError({ kind: "permission", message: "x" }).severity, "error");
  assert.equal(planError({ kind: "network", message: "x", retryable: false }, { retry }).retry, null);
  assert.equal(planError({ kind: "network", message: "x", retryable: true }, { retry }).retry, retry);
});

test("a caller's sentence moves the back end's words into the detail", () => {
  const plan = planError({ kind: "server", message: "HTTP 502", detail: "trace" }, { message: "Could not send." });
  assert.equal(plan.err.message, "Could not send.");
  assert.equal(plan.err.detail, "HTTP 502\ntrace");
  assert.equal(planError(null).err.message, "Something went wrong on our side.");
});

test("a background poll speaks once per streak of three failures", () => {
  const q = makeQuietFailures();
  assert.deepEqual([1, 2, 3, 4, 5].map(() => q.fail("a")), [false, false, true, false, false]);
  assert.equal(q.fail("b"), false, "sites count apart");
  q.clear("a");
  assert.deepEqual([1, 2, 3].map(() => q.fail("a")), [false, false, true]);
});

test("countdowns round up and end in 'Retrying now...'", () => {
  assert.equal(countdownText(2100), "Retrying in 3 s");
  assert.equal(countdownText(0), "Retrying now...");
  assert.equal(countdownText(-50), "Retrying now...");
});

test("WebDAV addresses: the rule the back end applies", () => {
  const cases = [
    ["", "Enter the address of your WebDAV server."],
    ["dav.example.com", "Start the address with https:// so the connection is encrypted."],
    ["https://", "That address has no server name in it."],
    ["https://user@[::1]:8443/dav", ""],
    ["http://LOCALHOST:8080/dav/", ""],
    ["http://127.0.0.1/dav", ""],
    ["http://192.168.1.5/dav", "Use https:// so your password is not sent in the clear (http is allowed only for localhost)."],
    ["http://127.evil.com/", "Use https:// so your password is not sent in the clear (http is allowed only for localhost)."],
    ["ftp://host/", "Start the address with https://."],
  ];
  for (const [url, want] of cases) assert.equal(webdavUrlProblem(url), want, url);
});

test("pairing codes fold separators and count 6, 8 or 13 characters", () => {
  assert.equal(pairCodeComplete("4192-7350"), true);
  assert.equal(pairCodeComplete("41 92 73 50"), true);
  assert.equal(pairCodeComplete("ab12cd"), true);
  assert.equal(pairCodeComplete("4192735"), false);
  assert.equal(pairCodeHint("4192735"), "That code is not complete yet.");
  assert.equal(pairCodeHint("4192!735"), "That code has characters the codes never use.");
  assert.equal(pairCodeHint(""), "");
});

test("device names: at most 40 characters, no control characters", () => {
  assert.equal(deviceNameProblem("a".repeat(41)), "Use 40 characters or fewer.");
  assert.equal(deviceNameProblem("a".repeat(40)), "");
  assert.equal(deviceNameProblem(""), "");
  assert.equal(deviceNameProblem("desk\u0007top"), "Device names cannot contain control characters.");
});
