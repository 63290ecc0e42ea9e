// Every command a page of the three windows calls by name is one the program registers, so no
// button answers "Command … not found". The few whose back end is still to come are listed here,
// and the list is checked the other way too: a name that gets registered must leave it. A page
// names a command either in the call, `invoke("name", …)`, or in a table row, `command: "name"`,
// whose handler calls `invoke(command, …)`; no other way of naming one gets past these checks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
const pagesDir = path.join(root, "desktop/ui/pages");

// Every command the pages call is registered now; a name put here must be one still to come.
const notYetRegistered = new Set([]);

function filesUnder(dir, ending) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p, ending));
    else if (e.name.endsWith(ending)) out.push(p);
  }
  return out;
}

const pageSources = () =>
  [...filesUnder(pagesDir, ".js"), ...filesUnder(pagesDir, ".html")].map((file) => ({
    file: path.relative(root, file),
    src: readFileSync(file, "utf8"),
  }));

// Each name with the files that call it.
function namesCalledByPages() {
  const called = new Map();
  const note = (name, file) => called.set(name, [...(called.get(name) || []), file]);
  for (const { file, src } of pageSources()) {
    for (const m of src.matchAll(/\binvoke\(\s*["'`]([a-z0-9_]+)["'`]/g)) note(m[1], file);
    for (const m of src.matchAll(/\bcommand:\s*["'`]([a-z0-9_]+)["'`]/g)) note(m[1], file);
  }
  return called;
}

// The names of the command tables' entries: `command_entry<Args, …>("name", …)`, or a family's own
// row builder over it (`settings_row<Args>("name", …)`).
function registeredNames() {
  const names = new Set();
  for (const file of filesUnder(path.join(root, "desktop"), ".cpp")) {
    const src = readFileSync(file, "utf8");
    for (const m of src.matchAll(/(?:\bcommand_entry|\b[a-z]+_row)<[^(]*?>\(\s*"([a-z0-9_]+)"/gs)) names.add(m[1]);
  }
  return names;
}

test("the pages name every command they call where the check can see it", () => {
  const hidden = [];
  for (const { file, src } of pageSources()) {
    if (file.endsWith("bridge.js")) continue;
    for (const m of src.matchAll(/\binvoke\(\s*([^\s"'`][^,)]*)/g)) if (m[1] !== "command") hidden.push(file + ": invoke(" + m[1]);
  }
  assert.deepEqual(hidden, []);
  // The three windows each call through the bridge, so their calls are among those seen.
  const called = namesCalledByPages();
  for (const [name, file] of [["get_status", "main.js"], ["hide_picker", "picker.js"], ["dedupe_scan", "dedupe.js"], ["set_sync_pins", "settings_tab.js"]])
    assert.ok((called.get(name) || []).includes("desktop/ui/pages/" + file), name + " in " + file);
});

test("every command the pages call is registered, or listed as still to come", () => {
  const registered = registeredNames();
  assert.ok(registered.size > 50, "the command tables were not found");
  const missing = [];
  for (const [name, files] of namesCalledByPages()) {
    if (!registered.has(name) && !notYetRegistered.has(name)) missing.push(name + " (" + files.join(", ") + ")");
  }
  assert.deepEqual(missing, []);
  for (const name of notYetRegistered) assert.ok(!registered.has(name), name + " is registered now: take it off the list");
});
