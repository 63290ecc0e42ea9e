import test from "node:test";
import assert from "node:assert/strict";
import { tabsOnRow } from "../../../../desktop/ui/pages/tab_overflow.js";

test("the tabs that fit stay on the row in order, the active one always among them", () => {
  const widths = [80, 85, 100, 46, 58, 72, 58];
  const cases = [
    // [active, room, more, what stays]
    [0, 600, 60, [1, 1, 1, 1, 1, 1, 1]],  // room for all: no menu
    [0, 499, 60, [1, 1, 1, 1, 1, 1, 1]],  // exactly enough
    [0, 444, 60, [1, 1, 1, 1, 1, 0, 0]],
    [6, 444, 60, [1, 1, 1, 1, 0, 0, 1]],  // the last tab opened from the menu pushes others out
    [4, 384, 60, [1, 1, 1, 0, 1, 0, 0]],
    [-1, 384, 60, [1, 1, 1, 1, 0, 0, 0]],  // no active tab yet
    [2, 150, 60, [0, 0, 1, 0, 0, 0, 0]],  // the active tab alone when nothing else fits
  ];
  for (const [active, room, more, want] of cases)
    assert.deepEqual(tabsOnRow(widths, active, room, more).map(Number), want, `active ${active}, room ${room}`);
});
