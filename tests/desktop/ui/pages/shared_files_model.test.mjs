import { test } from "node:test";
import assert from "node:assert/strict";
import {
  LIST_CHANGED,
  LIST_INVALID,
  breadcrumb,
  buttonStates,
  catalogStep,
  deviceOptionLabel,
  downloadMessage,
  entryName,
  failureMessage,
  internetLine,
  loadedList,
  nameFromPath,
  ownerPillText,
  ownerStateLine,
  pageCount,
  pageLine,
  peerStateLine,
  rowsFor,
} from "../../../../desktop/ui/pages/shared_files_model.js";

const page = (revision, entries, next, total = 3) => ({ page: { share_id: "s", revision, entries, next, total, skipped: 0, scanned_at: 1 } });
const e = (id, name, parent = "", directory = false) => ({ id, name, parent, directory, size: 5, modified: null, version: "v" });

test("the owner's pill and state line", () => {
  assert.equal(ownerPillText(null), "Sharing off");
  assert.equal(ownerPillText({ enabled: true, available: true }), "Sharing on");
  assert.equal(ownerPillText({ enabled: true, available: false }), "Sharing unavailable");
  assert.equal(
    ownerStateLine({ enabled: true, available: false, error: "The selected folder or drive is missing or has been replaced.", active_downloads: 2 }),
    "Sharing unavailable - The selected folder or drive is missing or has been replaced. - 2 active download(s)",
  );
  assert.equal(internetLine({ internet: true, internet_error: "rate limited" }), "rate limited");
  assert.match(internetLine({ internet: false, internet_error: "x" }), /^Internet access requires both devices/);
  assert.equal(peerStateLine({ name: "Desk", enabled: true, available: false, error: "gone" }), "Desk - Unavailable - gone");
});

// Another computer's names lose their direction marks and control characters, so one cannot turn
// the state words after it around ("Sharing on" read backwards); long ones are cut.
test("names from another computer cannot reorder the text around them", () => {
  const rlo = "Laptop\u202e";
  assert.equal(deviceOptionLabel({ name: rlo, lan: true }), "Laptop - LAN");
  assert.equal(peerStateLine({ name: rlo, enabled: true, available: true, error: "disk\u202efull\n" }), "Laptop - Sharing on - diskfull");
  const list = loadedList({ entries: [e("1", "\u2067pics\u2069", "", true), e("2", "a\u202eb.txt", "1")] });
  assert.equal(breadcrumb(list, "1", rlo), "Laptop / pics");
  assert.equal(entryName(list.byId.get("2")), "ab.txt");
  assert.equal(entryName(e("3", "x".repeat(200))).length, 120);
});

test("a failure shows as its text: a plain text, a message, or the general sentence", () => {
  assert.equal(failureMessage("Four shared-file downloads are already running."), "Four shared-file downloads are already running.");
  assert.equal(failureMessage({ message: "m" }), "m");
  assert.equal(failureMessage(undefined), "The sharing operation failed.");
});

test("loading a list: pages join while the revision holds and the cursor moves on", () => {
  let list = { revision: null, entries: [] };
  let step = catalogStep(list, 0, page("r1", [e("1", "a")], 1));
  assert.equal(step.next, 1);
  list = step.list;
  step = catalogStep(list, 1, page("r1", [e("2", "b"), e("3", "c")], null));
  assert.equal(step.next, null);
  assert.equal(step.list.entries.length, 3);
  // Another revision between pages, a cursor that does not advance, a page without entries.
  assert.equal(catalogStep(list, 1, page("r2", [], null)).error, LIST_CHANGED);
  assert.equal(catalogStep(list, 1, page("r1", [], 1)).error, LIST_INVALID);
  assert.equal(catalogStep(list, 1, { page: { revision: "r1" } }).error, LIST_CHANGED);
  assert.equal(catalogStep(list, 1, null).error, LIST_CHANGED);
});

test("rows: the folder's, or every match of a search; folders first, then by name", () => {
  const list = loadedList({ entries: [e("f", "zeta", "", true), e("1", "b.txt"), e("2", "A.txt"), e("3", "deep.txt", "f")], total: 4 });
  assert.deepEqual(rowsFor(list, "", "", "en").map((r) => r.name), ["zeta", "A.txt", "b.txt"]);
  assert.deepEqual(rowsFor(list, "", " DEEP ", "en").map((r) => r.name), ["deep.txt"]);
  assert.deepEqual(rowsFor(null, "", "", "en"), []);
  assert.equal(breadcrumb(list, "3", "Desk"), "Desk / zeta / deep.txt");
  assert.equal(breadcrumb(null, "", null), "Shared folder");
  const many = Array.from({ length: 201 }, (_, i) => e(String(i), "n" + i));
  assert.equal(pageCount(many), 3);
  assert.equal(pageLine(list, 0, many), "1 / 3 - 201 entries");
  assert.equal(pageLine(null, 0, []), "No file list loaded.");
});

test("downloads start four at a time and the buttons follow the state", () => {
  assert.equal(downloadMessage(4, 2), "4 download(s) started. See Send files > Transfers for progress. Start the remaining files when a slot is free.");
  assert.equal(downloadMessage(1, 0), "1 download(s) started. See Send files > Transfers for progress.");
  const base = { busy: false, owner: { path: "/x", enabled: false }, peer: { enabled: true, available: true }, catalog: {}, selected: new Set(["1"]) };
  assert.equal(buttonStates(base)["shared-download"], false);
  assert.equal(buttonStates({ ...base, selected: new Set() })["shared-download"], true);
  assert.equal(buttonStates({ ...base, peer: { enabled: false } })["shared-download"], true);
  assert.equal(buttonStates(base)["shared-rescan"], true, "rescan needs sharing on");
  assert.equal(buttonStates({ ...base, owner: null })["shared-owner-toggle"], true);
  assert.ok(Object.values(buttonStates({ ...base, busy: true })).every(Boolean));
});

test("a chosen folder names the share after its last segment", () => {
  assert.equal(nameFromPath("/media/usb/Projects/"), "Projects");
  assert.equal(nameFromPath("C:\\Users\\me\\Docs"), "Docs");
  assert.equal(nameFromPath("/"), "Shared folder");
});
