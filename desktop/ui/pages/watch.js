// Refreshes that run when the program says something changed, not on a timer. Each poll's call
// crosses the window process and wakes the web process, which on an idle machine costs far more
// than the read; so a refresh names the reads it is drawn from, the program makes those reads
// itself at the refresh's interval, and sends "page-watch-changed" ({watch}) when an answer
// moved from the one this page last had. Until the program has taken the watch, and in a shell
// without it, the refresh polls as before.
import { invoke, listen } from "./bridge.js";
import { every, stopEvery } from "./ticker.js";

export const WATCH_EVENT = "page-watch-changed";

// `calls`: each a read's name, or [name, args].
const callRecords = (calls) =>
  calls.map((c) => (Array.isArray(c) ? { name: c[0], args: c[1] || {} } : { name: c, args: {} }));

export function makeWatcher({ invoke, listen, every, stopEvery }) {
  const runs = new Map();
  let listening = false;

  function hear(ev) {
    const fn = runs.get(ev && ev.payload && ev.payload.watch);
    if (fn) fn();
  }

  // Runs `fn` every `ms` until the program watches `calls` for it, then on the program's word.
  // The handle's `rewatch(calls)` hands over reads whose arguments changed (a longer list), and
  // `stop()` ends both. The program compares only what this page has read since it took the
  // watch: `fn` runs once more as it does.
  function onChange(name, fn, ms, calls) {
    if (!listening) {
      listening = true;
      listen(WATCH_EVENT, hear);
    }
    runs.set(name, fn);
    let timer = every(fn, ms);
    let stopped = false;
    const polling = () => {
      if (!stopped && timer === null) timer = every(fn, ms);
    };
    const ask = (list) =>
      invoke("page_watch", { watch: name, every_ms: ms, calls: callRecords(list) }).then(
        () => {
          if (timer !== null) stopEvery(timer);
          timer = null;
          // What the page read before the program watched is not what the program compares
          // with: one read now gives it that.
          if (!stopped) fn();
          return true;
        },
        () => {
          polling();
          return false;
        },
      );
    const taken = ask(calls);
    const stop = () => {
      stopped = true;
      runs.delete(name);
      if (timer !== null) stopEvery(timer);
      timer = null;
    };
    return { taken, rewatch: (list) => ask(list), stop };
  }

  return { onChange };
}

const pageWatcher = makeWatcher({ invoke, listen, every, stopEvery });

export const onChange = pageWatcher.onChange;
