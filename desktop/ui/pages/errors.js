// The pure half of the error surfaces: turning a rejection into the front-end error, choosing
// its surface by kind (never by its sentence), the quiet-failure rule of background polls,
// countdown texts and the live checks that forms make as they are typed.

export const ACTION_ERROR_TTL_MS = 60000;
export const TOAST_DISMISS_MS = 8000;
export const STATUS_MESSAGE_MS = 4000;
export const QUIET_FAIL_LIMIT = 3;
export const RECOVERY_MIN = 8;
export const DEVICE_NAME_MAX = 40;
export const PAIR_CODE_LENGTHS = [6, 8, 13];
export const DEFAULT_ERROR_SENTENCE = "Something went wrong on our side.";

const kKnownKinds = ["validation", "network", "server", "permission", "storage", "internal"];

const textOr = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

export function normalizeError(rejection) {
  if (rejection && typeof rejection === "object" && typeof rejection.kind === "string") {
    return {
      kind: rejection.kind,
      message: textOr(rejection.message),
      detail: textOr(rejection.detail),
      retryable: rejection.retryable === true,
      context: textOr(rejection.context),
    };
  }
  let message = "";
  if (typeof rejection === "string") message = rejection;
  else if (rejection instanceof Error) message = rejection.message;
  else if (rejection && typeof rejection.message === "string") message = rejection.message;
  return { kind: "internal", message, detail: "", retryable: false, context: "" };
}

// What `handleError` does with a failure: the error as shown and the surface it goes to.
// `fieldOnScreen` tells whether the caller's field can take a validation message.
export function planError(rejection, opts = {}) {
  const err = normalizeError(rejection);
  if (typeof opts.message === "string" && opts.message) {
    if (err.message && err.message !== opts.message) {
      err.detail = err.detail ? err.message + "\n" + err.detail : err.message;
    }
    err.message = opts.message;
  }
  if (!err.message) err.message = DEFAULT_ERROR_SENTENCE;
  const retry = err.retryable && typeof opts.retry === "function" ? opts.retry : null;
  if (err.kind === "validation" && opts.field && opts.fieldOnScreen !== false) {
    return { surface: "field", err, retry: null, report: false };
  }
  if (err.kind === "network" || err.kind === "server" || (err.kind === "internal" && !opts.block)) {
    return { surface: "toast", err, retry, report: true };
  }
  const report = err.kind !== "validation" && err.kind !== "permission";
  return { surface: "panel", err, retry, report, severity: noticeSeverityForKind(err.kind) };
}

export function noticeSeverityForKind(kind) {
  if (kind === "validation" || kind === "network" || kind === "storage") return "warning";
  return "error";
}

export const NOTICE_WORDS = { info: "Info", warning: "Warning", error: "Error" };

// One count of consecutive failures per background poll; the sentence comes once per streak.
export function makeQuietFailures(limit = QUIET_FAIL_LIMIT) {
  const counts = new Map();
  return {
    fail(site) {
      const n = (counts.get(site) || 0) + 1;
      counts.set(site, n);
      return n === limit;
    },
    clear(site) {
      counts.set(site, 0);
    },
  };
}

export function countdownText(msLeft) {
  const secs = Math.max(0, Math.ceil((Number(msLeft) || 0) / 1000));
  return secs > 0 ? "Retrying in " + secs + " s" : "Retrying now...";
}

const kLoopbackV4 = /^127\.\d+\.\d+\.\d+$/;

export function webdavUrlProblem(address) {
  const url = String(address ?? "").trim();
  if (!url) return "Enter the address of your WebDAV server.";
  const sep = url.indexOf("://");
  if (sep < 0) return "Start the address with https:// so the connection is encrypted.";
  const scheme = url.slice(0, sep).toLowerCase();
  let rest = url.slice(sep + 3);
  const end = rest.search(/[/?#]/);
  if (end >= 0) rest = rest.slice(0, end);
  const at = rest.lastIndexOf("@");
  if (at >= 0) rest = rest.slice(at + 1);
  let host;
  if (rest.startsWith("[")) {
    const close = rest.indexOf("]");
    host = close >= 0 ? rest.slice(1, close) : rest.slice(1);
  } else {
    const colon = rest.indexOf(":");
    host = colon >= 0 ? rest.slice(0, colon) : rest;
  }
  if (!host) return "That address has no server name in it.";
  if (scheme === "https") return "";
  if (scheme === "http") {
    const h = host.toLowerCase();
    if (h === "localhost" || h === "::1" || kLoopbackV4.test(h)) return "";
    return "Use https:// so your password is not sent in the clear (http is allowed only for localhost).";
  }
  return "Start the address with https://.";
}

export function normalizePairCode(code) {
  return String(code ?? "").toUpperCase().replace(/[\s\-_]/g, "");
}

export function pairCodeComplete(code) {
  const c = normalizePairCode(code);
  return /^[0-9A-Z]*$/.test(c) && PAIR_CODE_LENGTHS.includes(c.length);
}

export function pairCodeHint(code) {
  const c = normalizePairCode(code);
  if (!c) return "";
  if (!/^[0-9A-Z]*$/.test(c)) return "That code has characters the codes never use.";
  if (!PAIR_CODE_LENGTHS.includes(c.length)) return "That code is not complete yet.";
  return "";
}

export function deviceNameProblem(name) {
  const n = String(name ?? "").trim();
  if (n.length > DEVICE_NAME_MAX) return "Use " + DEVICE_NAME_MAX + " characters or fewer.";
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(n)) return "Device names cannot contain control characters.";
  return "";
}

export function isKnownKind(kind) {
  return kKnownKinds.includes(kind);
}
