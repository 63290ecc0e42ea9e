import { test } from "node:test";
import assert from "node:assert/strict";
import { makePasswordAdvice, PREDICTABLE_ADVICE } from "../../../../desktop/ui/pages/password_advice.js";

test("the length rule gates the button; the advice never does", async () => {
  const views = [];
  const asked = [];
  const advice = makePasswordAdvice(async (p) => { asked.push(p); return p.length < 10 ? "Use at least 10 characters." : null; }, (v) => views.push(v));
  // Below the minimum the length row is what is missing: no stronger step is asked for before it.
  await advice.update("abc");
  assert.deepEqual(views.at(-1), { lengthOk: false, canSubmit: false, strongOk: false, advice: "" });
  await advice.update("abcdefg");
  assert.deepEqual(views.at(-1), { lengthOk: false, canSubmit: false, strongOk: false, advice: "" });
  // The rule here is 8 characters: the back end's 10 is said as the stronger step, never as the rule.
  const stronger = "For a stronger password, use at least 10 characters.";
  await advice.update("abcdefgh");
  assert.equal(views.at(-1).canSubmit, true);
  assert.equal(views.at(-1).advice, stronger);
  assert.equal(views.at(-1).strongOk, false);
  await advice.update("Abcdefgh1!xy");
  assert.deepEqual(views.at(-1), { lengthOk: true, canSubmit: true, strongOk: true, advice: "" });
  await advice.update("");
  assert.deepEqual(views.at(-1), { lengthOk: false, canSubmit: false, strongOk: false, advice: "" });
  assert.deepEqual(asked, ["abcdefgh", "Abcdefgh1!xy"], "a field under the minimum asks nothing");
});

// Each of the back end's sentences (the account password's rules) as the recovery form says it:
// the row is ticked exactly when what it names is met, and every line reads as advice, since Save
// stays enabled from 8 characters on.
test("the strength row and the advice line agree with the row's own words", async () => {
  const cases = [
    ["abcdefgh", "Add an uppercase letter.", false, "For a stronger password, add an uppercase letter."],
    ["ABCDEFGHIJ", "Add a lowercase letter.", false, "For a stronger password, add a lowercase letter."],
    ["Abcdefghij", "Add a number.", false, "For a stronger password, add a number."],
    ["Abcdefghi1", "Add a symbol.", false, "For a stronger password, add a symbol."],
    // 10 characters, both cases, a number and a symbol: the row's words are met.
    ["Abcdefgh1!", "That password is too common or predictable. Pick something less guessable.", true, PREDICTABLE_ADVICE],
    ["x".repeat(201), "Use at most 200 characters.", true, ""],
    ["Qv7!wZp2#rT", null, true, ""],
  ];
  for (const [password, answer, strongOk, line] of cases) {
    const views = [];
    await makePasswordAdvice(async () => answer, (v) => views.push(v)).update(password);
    assert.deepEqual(views.at(-1), { lengthOk: true, canSubmit: true, strongOk, advice: line }, password);
    assert.doesNotMatch(line, /Pick something|too common/, "no advice reads as a refusal");
  }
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
