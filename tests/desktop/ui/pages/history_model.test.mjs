import { test } from "node:test";
import assert from "node:assert/strict";
import {
  FILE_MIME, FILES_MIME, copyMessage, counterText, deleteQuestion, deleteFocusTarget, highlightSegments, historyMatches,
  makePreviewCache, pickerFilter, pickerKindLabel, renderSignature, stepSelection, clampIndex, deviceNames, deviceLabelText,
} from "../../../../desktop/ui/pages/history_model.js";

const items = [
  { id: 5, mime: "text/plain", preview: "Invoice 42", pinned: true },
  { id: 4, mime: FILE_MIME, preview: "invoice.pdf", saved: false },
  { id: 3, mime: "image/png", preview: "Image 10x10", thumb: "iVBOR" },
  { id: 2, mime: FILES_MIME, preview: "2 files" },
  { id: 1, mime: "text/plain", preview: "<img src=x onerror=alert(1)>" },
];

test("matches leave one-file clips out and filter on the preview", () => {
  assert.deepEqual(historyMatches(items, "", null).map((i) => i.id), [5, 3, 2, 1]);
  assert.deepEqual(historyMatches(items, "invoice", null).map((i) => i.id), [5]);
  const archive = { results: [{ id: 99 }], query: "invoice" };
  assert.deepEqual(historyMatches(items, "invoice", archive).map((i) => i.id), [99]);
  assert.deepEqual(historyMatches(items, "invoic", archive).map((i) => i.id), [5], "a stale archive answer is not used");
});

test("the signature changes with pinning and the window, not with other fields", () => {
  const a = renderSignature("", 10, 4, [{ id: 1, pinned: false, preview: "x" }]);
  assert.equal(a, renderSignature("", 10, 4, [{ id: 1, pinned: false, preview: "changed" }]));
  assert.notEqual(a, renderSignature("", 10, 4, [{ id: 1, pinned: true }]));
  assert.notEqual(a, renderSignature("", 20, 4, [{ id: 1, pinned: false }]));
});

test("the counter", () => {
  assert.equal(counterText("", 25, 10), "");
  assert.equal(counterText("a", 1, 10), "1 match");
  assert.equal(counterText("a", 25, 10), "25 matches - scroll for more");
  assert.equal(counterText("a", 25, 30), "25 matches");
});

test("highlight pieces keep the clip's own characters, markup included", () => {
  assert.deepEqual(highlightSegments("<script>Script</script>", "script"), [
    { text: "<", hit: false }, { text: "script", hit: true }, { text: ">", hit: false },
    { text: "Script", hit: true }, { text: "</", hit: false }, { text: "script", hit: true }, { text: ">", hit: false },
  ]);
  assert.deepEqual(highlightSegments("abc", ""), [{ text: "abc", hit: false }]);
  assert.deepEqual(highlightSegments("abc", "abc"), [{ text: "abc", hit: true }]);
});

test("the preview cache drops the oldest inserted past 40 and evicts by id", () => {
  const c = makePreviewCache();
  for (let i = 1; i <= 41; i++) c.set(i, { kind: "text", text: String(i) });
  assert.equal(c.size, 40);
  assert.equal(c.has(1), false);
  assert.equal(c.has(41), true);
  c.evict(41);
  assert.equal(c.has(41), false);
});

test("copy messages by clip type", () => {
  assert.equal(copyMessage(items[2]), "Image copied. Paste it into your file manager or an image app.");
  assert.equal(copyMessage(items[3]), "Files copied. Paste them into your file manager.");
  assert.equal(copyMessage(items[0]), "Copied to clipboard.");
});

test("focus after a delete goes to the next row, else the previous, else none", () => {
  assert.equal(deleteFocusTarget([3, 2, 1], 2), 1);
  assert.equal(deleteFocusTarget([3, 2, 1], 1), 2);
  assert.equal(deleteFocusTarget([7], 7), null);
});

