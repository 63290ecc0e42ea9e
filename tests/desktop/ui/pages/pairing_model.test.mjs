import { test } from "node:test";
import assert from "node:assert/strict";
import {
  codeExpiryLine,
  groupFingerprint,
  joinAddressText,
  joinConfirmPlan,
  noDiscoveryView,
  joinCodePrompt,
  foundEmptyText,
  formatPairCodeInput,
  nearbyPairingError,
  nearbyRowView,
  nearbySignature,
  pairedBannerText,
  peerLabel,
  showStillLooking,
  waitingBannerView,
} from "../../../../desktop/ui/pages/pairing_model.js";

test("fingerprints and names as a row shows them", () => {
  assert.equal(groupFingerprint("ab12cd34ef567890"), "ab12 cd34 ef56 7890");
  assert.equal(groupFingerprint("AB-12 cd"), "AB12 cd");
  assert.equal(groupFingerprint(null), "");
  assert.equal(peerLabel("\u202e\u0007 "), "A nearby device");
  assert.deepEqual(nearbyRowView({ name: "Laptop", source: "asked" }), {
    label: "Laptop",
    meta: "asked to join",
    aria: "Connect to Laptop",
    fingerprint: "",
  });
  assert.equal(nearbyRowView({ name: "", source: "via", via: "Office" }).meta, "found via Office");
  assert.equal(nearbyRowView({ name: "Laptop", source: "asked", member: "Laptop" }).meta, "already one of your devices");
  assert.equal(nearbyRowView({ name: "", source: "found" }).label, "(unnamed device)");
});

test("the list redraws only when what it shows changes", () => {
  const row = { name: "Laptop", hosts: ["10.0.0.2"], port: 4000, pv: 7, source: "found", fingerprint: "ab" };
  assert.equal(nearbySignature([row]), nearbySignature([{ ...row, fingerprint: "cd" }]));
  assert.notEqual(nearbySignature([row]), nearbySignature([{ ...row, port: 4001 }]));
  assert.equal(showStillLooking(0, 10_000, 3_000), true);
  assert.equal(showStillLooking(0, 9_000, 3_000), false);
  assert.equal(showStillLooking(1, 99_000, 3_000), false);
});

test("the countdown line comes from the back end's numbers", () => {
  assert.equal(codeExpiryLine({ secondsLeft: 125, attemptsLeft: 3 }), "Expires in 2m 5s -- 3 tries left.");
  assert.equal(codeExpiryLine({ secondsLeft: 59, attemptsLeft: 1 }), "Expires in 59s -- 1 try left.");
  assert.equal(codeExpiryLine(null), "");
});

test("a failed attempt is read by its pairing code", () => {
  const cases = [
    [{ pairing: "pair_wrong_code", retryable: true, message: "That code did not match." }, { dead: false, redial: true }],
    [{ pairing: "pair_code_burned", retryable: false, message: "burned" }, { dead: true, redial: false }],
    [{ pairing: "pair_unconfirmed", retryable: true, message: "m" }, { dead: false, redial: false, unconfirmed: true }],
    [{ pairing: null, retryable: true, message: "" }, { dead: false, redial: false, code: "setup_failed" }],
    ["plain text", { dead: false, code: "setup_failed", sentence: "plain text" }],
  ];
  for (const [input, want] of cases) {
    const got = nearbyPairingError(input);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, JSON.stringify(input) + " " + k);
  }
  assert.equal(nearbyPairingError({ pairing: "pair_connection_lost", message: "" }).sentence,
    "That device could not be added. Ask it to try again.");
});

test("the joiner's confirm failure: retype, start over, or the sentence for what failed", () => {
  const retype = "That code was not accepted. Check the code on the other device and try again.";
  const dead = "That code no longer works. Start again on the other device to get a fresh one.";
  const saved = "The devices connected, but this setup could not be saved. Fix the folder or permission problem, then start pairing again.";
  const storage = "Pairing could not start. Check this device's storage and try again.";
  const cases = [
    [{ code: "pair_wrong_code", message: "That code did not match.", retryable: true }, "retype", "That code did not match."],
    [{ code: "pair_not_accepted", message: "", retryable: true }, "retype", retype],
    [{ code: "pair_connection_lost", message: "", retryable: true }, "retype", retype],
    [{ code: "pair_code_expired", message: "That code timed out.", retryable: false }, "dead", "That code timed out."],
    [{ code: "pair_code_burned", message: "", retryable: false }, "dead", dead],
    [{ code: "save_failed_after_pairing", message: "", retryable: false }, "other", saved],
    [{ code: "setup_failed", message: "", retryable: true }, "other", storage],
    // A front-end error record names the verdict in its `pairing` field.
    [{ kind: "pairing", pairing: "pair_code_burned", message: "", retryable: false }, "dead", dead],
    [{ kind: "storage", message: "Disk full", retryable: false }, "other", "Disk full"],
    // The record as JSON text, alone or as a message.
    ['{"code":"pair_wrong_code","message":"","retryable":true}', "retype", retype],
    [{ message: '{"code":"pair_code_expired","message":"","retryable":false}' }, "dead", dead],
    ["Command lan_join_confirm_cmd not found", "other", "Command lan_join_confirm_cmd not found"],
    [undefined, "other", "Pairing failed."],
  ];
  for (const [input, kind, sentence] of cases) {
    assert.deepEqual(joinConfirmPlan(input), { kind, sentence }, JSON.stringify(input));
  }
});

