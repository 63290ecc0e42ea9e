// The share links' pure logic: the expiry sent with a new link, the result block's hint and mail
// link, which rows the list shows and their meta lines, and the copy button of a row.

export const DEFAULT_EXPIRY = 604800;

export function expirySeconds(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_EXPIRY;
}

export const linksReadyMessage = (n) => (n === 1 ? "Link ready." : n + " links ready.");

function dateOf(seconds, locale) {
  return new Date(Number(seconds) * 1000).toLocaleDateString(locale);
}

export function shareHint(link, locale) {
  if (!link || !link.expiresAt) return "Anyone with this link can download it.";
  return "Anyone with this link can download it until " + dateOf(link.expiresAt, locale) + ".";
}

// Built here: the server never sees the key, so the user's own mail program sends it.
export function mailHref(url) {
  if (!url) return "#";
  const subject = "A file for you";
  const body = [
    "Here is a file for you:",
    "",
    url,
    "",
    "Open it in any browser to download. The link expires on its own.",
    "",
    "Sent with Kestralon.",
  ].join("\n");
  return "mailto:?subject=" + encodeURIComponent(subject) + "&body=" + encodeURIComponent(body);
}

export const visibleLinks = (rows) => (Array.isArray(rows) ? rows.filter((r) => r && r.status !== "revoked") : []);

export const linkName = (row) => (row.filename ? String(row.filename) : "A file from another device");

export function linkMeta(row, locale) {
  const parts = [];
  if (row.status === "uploading") parts.push("Still uploading");
  const n = Number(row.downloads) || 0;
  parts.push(n === 1 ? "1 download" : n + " downloads");
  if (row.maxDownloads !== null && row.maxDownloads !== undefined) parts.push("of " + row.maxDownloads);
  if (row.expiresAt) parts.push("expires " + dateOf(row.expiresAt, locale));
  return parts.join(" - ");
}

export function copyState(row) {
  return row.url
    ? { disabled: false, title: "Copy this link" }
    : { disabled: true, title: "This link was made on another device" };
}
