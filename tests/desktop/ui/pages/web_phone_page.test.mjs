// The phone page's pure helpers (its script runs nothing without a document).
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  clipPath,
  codeSymbols,
  cssEscape,
  dayLabel,
  domainOf,
  formatAgo,
  formatSize,
  imageMeta,
  kindOf,
  listPath,
  safeHttpUrl,
  signInErrorText,
  tooLargeText,
} from "../../../../desktop/web/page/app.js";

test("sizes and times", () => {
  assert.equal(formatSize(undefined), "");
  assert.equal(formatSize(1023), "1023 B");
  assert.equal(formatSize(1536), "1.5 KB");
  assert.equal(formatSize(5 * 1048576), "5.0 MB");
  assert.equal(formatSize(3 * 1024 ** 4), "3.0 TB");
  const now = new Date(2024, 4, 10, 15, 30).getTime();
  assert.equal(formatAgo(now - 30_000, now), "just now");
  assert.equal(formatAgo(now - 5 * 60_000, now), "5 min ago");
  assert.equal(formatAgo(new Date(2024, 4, 10, 9, 5).getTime(), now), "09:05");
  assert.equal(formatAgo(new Date(2024, 4, 9, 23, 59).getTime(), now), "Yesterday 23:59");
  assert.equal(dayLabel(now, now), "Today");
  assert.equal(dayLabel(new Date(2024, 4, 9, 1, 0).getTime(), now), "Yesterday");
});

test("links only for http and https, and their host", () => {
  assert.equal(safeHttpUrl("https://example.org/a?b"), "https://example.org/a?b");
  assert.equal(safeHttpUrl(" http://x.test "), "http://x.test/");
  for (const bad of ["javascript:alert(1)", "data:text/html,x", "ftp://x", "not a url", ""])
    assert.equal(safeHttpUrl(bad), null, bad);
  assert.equal(domainOf("https://example.org/path"), "example.org");
  assert.equal(domainOf("plain"), "");
});

test("request paths, code symbols and escaped ids", () => {
  assert.equal(listPath(null, ""), "/api/v1/clips?limit=50");
  assert.equal(listPath("a+b/c", "x y&z"), "/api/v1/clips?limit=50&cursor=a%2Bb%2Fc&q=x%20y%26z");
  assert.equal(clipPath("ab-_1", "download", 2), "/api/v1/clips/ab-_1/download?file=2");
  assert.equal(clipPath("ab", "thumb"), "/api/v1/clips/ab/thumb");
  assert.equal(codeSymbols("abc-123"), "ABC123");
  assert.equal(codeSymbols(" - "), "");
  assert.equal(cssEscape("a.b:c_d-1"), "a\\.b\\:c_d-1");
});

test("the texts a refusal shows", () => {
  assert.equal(signInErrorText(429, { retry_after_s: 42 }), "Too many attempts. Try again in 42 seconds.");
  assert.equal(signInErrorText(429, null), "Too many attempts. Try again in 30 seconds.");
  assert.equal(signInErrorText(401, {}), "That code is not right. Check it on the device and try again.");
  assert.equal(tooLargeText({ max_bytes: 26214400 }), "That file is larger than the limit of 25 MB.");
  assert.equal(tooLargeText(null), "That file is too large.");
  assert.equal(kindOf({ kind: "weird" }), "other");
  assert.equal(imageMeta({ size: 2048, width: 640, height: 480 }), "640x480 - 2.0 KB");
  assert.equal(imageMeta({ size: 2048, width: null }), "2.0 KB");
});