test("the code panel names the device showing the code, bounded, or none", () => {
  assert.deepEqual(joinCodePrompt("Desk\u202e  PC"), { prompt: 'Type the code shown on "Desk PC":', peer: '"Desk PC" is showing the code.' });
  assert.deepEqual(joinCodePrompt(""), { prompt: "Type the code shown on the other device:", peer: "" });
});

test("the no-discovery warning follows the address view", () => {
  assert.equal(noDiscoveryView({ hosts: [], port: 1, noDiscovery: true }).warn, true);
  assert.equal(noDiscoveryView({ hosts: [], port: 1, noDiscovery: false }).warn, false);
  assert.equal(noDiscoveryView(null).warn, false);
  assert.match(noDiscoveryView({ noDiscovery: true }).text, /^No nearby devices have been discovered\./);
  // Without a responder the note names the cause in the responder's words, as Add a device does.
  const off = "this computer's network discovery service (avahi-daemon) is not running. Start it, or connect by address.";
  assert.equal(
    noDiscoveryView({ noDiscovery: true, discoveryOff: off }).text,
    "Could not look for nearby devices: " + off,
  );
});

test("the found list's empty note changes after 15 s of looking, and gives way to the no-discovery note", () => {
  assert.equal(foundEmptyText(14999, 0), "Looking for devices that are already using Kestralon...");
  assert.match(foundEmptyText(15000, 0), /^No devices found yet\. /);
  assert.equal(foundEmptyText(0, 0, true), "");
  assert.equal(foundEmptyText(20000, 0, true), "");
});

test("the joiner's address as the other computer types it", () => {
  assert.equal(joinAddressText({ hosts: ["192.168.1.5", "fd00::5"], port: 44295 }), "192.168.1.5:44295");
  assert.equal(joinAddressText({ hosts: ["fd00::5"], port: 44295 }), "[fd00::5]:44295");
  assert.equal(joinAddressText({ hosts: ["[fd00::5]"], port: 44295 }), "[fd00::5]:44295");
  assert.equal(joinAddressText({ hosts: [], port: 44295 }), "");
  assert.equal(joinAddressText({ hosts: ["192.168.1.5"], port: 0 }), "");
});

test("an accepted request's outcome and the request notice as the pages show them", async () => {
  const { acceptOutcomeView, requestNoticeView } = await import("../../../../desktop/ui/pages/pairing_model.js");
  assert.deepEqual(acceptOutcomeView({ ok: true, name: "Laptop" }, "the new device"), { paired: true, name: "Laptop" });
  assert.deepEqual(acceptOutcomeView({ ok: true, name: "" }, "Laptop"), { paired: true, name: "Laptop" });
  const wrong = { ok: false, name: "", error: "That code was wrong.", code: "pair_wrong_code", retryable: true };
  assert.deepEqual(acceptOutcomeView(wrong, "x"), { paired: false, sentence: "That code was wrong." });
  const burned = { ok: false, error: "Too many wrong tries.", code: "pair_code_burned", retryable: false };
  assert.equal(acceptOutcomeView(burned).sentence, "Too many wrong tries. Pick that device again to get a fresh code.");
  assert.equal(
    acceptOutcomeView({ ok: false, error: " ", code: "", retryable: false }).sentence,
    "That device could not be added. Ask it to try again.",
  );
  assert.equal(requestNoticeView(null), null);
  assert.equal(requestNoticeView({ name: "Laptop" }), null);
  assert.deepEqual(requestNoticeView({ id: "req-1", name: "\u202eLaptop" }), {
    id: "req-1",
    name: "Laptop",
    body: "Laptop wants to join Kestralon.",
  });
  assert.equal(requestNoticeView({ id: "req-2", name: "" }).body, "A nearby device wants to join Kestralon.");
  assert.equal(requestNoticeView({ id: "req-3", name: "Laptop", member: null }).body, "Laptop wants to join Kestralon.");
  assert.equal(
    requestNoticeView({ id: "req-4", name: "Laptop X", member: "Laptop" }).body,
    "Laptop is already one of your devices. Unless you set it up again, dismiss this: something on your network " +
      "may be repeating an old request.",
  );
});

