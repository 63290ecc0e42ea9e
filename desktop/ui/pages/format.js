// Display formatters and the bounding of texts that other devices or servers chose.
// Everything here is for element texts and labels only: the forms depend on the locale.

const kNoBreakSpaces = /[\u00a0\u202f]/g;

function plainSpaces(text) {
  return String(text).replace(kNoBreakSpaces, " ");
}

export function agoFromSecs(secs, locale) {
  if (typeof secs !== "number" || !Number.isFinite(secs)) return "at an unknown time";
  const s = Math.max(0, Math.round(secs));
  if (s < 10) return "just now";
  const rtf = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  let text;
  if (s < 60) text = rtf.format(-s, "second");
  else if (s < 3600) text = rtf.format(-Math.floor(s / 60), "minute");
  else if (s < 86400) text = rtf.format(-Math.floor(s / 3600), "hour");
  else text = rtf.format(-Math.floor(s / 86400), "day");
  return plainSpaces(text);
}

export const agoShortSecs = agoFromSecs;

export function agoText(tsMs, nowMs = Date.now(), locale = undefined) {
  if (typeof tsMs !== "number" || !Number.isFinite(tsMs)) return "at an unknown time";
  return agoFromSecs((nowMs - tsMs) / 1000, locale);
}

export function dateText(tsMs, locale) {
  const d = new Date(tsMs);
  if (typeof tsMs !== "number" || Number.isNaN(d.getTime())) return "an unknown date";
  try {
    return plainSpaces(d.toLocaleDateString(locale));
  } catch {
    return "an unknown date";
  }
}

function localMidnight(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Today and yesterday are compared as local calendar days, never by subtracting 24 hours,
// so the days either side of a daylight-saving change still match.
export function timeText(tsMs, nowMs = Date.now(), locale = undefined) {
  const d = new Date(tsMs);
  if (typeof tsMs !== "number" || Number.isNaN(d.getTime())) return "at an unknown time";
  const time = plainSpaces(d.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" }));
  const now = new Date(nowMs);
  const day = localMidnight(d);
  const today = localMidnight(now);
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  if (day === today) return "Today " + time;
  if (day === yesterday) return "Yesterday " + time;
  const md = plainSpaces(d.toLocaleDateString(locale, { month: "short", day: "numeric" }));
  return md + ", " + time;
}

function numberText(n, locale) {
  return plainSpaces(new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(n));
}

export function humanSize(bytes, locale) {
  const n = Number(bytes) || 0;
  if (n < 1024) return numberText(n, locale) + " B";
  if (n < 1048576) return numberText(n / 1024, locale) + " KB";
  return numberText(n / 1048576, locale) + " MB";
}

export function fmtBytes(bytes, locale) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let n = Number(bytes) || 0;
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i += 1;
  }
  return numberText(n, locale) + " " + units[i];
}

export function pctText(value, locale) {
  const n = Number(value) || 0;
  return plainSpaces(new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 0 }).format(n / 100));
}

// Counts read the same in every locale: thousands grouped with commas.
export function groupThousands(n) {
  const v = Math.trunc(Number(n) || 0);
  const sign = v < 0 ? "-" : "";
  return sign + String(Math.abs(v)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// eslint-disable-next-line no-control-regex
const kControlChars = /[\u0000-\u001f\u007f]/g;
const kBidiMarks = /[\u202a-\u202e\u2066-\u2069\u200e\u200f]/g;

// The cap counts UTF-16 units but never splits a character: a pair that would straddle it is
// left out whole (half of one would show as a replacement mark), and a cut that ends on a space
// loses it.
export function boundPeerText(value, cap = 48) {
  if (value === null || value === undefined) return "";
  const cleaned = String(value).replace(kControlChars, " ").replace(kBidiMarks, "").replace(/\s+/g, " ").trim();
  if (cleaned.length <= cap) return cleaned;
  let out = "";
  for (const ch of cleaned) {
    if (out.length + ch.length > cap) break;
    out += ch;
  }
  return out.trimEnd();
}

export const boundPeerFile = (v) => boundPeerText(v, 120);
export const boundPeerEmail = (v) => boundPeerText(v, 80);
export const boundServerText = (v) => boundPeerText(v, 240);
// The bridge's plain answer for a command this build does not have ("Command <name> not found"),
// as against a command that ran and failed (an error record).
export const commandMissing = (e) => typeof e === "string" && /^Command [a-z0-9_]+ not found$/.test(e);
// A failed command's text for a result line: the rejection's message (or the rejection itself), bounded.
export const failureText = (e) => boundServerText(e && typeof e === "object" ? e.message : e);

export function errDetail(failure) {
  let text = "";
  if (typeof failure === "string") text = failure;
  else if (failure && typeof failure.message === "string") text = failure.message;
  const bounded = boundServerText(text);
  return bounded ? " (" + bounded + ")" : "";
}
