// The one handle on the shell's bridge: `invoke(name, args)` gives a promise of the command's
// result (or its error record), `listen(event, handler)` subscribes where the shell offers it.
const shell = globalThis.kst;

export function invoke(name, args = {}) {
  if (!shell || typeof shell.invoke !== "function") return Promise.reject("The window's bridge is missing.");
  return shell.invoke(name, args);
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

export const $ = (id) => document.getElementById(id);

export const SMOOTH =
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
