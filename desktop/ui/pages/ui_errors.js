// The error surfaces of the main page: the field message, the status line (toasts) and the
// error panel, chosen by the failure's kind in `planError`.
import { $ } from "./bridge.js";
import {
  ACTION_ERROR_TTL_MS,
  NOTICE_WORDS,
  QUIET_FAIL_LIMIT,
  STATUS_MESSAGE_MS,
  TOAST_DISMISS_MS,
  countdownText,
  makeQuietFailures,
  normalizeError,
  noticeSeverityForKind,
  planError,
} from "./errors.js";
import { every, stopEvery } from "./ticker.js";

const state = {
  expiryTimer: null,
  toastTimer: null,
  statusTimer: null,
  backendErrorShown: null,
  openReport: null,
};
const quiet = makeQuietFailures(QUIET_FAIL_LIMIT);

export const errorState = state;

export function setReportOpener(fn) {
  state.openReport = fn;
}

export function setNoticeSeverity(cardId, severity) {
  const card = $(cardId);
  if (!card) return;
  card.dataset.severity = severity;
  const legend = card.querySelector(".notice-legend");
  if (legend) legend.textContent = NOTICE_WORDS[severity] || NOTICE_WORDS.error;
}

function wireButton(id, fn, label) {
  const b = $(id);
  if (!b) return;
  b.onclick = null;
  if (typeof fn !== "function") {
    b.hidden = true;
    return;
  }
  if (label) b.textContent = label;
  b.hidden = false;
  b.onclick = (ev) => {
    ev.preventDefault();
    fn();
  };
}

function wireWhat(buttonId, detailId, detail) {
  const b = $(buttonId);
  const d = $(detailId);
  if (!b || !d) return;
  d.textContent = detail || "";
  d.hidden = true;
  b.setAttribute("aria-expanded", "false");
  b.onclick = null;
  if (!detail) {
    b.hidden = true;
    return;
  }
  b.hidden = false;
  b.onclick = () => {
    d.hidden = !d.hidden;
    b.setAttribute("aria-expanded", d.hidden ? "false" : "true");
  };
}

const reportFn = () => (state.openReport ? () => state.openReport() : null);

let syncCountdown = null;

export function panelText() {
  const el = $("error");
  return el ? el.textContent : "";
}

function armActionErrorLife(text) {
  clearTimeout(state.expiryTimer);
  state.expiryTimer = null;
  const dismiss = $("error-dismiss");
  if (dismiss) dismiss.hidden = true;
  if (!text) return;
  setTimeout(() => {
    if (panelText() !== text || text === state.backendErrorShown) return;
    if (dismiss) dismiss.hidden = false;
    state.expiryTimer = setTimeout(() => {
      if (panelText() === text && text !== state.backendErrorShown) showError("");
    }, ACTION_ERROR_TTL_MS);
  }, 0);
}

export function showError(message) {
  let text = "";
  if (typeof message === "string") text = message;
  else if (message) text = normalizeError(message).message;
  $("error").textContent = text;
  $("error-card").hidden = !text;
  $("error-actions").hidden = !text;
  wireButton("error-retry", null);
  wireButton("error-action", null);
  const report = $("error-report");
  report.hidden = false;
  report.onclick = () => state.openReport && state.openReport();
  wireWhat("error-what", "error-detail", "");
  const cd = $("error-countdown");
  cd.hidden = true;
  cd.textContent = "";
  if (syncCountdown) syncCountdown.stop();
  armActionErrorLife(text);
}

export function clearActionError() {
  const text = panelText();
  if (text && text !== state.backendErrorShown) showError("");
}

export function showErrorPanel(err, opts = {}) {
  showError(err.message);
  setNoticeSeverity("error-card", noticeSeverityForKind(err.kind));
  wireButton("error-retry", opts.retry || null, "Retry");
  if (opts.action && opts.action.label && typeof opts.action.run === "function") {
    wireButton("error-action", opts.action.run, opts.action.label);
  }
  if (opts.report === false) $("error-report").hidden = true;
  wireWhat("error-what", "error-detail", err.detail);
}

export function clearToast() {
  // The line holds one message: an earlier message's timer must not clear what replaced it.
  clearTimeout(state.toastTimer);
  state.toastTimer = null;
  clearTimeout(state.statusTimer);
  state.statusTimer = null;
  $("status-text").textContent = "";
  wireButton("status-retry", null);
  wireButton("status-report", null);
  wireWhat("status-what", "status-detail", "");
}