test("the joining device's list of devices already set up", async () => {
  const { foundDeviceView, foundSignature } = await import("../../../../desktop/ui/pages/pairing_model.js");
  assert.deepEqual(foundDeviceView({ name: "Desk\u202e" }), { label: "Desk", aria: "Connect to Desk" });
  assert.equal(foundDeviceView({ name: "" }).label, "(unnamed device)");
  const rows = [{ name: "Desk", id: "0a1b2c3d", hosts: ["192.168.1.4"], port: 41952 }];
  assert.equal(foundSignature(rows), foundSignature([{ ...rows[0] }]));
  assert.notEqual(foundSignature(rows), foundSignature([{ ...rows[0], port: 41953 }]));
});

test("the banner of devices that want to join: one, several, and Not now until the set changes", () => {
  const laptop = { name: "Laptop\u202e", hosts: ["192.168.1.7"], port: 41000, pv: 6, source: "found" };
  const phone = { name: "", hosts: ["192.168.1.9", "fe80::2"], port: 0, source: "asked", requestId: "r1" };
  assert.deepEqual(waitingBannerView([], ""), { hidden: true, key: "", sig: null });
  const one = waitingBannerView([laptop], "");
  assert.equal(one.text, '"Laptop" wants to join. It only gets in once you show it a code.');
  assert.equal(one.primary, "Show it a code");
  assert.equal(one.key, "Laptop\u202e@192.168.1.7:41000");
  assert.equal(one.sig, "Laptop\u202e@192.168.1.7:41000#1#6");
  const two = waitingBannerView([laptop, phone], "");
  assert.equal(two.text, "2 devices want to join. Each one only gets in once you show it a code.");
  assert.equal(two.primary, "Choose a device");
  assert.equal(two.key, "Laptop\u202e@192.168.1.7:41000|@192.168.1.9,fe80::2:0");
  assert.equal(two.sig, two.key + "#2#6,");
  // "Not now" holds for this very set only.
  assert.equal(waitingBannerView([laptop], one.key).hidden, true);
  assert.equal(waitingBannerView([laptop, phone], one.key).hidden, false);
  assert.equal(waitingBannerView([{ ...laptop, pv: 3 }], one.key).hidden, true, "a new version alone is the same set");
  assert.equal(waitingBannerView([phone], "").text, '"A nearby device" wants to join. It only gets in once you show it a code.');
});

test("the paired banner names the added device as bounded text", () => {
  assert.equal(pairedBannerText("Laptop"), "Added Laptop. It will sync with this computer automatically.");
  assert.equal(pairedBannerText("\u202e\u0007"), "Added A nearby device. It will sync with this computer automatically.");
  assert.equal(pairedBannerText("x".repeat(60)), "Added " + "x".repeat(48) + ". It will sync with this computer automatically.");
});

test("the join code takes its dash as it is typed and keeps the caret where it was typed", () => {
  // Eight digits typed one by one: the dash moves from after the third to after the fourth on the seventh.
  const typed = [];
  let field = { text: "", caret: 0 };
  for (const digit of "41927350") {
    field = formatPairCodeInput(field.text.slice(0, field.caret) + digit + field.text.slice(field.caret), field.caret + 1);
    typed.push(field.text + "|" + field.caret);
  }
  assert.deepEqual(typed, [
    "4|1", "41|2", "419|3", "419-2|5", "419-27|6", "419-273|7", "4192-735|8", "4192-7350|9",
  ]);
  for (const [text, caret, shaped, at] of [
    ["abcdefg", 7, "ABCD-EFG", 8], // seven characters: not complete, still shown whole
    ["ABCDEFGHIJKLM", 13, "ABCD-EFGHIJKLM", 14], // a fingerprint code is never cut
    ["4192!", 5, "419-2", 5], // a typed exclamation mark goes at once
    ["4192 73", 4, "419-273", 5], // a space goes; the caret after the fourth digit stays after it
    ["41927 350", 3, "4192-7350", 3], // the caret at the third digit stays before the dash
    ["4192-7350", 9, "4192-7350", 9], // already shaped: the same text
    ["4192-735", 2, "4192-735", 2], // an edit in the middle
    ["", 0, "", 0],
  ]) {
    assert.deepEqual(formatPairCodeInput(text, caret), { text: shaped, caret: at }, text);
  }
});
