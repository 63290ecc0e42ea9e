// The main page's tab bar walks one list of entries `{id, wire, entered}`, one from each tab
// module: every tab button but About has exactly one entry, under its own id, and the list in
// main.js holds every entry a module exports. A tab left off the list would never hear that it
// was entered (its poll never armed, its view never read afresh).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const pagesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../desktop/ui/pages");
const read = (f) => readFileSync(path.join(pagesDir, f), "utf8");

// Each module that exports a tab entry, with the entry's id and whether it names all three parts.
function tabEntries() {
  const out = new Map();
  for (const file of readdirSync(pagesDir).filter((f) => f.endsWith(".js"))) {
    const found = /^export const tabEntry = \{(?:[^\n]*\};$|[\s\S]*?\n\};$)/m.exec(read(file));
    if (!found) continue;
    const entry = found[0];
    const id = /\bid: "([a-z]+)"/.exec(entry);
    out.set(file, { id: id && id[1], parts: ["wire:", "entered:"].every((p) => entry.includes(p)) });
  }
  return out;
}

test("every tab but About has one entry under its own id, and main.js walks them all", () => {
  const buttons = [...read("index.html").matchAll(/role="tab"[^>]*data-tab="([a-z]+)"/g)].map((m) => m[1]);
  assert.ok(buttons.includes("clip") && buttons.includes("about"), buttons.join(","));
  const entries = tabEntries();
  const ids = [...entries.values()].map((e) => e.id);
  assert.deepEqual([...ids].sort(), buttons.filter((b) => b !== "about").sort());
  for (const [file, e] of entries) assert.ok(e.parts, file + ": its entry names wire and entered");

  const main = read("main.js");
  const listed = /const TABS = \[([^\]]*)\]/.exec(main);
  assert.ok(listed, "main.js has its TABS list");
  const names = listed[1].split(",").map((s) => s.trim());
  for (const file of entries.keys()) {
    const imported = new RegExp(`import \\{[^}]*\\btabEntry as (\\w+)[^}]*\\} from "\\./${file.replace(".", "\\.")}";`)
      .exec(main);
    assert.ok(imported, "main.js imports the entry of " + file);
    assert.ok(names.includes(imported[1]), "TABS holds the entry of " + file);
  }
  assert.equal(names.length, entries.size, "TABS holds nothing but the modules' entries");
  // The frame hears tabs through the list alone: no tab id compared in main.js any more.
  assert.doesNotMatch(main, /dataset\.tab === "/);
});
