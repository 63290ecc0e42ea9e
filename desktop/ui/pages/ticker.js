// The page's repeating timers on one clock. Every poll keeps its interval, but its runs fall on
// whole multiples of that interval from one shared origin, on a 500 ms grid, so polls that are due
// together run in the same task and their calls reach the program together. A dozen intervals of
// their own would each wake the page and the program at a moment of its own, and on an idle
// machine those wake-ups, not the calls, are most of what an open window costs.
//
// `every(fn, ms)` has setInterval's shape (the first run one interval from now, the id to stop it
// with `stopEvery`); between runs only one timer is armed, for the soonest run of any poll.

export const GRID_MS = 500;
// Runs due this close together are one run: timers fire a little late, never early.
const SLACK_MS = 50;

export function makeTicker({ now, setTimer, clearTimer, gridMs = GRID_MS }) {
  const origin = now();
  const entries = new Map();
  let nextId = 1;
  let timer = null;
  let timerAt = Infinity;

  const onGrid = (t) => origin + Math.round((t - origin) / gridMs) * gridMs;

  function arm() {
    let soonest = Infinity;
    for (const e of entries.values()) soonest = Math.min(soonest, e.due);
    if (soonest === timerAt) return;
    if (timer !== null) clearTimer(timer);
    timer = null;
    timerAt = soonest;
    if (soonest !== Infinity) timer = setTimer(run, Math.max(0, soonest - now()));
  }

  function run() {
    timer = null;
    timerAt = Infinity;
    const t = now();
    for (const [id, e] of [...entries]) {
      if (e.due > t + SLACK_MS || !entries.has(id)) continue;
      // A page held up for longer than an interval skips the runs it missed, as setInterval does.
      while (e.due <= t + SLACK_MS) e.due += e.period;
      try {
        e.fn();
      } catch (err) {
        setTimer(() => {
          throw err;
        }, 0);
      }
    }
    arm();
  }

  function every(fn, ms) {
    const asked = Number(ms);
    const period = Number.isFinite(asked) ? Math.max(gridMs, Math.round(asked / gridMs) * gridMs) : gridMs;
    const id = nextId++;
    entries.set(id, { period, fn, due: onGrid(now() + period) });
    arm();
    return id;
  }

  function stopEvery(id) {
    if (!entries.delete(id)) return;
    arm();
  }

  return { every, stopEvery };
}

const pageTicker = makeTicker({
  now: () => performance.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
});

export const every = pageTicker.every;
export const stopEvery = pageTicker.stopEvery;
