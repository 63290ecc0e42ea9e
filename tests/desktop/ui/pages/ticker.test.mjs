// The page's polls on one clock: each keeps its interval, polls due together run in one task, a
// stopped poll never runs again, and only one timer is armed at a time.
import { test } from "node:test";
import assert from "node:assert/strict";
import { makeTicker } from "../../../../desktop/ui/pages/ticker.js";

function fakeClock() {
  const c = { t: 1000, timers: new Map(), next: 1, errors: [] };
  c.now = () => c.t;
  c.setTimer = (fn, ms) => {
    const id = c.next++;
    c.timers.set(id, { fn, at: c.t + ms });
    return id;
  };
  c.clearTimer = (id) => c.timers.delete(id);
  // Moves time on to `until`, firing each timer at its moment, `late` ms late.
  c.advance = (until, late = 0) => {
    for (;;) {
      const due = [...c.timers].sort((a, b) => a[1].at - b[1].at)[0];
      if (!due || due[1].at + late > until) break;
      c.timers.delete(due[0]);
      c.t = due[1].at + late;
      try {
        due[1].fn();
      } catch (e) {
        c.errors.push(e.message);  // as a page's timer reports an uncaught error and goes on
      }
    }
    c.t = until;
  };
  return c;
}

test("polls keep their intervals and the ones due together run in the same task", () => {
  const c = fakeClock();
  const ticker = makeTicker(c);
  const runs = [];
  const tasks = [];
  let task = 0;
  const origSet = c.setTimer;
  c.setTimer = (fn, ms) => origSet(() => { task += 1; fn(); }, ms);
  for (const [name, ms] of [["status", 2000], ["files", 1500], ["notice", 3000], ["jobs", 5000]])
    ticker.every(() => { runs.push([name, c.t - 1000]); tasks.push([name, task]); }, ms);
  c.advance(1000 + 12100, 7);
  const at = (name) => runs.filter((r) => r[0] === name).map((r) => Math.round(r[1] / 100) * 100);
  assert.deepEqual(at("status"), [2000, 4000, 6000, 8000, 10000, 12000]);
  assert.deepEqual(at("files"), [1500, 3000, 4500, 6000, 7500, 9000, 10500, 12000]);
  assert.deepEqual(at("notice"), [3000, 6000, 9000, 12000]);
  assert.deepEqual(at("jobs"), [5000, 10000]);
  // At 6 s and 12 s three polls were due: one task each time.
  const taskOf = (name, k) => tasks.filter((r) => r[0] === name)[k][1];
  assert.equal(taskOf("status", 2), taskOf("files", 3));
  assert.equal(taskOf("status", 2), taskOf("notice", 1));
  assert.ok(c.timers.size <= 1, "one timer armed at a time");
});

test("a stopped poll never runs, one started later joins the grid, and a failing one keeps the others", () => {
  const c = fakeClock();
  const ticker = makeTicker(c);
  const runs = [];
  const a = ticker.every(() => runs.push("a"), 1000);
  ticker.every(() => { throw new Error("boom"); }, 1000);
  c.advance(1000 + 2100);
  assert.deepEqual(runs, ["a", "a"]);
  assert.deepEqual(c.errors, ["boom", "boom"]);  // reported, on a timer of its own
  ticker.stopEvery(a);
  ticker.stopEvery(a);  // twice is harmless
  c.t = 1000 + 2230;
  const late = ticker.every(() => runs.push("late@" + (c.t - 1000)), 1000);
  c.advance(1000 + 5100);
  assert.deepEqual(runs.slice(2), ["late@3000", "late@4000", "late@5000"]);
  ticker.stopEvery(late);
  c.advance(1000 + 9000);
  assert.equal(runs.length, 5);
});

test("a page held up skips the runs it missed instead of running them all at once", () => {
  const c = fakeClock();
  const ticker = makeTicker(c);
  let n = 0;
  ticker.every(() => { n += 1; }, 2000);
  ticker.every(() => {}, undefined);  // no interval: the grid's own
  c.advance(1000 + 1999);
  c.t = 1000 + 11000;  // the page was frozen for nine seconds
  const [timer] = [...c.timers.values()];
  timer.fn();
  assert.equal(n, 1);
  c.advance(1000 + 12100);
  assert.equal(n, 2);
});