export function showToast(err, opts = {}) {
  clearToast();
  $("status-text").textContent = err.message;
  if (opts.retry) {
    wireButton("status-retry", () => {
      clearToast();
      opts.retry();
    });
  }
  if (opts.report !== false) wireButton("status-report", reportFn());
  wireWhat("status-what", "status-detail", err.detail);
  const anyExit = ["status-retry", "status-report", "status-what"].some((id) => !$(id).hidden);
  if (!anyExit) state.toastTimer = setTimeout(clearToast, TOAST_DISMISS_MS);
}

export function showStatus(message) {
  clearTimeout(state.toastTimer);
  state.toastTimer = null;
  wireButton("status-retry", null);
  wireButton("status-report", null);
  wireWhat("status-what", "status-detail", "");
  if (message) clearActionError();
  $("status-text").textContent = message || "";
  clearTimeout(state.statusTimer);
  if (message) {
    state.statusTimer = setTimeout(() => {
      $("status-text").textContent = "";
    }, STATUS_MESSAGE_MS);
  }
}

function resolveField(field) {
  if (!field) return null;
  if (field instanceof Element) return field;
  return $(String(field).replace(/^#/, ""));
}

const onScreen = (el) => !!el && el.isConnected && el.getClientRects().length > 0;

export function showFieldError(field, message) {
  const el = resolveField(field);
  if (!onScreen(el)) {
    showErrorPanel({ kind: "validation", message, detail: "" }, { report: false });
    return;
  }
  el.setAttribute("aria-invalid", "true");
  const id = (el.id || "field") + "-error";
  let msg = document.getElementById(id);
  if (!msg) {
    msg = document.createElement("div");
    msg.id = id;
    msg.className = "field-error";
    el.after(msg);
  }
  msg.textContent = message;
  el.setAttribute("aria-describedby", id);
  el.focus();
}

export function clearFieldError(field) {
  const el = resolveField(field);
  if (!el) return;
  el.removeAttribute("aria-invalid");
  const msg = document.getElementById((el.id || "field") + "-error");
  if (msg) msg.textContent = "";
}

export function handleError(rejection, opts = {}) {
  const field = resolveField(opts.field);
  const plan = planError(rejection, { ...opts, fieldOnScreen: onScreen(field) });
  if (plan.surface === "field") return showFieldError(field, plan.err.message);
  if (plan.surface === "toast") return showToast(plan.err, { retry: plan.retry, report: plan.report });
  return showErrorPanel(plan.err, { retry: plan.retry, action: opts.action, report: plan.report });
}

export function noteQuietFailure(site, sentence) {
  if (quiet.fail(site)) showStatus(sentence);
}

export function clearQuietFailure(site) {
  quiet.clear(site);
}

export function makeCountdown(elementId) {
  let deadline = 0;
  let timer = null;
  const paint = () => {
    const el = $(elementId);
    if (!el) return;
    el.textContent = countdownText(deadline - Date.now());
    el.hidden = false;
  };
  return {
    start(msUntil) {
      const ms = typeof msUntil === "number" && msUntil > 0 ? msUntil : 0;
      deadline = Date.now() + ms;
      paint();
      if (!timer) timer = every(paint, 1000);
    },
    stop() {
      stopEvery(timer);
      timer = null;
      deadline = 0;
    },
  };
}

syncCountdown = makeCountdown("error-countdown");

// A back-end state error (network, storage, server): the panel with its countdown and "Retry now".
export function showSyncError(message, kind, msUntilPoll, pollNow) {
  showErrorPanel({ kind, message, detail: "", retryable: true, context: "sync" }, { report: true });
  wireButton(
    "error-retry",
    () => {
      syncCountdown.start(0);
      pollNow().catch((e) => handleError(e));
    },
    "Retry now",
  );
  if (typeof msUntilPoll === "number") syncCountdown.start(msUntilPoll);
}

export function reanchorSyncCountdown(msUntilPoll) {
  if (typeof msUntilPoll === "number") syncCountdown.start(msUntilPoll);
}

export function wireErrorPanel() {
  $("error-dismiss").onclick = (ev) => {
    ev.preventDefault();
    showError("");
  };
}
