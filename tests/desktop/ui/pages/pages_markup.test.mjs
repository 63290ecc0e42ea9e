// The pages' policy allows scripts by 'self' only: no inline script, no handler attributes,
// no script URLs; every page names its script file, and that file exists. The three windows
// share one stylesheet and one bridge module, and their modules import each other without a cycle.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const pagesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../desktop/ui/pages");
const pages = { "index.html": "Kestralon", "picker.html": "Kestralon Clips", "dedupe.html": "Find duplicates" };

test("pages load scripts from files only and carry their titles", () => {
  for (const [file, title] of Object.entries(pages)) {
    const html = readFileSync(path.join(pagesDir, file), "utf8");
    assert.ok(html.includes("<title>" + title + "</title>"), file);
    assert.equal((html.match(/<style>/g) || []).length, 1, file + ": one style element");
    assert.ok(html.includes('<link rel="stylesheet" href="pages.css">'), file + ": the shared stylesheet");
    assert.ok(html.includes('<meta name="viewport" content="width=device-width, initial-scale=1">'), file);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, file + ": no inline handlers");
    assert.doesNotMatch(html, /javascript:/i, file);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.ok(scripts.length >= 1, file);
    for (const [, attrs, body] of scripts) {
      assert.equal(body.trim(), "", file + ": no inline script");
      const src = /src="([^"]+)"/.exec(attrs);
      assert.ok(src && existsSync(path.join(pagesDir, src[1])), file + ": script file " + (src && src[1]));
    }
  }
});

const modules = readdirSync(pagesDir).filter((f) => f.endsWith(".js"));
const importsOf = (f) =>
  [...readFileSync(path.join(pagesDir, f), "utf8").matchAll(/^import[^;]*?from "\.\/([^"]+)";/gms)].map((m) => m[1]);

test("every module import of the pages resolves beside them", () => {
  assert.ok(modules.includes("main.js") && modules.includes("bridge.js"));
  for (const f of modules) {
    for (const dep of importsOf(f)) assert.ok(existsSync(path.join(pagesDir, dep)), f + " imports " + dep);
  }
});

test("the page modules import each other without a cycle", () => {
  const done = new Set();
  const visit = (f, trail) => {
    if (trail.includes(f)) assert.fail("import cycle: " + [...trail.slice(trail.indexOf(f)), f].join(" -> "));
    if (done.has(f)) return;
    for (const dep of importsOf(f)) visit(dep, [...trail, f]);
    done.add(f);
  };
  for (const f of modules) visit(f, []);
});

test("only bridge.js reaches the shell's object, and no module hands state to another through the global", () => {
  for (const f of modules) {
    const src = readFileSync(path.join(pagesDir, f), "utf8");
    if (f !== "bridge.js") assert.doesNotMatch(src, /\b(globalThis|window)\.kst\b/, f + " goes through bridge.js");
    // main.js leaves one read-only view for the real-app checks; nothing reads a page global back.
    assert.doesNotMatch(src, /(globalThis|window)\.kst[A-Z]\w*\b(?!\s*=[^=])/, f + " reads a page global");
  }
  for (const [page, script] of [["index.html", "main.js"], ["picker.html", "picker.js"], ["dedupe.html", "dedupe.js"]]) {
    assert.ok(readFileSync(path.join(pagesDir, page), "utf8").includes('src="' + script + '"'), page);
    assert.ok(importsOf(script).includes("bridge.js"), script + " imports bridge.js");
  }
});

test("the pages' text has no ASCII arrows", () => {
  for (const file of [...Object.keys(pages), ...modules]) {
    const text = readFileSync(path.join(pagesDir, file), "utf8");
    // Text between tags, and the strings of the modules.
    const shown = file.endsWith(".html") ? [...text.matchAll(/>([^<]+)</g)].map((m) => m[1]) : [...text.matchAll(/"([^"\n]*)"/g)].map((m) => m[1]);
    for (const t of shown) assert.doesNotMatch(t, /-(>|&gt;)|<-/, file + ": " + t.trim().slice(0, 60));
  }
});

test("About states the copyright and terms the package states", () => {
  const copyright = readFileSync(path.join(pagesDir, "../../../packaging/copyright"), "utf8");
  const about = /<p id="about-copyright"[^>]*>([\s\S]*?)<\/p>/.exec(readFileSync(path.join(pagesDir, "index.html"), "utf8"));
  assert.ok(about, "the About tab's copyright line");
  const text = about[1].replace(/<br>/g, " ").replace("&copy;", "©");
  const holder = /^Copyright: (.+)$/m.exec(copyright)[1];
  assert.ok(text.includes("© " + holder + "."), text);
  // The package's terms, as its copyright file words them.
  const terms = /^License: proprietary\n((?: .*\n?)+)/m.exec(copyright)[1].replace(/\n /g, " ").trim();
  for (const clause of ["All rights reserved", "may not be redistributed in modified form", "permission of the copyright holder"]) {
    assert.ok(terms.includes(clause), "copyright: " + clause);
    assert.ok(text.includes(clause), "About: " + clause);
  }
  assert.doesNotMatch(text, /licence in its source repository/);
});
