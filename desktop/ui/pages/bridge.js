// The one handle on the shell's bridge: `invoke(name, args)` gives a promise of the command's
// result (or its error record), `listen(event, handler)` subscribes where the shell offers it.
const shell = globalThis.kst;

// Reads sent ahead by `prefetch`, each taken by the next invoke of the same read.
const prefetched = new Map();
const isRead = (args) => args === undefined || (args && typeof args === "object" && Object.keys(args).length === 0);

export function invoke(name, args = {}) {
  if (isRead(args) && prefetched.has(name)) {
    const ahead = prefetched.get(name);
    prefetched.delete(name);
    return ahead;
  }
  if (!shell || typeof shell.invoke !== "function") return Promise.reject("The window's bridge is missing.");
  return shell.invoke(name, args);
}

// Sends reads (commands without arguments) that the code about to run will make one after
// another, now, so that they leave in one message with the calls of this turn; the next invoke of
// each takes its answer. The function returned drops what was not taken, so no later caller gets
// an answer older than its own call.
export function prefetch(names) {
  const sent = [];
  for (const name of names) {
    if (prefetched.has(name)) continue;
    const ahead = invoke(name, {});
    ahead.catch(() => {});  // a taker sees the failure; an untaken read fails quietly
    prefetched.set(name, ahead);
    sent.push([name, ahead]);
  }
  return () => {
    for (const [name, ahead] of sent) if (prefetched.get(name) === ahead) prefetched.delete(name);
  };
}

// A missing event facility is silent: the page then works by its polls alone.
export function listen(event, handler) {
  if (!shell || typeof shell.listen !== "function") return;
  try {
    Promise.resolve(shell.listen(event, handler)).catch(() => {});
  } catch {
    /* no events in this shell */
  }
}

// Tells the shell the page has drawn what a show asked of it, once that frame is out (the
// rendering step after the next animation frame's callbacks): a window shown again keeps its
// old picture out of sight until then.
export function drawn() {
  if (!shell || typeof shell.drawn !== "function") return;
  requestAnimationFrame(() => setTimeout(() => shell.drawn(), 0));
}

export const $ = (id) => document.getElementById(id);

// Writes that the status refresh repeats every tick change the document only when the value
// changes: an unchanged write still queues a style pass and a repaint of an idle window.
export function setHidden(el, hidden) {
  if (el && el.hidden !== hidden) el.hidden = hidden;
}
export function setClassName(el, name) {
  if (el && el.className !== name) el.className = name;
}
export function setTextContent(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}
// The same for the element of that id, when the page has it.
export function setText(id, text) {
  setTextContent($(id), text);
}
export function setAttr(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}
// Redraws the children of `el` only when `key`, the text of what they are drawn from, changed.
const drawnFrom = new WeakMap();
export function setChildren(el, key, make) {
  if (!el || drawnFrom.get(el) === key) return;
  drawnFrom.set(el, key);
  el.replaceChildren(...make());
}

export const SMOOTH =
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
