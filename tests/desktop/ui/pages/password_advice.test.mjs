import { test } from "node:test";
import assert from "node:assert/strict";
import { makePasswordAdvice } from "../../../../desktop/ui/pages/password_advice.js";

test("the length rule gates the button; the advice never does", async () => {
  const views = [];
  const asked = [];
  const advice = makePasswordAdvice(async (p) => { asked.push(p); return p.length < 10 ? "Use at least 10 characters." : null; }, (v) => views.push(v));
  await advice.update("abcdefg");
  // The rule here is 8 characters: the back end's 10 is said as the stronger step, never as the rule.
  const stronger = "For a stronger password, use at least 10 characters.";
  assert.deepEqual(views.at(-1), { lengthOk: false, canSubmit: false, strongOk: false, advice: stronger });
  await advice.update("abcdefgh");
  assert.equal(views.at(-1).canSubmit, true);
  assert.equal(views.at(-1).advice, stronger);
  assert.equal(views.at(-1).strongOk, false);
  await advice.update("Abcdefgh1!xy");
  assert.deepEqual(views.at(-1), { lengthOk: true, canSubmit: true, strongOk: true, advice: "" });
  await advice.update("");
  assert.deepEqual(views.at(-1), { lengthOk: false, canSubmit: false, strongOk: false, advice: "" });
  assert.deepEqual(asked, ["abcdefg", "abcdefgh", "Abcdefgh1!xy"], "an empty field asks nothing");
});

test("a stale answer never overwrites a newer one, and a failure changes nothing", async () => {
  const views = [];
  const pending = [];
  const advice = makePasswordAdvice((p) => new Promise((resolve, reject) => pending.push({ p, resolve, reject })), (v) => views.push(v));
  const first = advice.update("weakweak");
  const second = advice.update("Str0ng!Passw");
  await Promise.resolve();
  await Promise.resolve();
  pending[1].resolve(null);
  await second;
  pending[0].resolve("Add a number.");
  await first;
  assert.deepEqual(views.at(-1), { lengthOk: true, canSubmit: true, strongOk: true, advice: "" });
  const third = advice.update("Str0ng!Passw2");
  await Promise.resolve();
  await Promise.resolve();
  pending[2].reject({ kind: "internal", message: "x" });
  await third;
  assert.equal(views.at(-1).strongOk, true);
});
