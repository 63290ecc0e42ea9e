// The shared mechanism of the main page's overlays: focus on open and return on close, the Tab
// trap and the Escape table, and the promise-returning confirm and info dialogs (the page never
// uses the browser's blocking boxes, which would stop its only thread).
import { $ } from "./bridge.js";

const returnTargets = new Map();
// The control that last had the focus outside every overlay: an opener that disables itself as it
// opens its dialog ("Cancel all") has lost the focus by the time the dialog asks who opened it.
let lastFocusOutside = null;
let pendingResolve = null;

// Escape per overlay: "swallow" does nothing; an id clicks that button.
const kEscape = {
  "takeover-overlay": "swallow",
  "arrival-overlay": "arrival-close",
  "lanfile-overlay": "swallow",
  "adddev-overlay": "adddev-close",
  "control-ws-overlay": "control-ws-close",
  "vault-code-overlay": "vault-code-close",
  "confirm-overlay": "confirm",
};

const overlays = () => [...document.querySelectorAll(".takeover-overlay")];

export const overlayIsShown = (el) => !!el && el.classList.contains("show");
export const overlayIsVisible = (el) => !!el && el.getBoundingClientRect().height > 0;
export const anyOverlayVisible = () => overlays().some(overlayIsShown);

export function topmostOverlay() {
  const shown = overlays().filter(overlayIsVisible);
  return shown.length ? shown[shown.length - 1] : null;
}

const hasBox = (el) => el.getBoundingClientRect().height > 0;

function focusTarget(overlay) {
  const candidates = [...overlay.querySelectorAll("[data-overlay-focus], button, a[href], input, select, textarea, summary")]
    .filter((el) => !el.disabled && hasBox(el));
  return (
    candidates.find((el) => el.hasAttribute("data-overlay-focus")) ||
    candidates.find((el) => el.classList.contains("primary")) ||
    candidates[0] ||
    null
  );
}

export function overlayOpened(overlay) {
  const focused = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
  const active = focused || (lastFocusOutside && lastFocusOutside.isConnected ? lastFocusOutside : null);
  if (active && !overlay.contains(active)) returnTargets.set(overlay.id, active);
  const target = focusTarget(overlay);
  if (target) target.focus();
}

export function overlayOpenedUnlessConfirm(overlay) {
  if (overlayIsShown($("confirm-overlay"))) return;
  overlayOpened(overlay);
}

// Focus goes back to the control that opened the overlay. An opener that is disabled while its
// action runs ("Clear finished", "Cancel all") takes it once it is enabled again; one that stays
// disabled (its list is now empty) hands it to the nearest enabled control of its card.
const REFOCUS_WAIT_MS = 5000;

function nearestEnabled(target) {
  for (let box = target.parentElement; box && box !== document.body; box = box.parentElement) {
    const next = [...box.querySelectorAll("button, input, select, textarea, a[href]")].find(
      (el) => el !== target && !el.disabled && hasBox(el) && !el.closest("[hidden]"),
    );
    if (next) return next;
  }
  return null;
}

export function overlayClosed(overlay) {
  const target = returnTargets.get(overlay.id);
  returnTargets.delete(overlay.id);
  if (!target || !target.isConnected) return;
  if (!target.disabled) {
    target.focus();
    return;
  }
  // The first change of the opener's state is its action ending.
  const settle = () => {
    watch.disconnect();
    clearTimeout(timer);
    // Focus still on a control of the closed overlay (hidden, not yet moved off) counts as lost.
    const at = document.activeElement;
    if (at && at !== document.body && hasBox(at)) return;
    const next = target.isConnected && !target.disabled ? target : nearestEnabled(target);
    if (next) next.focus();
  };
  const watch = new MutationObserver(settle);
  const timer = setTimeout(settle, REFOCUS_WAIT_MS);
  watch.observe(target, { attributes: true, attributeFilter: ["disabled"] });
}

// A disclosure's summary is a control too: without it, Tab inside an overlay could never open
// the section it heads.
function focusables(overlay) {
  const sel = "button, [href], input, select, textarea, summary, [tabindex]";
  return [...overlay.querySelectorAll(sel)].filter((el) => {
    if (el.disabled || el.getAttribute("tabindex") === "-1") return false;
    // A closed disclosure's content keeps its boxes but cannot take the focus.
    const closed = el.closest("details:not([open])");
    if (closed && !(el.tagName === "SUMMARY" && el.parentElement === closed)) return false;
    const r = el.getBoundingClientRect();
    return !(r.width === 0 && r.height === 0);
  });
}

function fillBody(body, text) {
  body.replaceChildren();
  for (const line of String(text ?? "").split("\n")) {
    if (!line) continue;
    const p = document.createElement("p");
    p.textContent = line;
    body.append(p);
  }
}

export function closeConfirmDialog(ok, dismissed) {
  const resolve = pendingResolve;
  pendingResolve = null;
  const overlay = $("confirm-overlay");
  overlay.classList.remove("show");
  overlayClosed(overlay);
  const top = topmostOverlay();
  if (top) overlayOpened(top);
  if (resolve) resolve({ ok, dismissed });
}

export function confirmDialogAnswer({ title, body, confirmLabel = "OK", cancelLabel = "Cancel", danger = false } = {}) {
  if (pendingResolve) closeConfirmDialog(false, true);
  $("confirm-title").textContent = title || "";
  fillBody($("confirm-body"), body);
  const ok = $("confirm-ok");
  ok.textContent = confirmLabel;
  ok.classList.toggle("danger", !!danger);
  ok.classList.toggle("primary", !danger);
  const cancel = $("confirm-cancel");
  cancel.textContent = cancelLabel;
  cancel.hidden = false;
  return new Promise((resolve) => {
    pendingResolve = resolve;
    const overlay = $("confirm-overlay");
    overlay.classList.add("show");
    overlayOpened(overlay);
  });
}

export async function confirmDialog(opts) {
  return (await confirmDialogAnswer(opts)).ok;
}

export async function infoDialog({ title, body } = {}) {
  const p = confirmDialogAnswer({ title, body, confirmLabel: "Close" });
  $("confirm-cancel").hidden = true;
  const overlay = $("confirm-overlay");
  overlayOpened(overlay);
  await p;
}

function onKey(ev) {
  if (ev.key !== "Escape" && ev.key !== "Tab") return;
  const top = topmostOverlay();
  if (!top) return;
  ev.preventDefault();
  ev.stopPropagation();
  if (ev.key === "Tab") {
    const list = focusables(top);
    if (list.length === 0) return;
    const i = list.indexOf(document.activeElement);
    let next;
    if (i < 0) next = ev.shiftKey ? list[list.length - 1] : list[0];
    else next = list[(i + (ev.shiftKey ? -1 : 1) + list.length) % list.length];
    next.focus();
    return;
  }
  const action = kEscape[top.id];
  if (action === "confirm") closeConfirmDialog(false, true);
  else if (action && action !== "swallow") {
    const b = $(action);
    if (b) b.click();
  }
}

export function wireOverlays() {
  document.addEventListener("focusin", (ev) => {
    if (ev.target instanceof Element && !ev.target.closest(".takeover-overlay")) lastFocusOutside = ev.target;
  });
  document.addEventListener("keydown", onKey, true);
  $("confirm-ok").addEventListener("click", () => closeConfirmDialog(true, false));
  $("confirm-cancel").addEventListener("click", () => closeConfirmDialog(false, false));
}
