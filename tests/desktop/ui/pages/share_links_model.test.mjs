import { test } from "node:test";
import assert from "node:assert/strict";
import { copyState, expirySeconds, linkMeta, linkName, linksReadyMessage, mailHref, shareHint, visibleLinks } from "../../../../desktop/ui/pages/share_links_model.js";

test("the expiry sent is the choice, or 7 days for anything that is not a positive number", () => {
  assert.equal(expirySeconds("2592000"), 2592000);
  for (const bad of ["", "abc", "0", "-5", undefined]) assert.equal(expirySeconds(bad), 604800, String(bad));
  assert.equal(linksReadyMessage(1), "Link ready.");
  assert.equal(linksReadyMessage(3), "3 links ready.");
});

test("the list hides revoked links; a link from elsewhere has no name, no address, no copy", () => {
  const rows = [
    { linkId: "a", status: "active", filename: "a.pdf", url: "https://x/s/?i=a#k", downloads: 1, maxDownloads: 5, expiresAt: 1700000000 },
    { linkId: "b", status: "revoked", filename: "b.pdf", url: "u" },
    { linkId: "c", status: "uploading", filename: null, url: null, downloads: 0, maxDownloads: null },
  ];
  assert.deepEqual(visibleLinks(rows).map((r) => r.linkId), ["a", "c"]);
  assert.equal(linkName(rows[2]), "A file from another device");
  assert.deepEqual(copyState(rows[2]), { disabled: true, title: "This link was made on another device" });
  assert.deepEqual(copyState(rows[0]), { disabled: false, title: "Copy this link" });
  assert.match(linkMeta(rows[0], "en-US"), /^1 download - of 5 - expires /);
  assert.equal(linkMeta(rows[2], "en-US"), "Still uploading - 0 downloads");
});

test("the mail link is built here, with the address in its body and no recipient", () => {
  const href = mailHref("https://k.example/s/?i=abc#secret");
  assert.ok(href.startsWith("mailto:?subject=A%20file%20for%20you&body="));
  const body = decodeURIComponent(href.slice(href.indexOf("&body=") + 6));
  assert.equal(body, "Here is a file for you:\n\nhttps://k.example/s/?i=abc#secret\n\nOpen it in any browser to download. The link expires on its own.\n\nSent with Kestralon.");
  assert.equal(mailHref(""), "#");
  assert.equal(shareHint({ url: "u" }), "Anyone with this link can download it.");
  assert.match(shareHint({ url: "u", expiresAt: 1700000000 }, "en-US"), /^Anyone with this link can download it until .+\.$/);
});