test("arrow steps grow the window past the last row only when more matches wait", () => {
  assert.equal(stepSelection(0, 0, 1, false), null);
  assert.deepEqual(stepSelection(-1, 5, -1, false), { index: 4, grow: false, jumped: true });
  assert.deepEqual(stepSelection(9, 10, 1, true), { index: 10, grow: true });
  assert.deepEqual(stepSelection(9, 10, 1, false), { index: 9, grow: false });
  assert.deepEqual(stepSelection(0, 10, -1, false), { index: 0, grow: false });
});

test("the picker lists clips only, labels images, clamps its selection", () => {
  assert.deepEqual(pickerFilter(items, "").map((i) => i.id), [5, 3, 2, 1]);
  assert.deepEqual(pickerFilter(items, "IMG").map((i) => i.id), [1]);
  assert.equal(pickerKindLabel(items[2]), "image");
  assert.equal(pickerKindLabel(items[3]), "text");
  assert.equal(clampIndex(7, 3), 2);
  assert.equal(clampIndex(3, 0), 0);
});

test("accept banner and approval band texts", async () => {
  const { acceptBannerText, approvalBandView } = await import("../../../../desktop/ui/pages/history_model.js");
  assert.equal(acceptBannerText(0), "");
  assert.equal(acceptBannerText(1), "1 file is waiting for you to accept. ");
  assert.equal(acceptBannerText(3), "3 files are waiting for you to accept. ");
  const size = (n) => n + " B";
  const files = [{ path: "/a", size: 1 }];
  assert.equal(approvalBandView([], { band: "approval" }, size), null);
  assert.equal(approvalBandView(files, null, size), null);
  assert.equal(approvalBandView(files, { band: "auto" }, size), null);
  assert.deepEqual(approvalBandView(files, { band: "unsafe_names", message: "2 names are unsafe." }, size), { text: "2 names are unsafe." });
  assert.deepEqual(approvalBandView(files, { band: "approval", count: 1, total: 10 }, size), { text: "1 file (10 B) copied. Sync as a clip?", button: "send" });
  assert.deepEqual(approvalBandView(files, { band: "too_large", count: 2, total: 90, hard_bytes: 50 }, size), {
    text: '2 files (90 B) copied is too large to sync as a clip (limit 50 B). Raise "Max clip size" in Settings, or use Send files instead.',
    button: "open-files",
  });
});

test("the delete question names every device only when deletes reach them", () => {
  assert.match(deleteQuestion(true).body, /ALL your devices/);
  assert.equal(deleteQuestion(true).title, "Delete this clip everywhere?");
  assert.doesNotMatch(deleteQuestion(false).body + deleteQuestion(false).title, /ALL|everywhere/);
  assert.ok(deleteQuestion(false).danger && deleteQuestion(true).danger);
  // With no other device seen there is no "ALL" to delete from, nor other copies to keep.
  const alone = deleteQuestion(true, false);
  assert.doesNotMatch(alone.body + alone.title, /ALL|everywhere|other devices/);
  assert.ok(alone.danger);
});

test("a row names its device by the name known for it, else by its id, and redraws when a name arrives", () => {
  const names = deviceNames(
    { device_id: "a1a1a1a1", device_name: "Desk A" },
    [{ device_id: "e22cd48f", name: "Laptop B" }, { device_id: "0f0f0f0f", name: "  " }, null],
  );
  const cases = [["e22cd48f", "Laptop B"], ["a1a1a1a1", "Desk A"], ["0f0f0f0f", "0f0f0f0f"], ["9999aaaa", "9999aaaa"], [undefined, ""]];
  for (const [device, label] of cases) assert.equal(deviceLabelText(device, names), label, String(device));
  const rows = [{ id: 1, pinned: false, device: "e22cd48f" }];
  const before = renderSignature("", 10, 1, rows, (r) => deviceLabelText(r.device, new Map()));
  assert.notEqual(before, renderSignature("", 10, 1, rows, (r) => deviceLabelText(r.device, names)));
});
