// Every command a page of the three windows calls by name is one the program registers, so no
// button answers "Command … not found". The few whose back end is still to come are listed here,
// and the list is checked the other way too: a name that gets registered must leave it. A page
// names a command in the call, `invoke("name", …)`, in a table row, `command: "name"`, whose
// handler calls `invoke(command, …)`, or at the call of a helper that hands it on (see
// page_command_names.mjs); no other way of naming one gets past these checks. The real program's
// registry is held against the same names by the program-parts app test.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { pageCommandNames } from "./page_command_names.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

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

const namesCalledByPages = () => pageCommandNames(root).names;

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
  assert.deepEqual(pageCommandNames(root).hidden, []);
  // The three windows each call through the bridge, and the helpers' calls are seen too.
  const called = namesCalledByPages();
  for (const [name, file] of [["get_status", "main.js"], ["hide_picker", "picker.js"], ["dedupe_scan", "dedupe.js"],
    ["set_sync_pins", "settings_tab.js"], ["take_arrivals", "incoming_files.js"], ["set_telemetry_enabled", "support_report.js"],
    ["membership_view_cmd", "main.js"]])
    assert.ok((called.get(name) || []).includes("desktop/ui/pages/" + file), name + " in " + file);
});

test("a name handed through a helper is read at the helper's call; one the check cannot read is hidden", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "kst-pages-"));
  mkdirSync(path.join(dir, "desktop/ui/pages"), { recursive: true });
  const page = (name, src) => writeFileSync(path.join(dir, "desktop/ui/pages", name), src);
  page("bridge.js", "export function invoke(name, args = {}) { return window.kst.invoke(name, args); }\n" +
    "export function prefetch(names) { for (const name of names) invoke(name, {}); }\n");
  page("a.js", 'import { invoke, prefetch } from "./bridge.js";\n' +
    'const kReads = ["read_one", "read_two"];\n' +
    "function poll(command, site) { return invoke(command, {}); }\n" +
    'poll("polled_name", "x"); prefetch(kReads); prefetch(["listed_name"]);\n' +
    'const rows = [{ command: "row_name" }];\n' +
    "const which = rows[0].command; invoke(which, {}); poll(which, 1);\n");
  page("b.js", "function poll(message) { return message; }\npoll(\"not_a_command\");\n");
  const { names, hidden } = pageCommandNames(dir);
  assert.deepEqual([...names.keys()].sort(), ["listed_name", "polled_name", "read_one", "read_two", "row_name"]);
  assert.deepEqual(hidden, ["desktop/ui/pages/a.js: invoke(which", "desktop/ui/pages/a.js: poll(which"]);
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
