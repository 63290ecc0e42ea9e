// Refreshes handed to the program: the poll runs until the program takes the watch, then the
// refresh runs on the program's word for its own watch only; a shell that refuses keeps the poll.
import { test } from "node:test";
import assert from "node:assert/strict";
import { makeWatcher, WATCH_EVENT } from "../../../../desktop/ui/pages/watch.js";

function fakeShell({ refuse = false } = {}) {
  const s = { calls: [], listeners: {}, timers: new Map(), next: 1 };
  s.invoke = (name, args) => {
    s.calls.push([name, args]);
    return refuse ? Promise.reject("Command " + name + " not found") : Promise.resolve(null);
  };
  s.listen = (event, handler) => {
    (s.listeners[event] = s.listeners[event] || []).push(handler);
  };
  s.emit = (event, payload) => (s.listeners[event] || []).forEach((h) => h({ event, payload }));
  s.every = (fn) => {
    const id = s.next++;
    s.timers.set(id, fn);
    return id;
  };
  s.stopEvery = (id) => s.timers.delete(id);
  s.tick = () => [...s.timers.values()].forEach((fn) => fn());
  return s;
}

test("a watched refresh stops polling once the program takes it and runs on its own event", async () => {
  const shell = fakeShell();
  const { onChange } = makeWatcher(shell);
  const runs = { status: 0, web: 0 };
  const status = onChange("status", () => runs.status++, 2000, ["get_status", "get_history"]);
  onChange("web", () => runs.web++, 5000, [["transfers_search", { limit: 20 }]]);
  assert.deepEqual(shell.calls, [
    ["page_watch", { watch: "status", every_ms: 2000, calls: [{ name: "get_status", args: {} }, { name: "get_history", args: {} }] }],
    ["page_watch", { watch: "web", every_ms: 5000, calls: [{ name: "transfers_search", args: { limit: 20 } }] }],
  ]);
  shell.tick();  // before the answers: still polling
  assert.deepEqual(runs, { status: 1, web: 1 });
  assert.equal(await status.taken, true);
  // Taken: one run now, so that the program compares with what the page read after it watched.
  assert.deepEqual(runs, { status: 2, web: 2 });
  shell.tick();
  assert.deepEqual(runs, { status: 2, web: 2 });
  assert.equal(shell.listeners[WATCH_EVENT].length, 1);  // one listener for every watch

  shell.emit(WATCH_EVENT, { watch: "status" });
  shell.emit(WATCH_EVENT, { watch: "unknown" });
  shell.emit(WATCH_EVENT, null);
  assert.deepEqual(runs, { status: 3, web: 2 });

  await status.rewatch(["get_status"]);
  assert.deepEqual(shell.calls.at(-1), ["page_watch", { watch: "status", every_ms: 2000, calls: [{ name: "get_status", args: {} }] }]);
  assert.equal(runs.status, 4);
  status.stop();
  shell.emit(WATCH_EVENT, { watch: "status" });
  assert.equal(runs.status, 4);
});

test("a shell that does not watch keeps the poll, and a stopped one polls no more", async () => {
  const shell = fakeShell({ refuse: true });
  const { onChange } = makeWatcher(shell);
  let runs = 0;
  const h = onChange("status", () => runs++, 2000, ["get_status"]);
  assert.equal(await h.taken, false);
  shell.tick();
  shell.tick();
  assert.equal(runs, 2);
  // A refused rewatch after a stop does not start the poll again.
  h.stop();
  await h.rewatch(["get_status"]);
  shell.tick();
  assert.equal(runs, 2);
});
