// The pages' policy allows scripts by 'self' only: no inline script, no handler attributes,
// no script URLs; every page names its script file, and that file exists.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const pagesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../desktop/ui/pages");
const pages = { "index.html": "Kestralon", "picker.html": "Kestralon Clips", "dedupe.html": "Find duplicates" };

test("pages load scripts from files only and carry their titles", () => {
  for (const [file, title] of Object.entries(pages)) {
    const html = readFileSync(path.join(pagesDir, file), "utf8");
    assert.ok(html.includes("<title>" + title + "</title>"), file);
    assert.equal((html.match(/<style>/g) || []).length, 1, file + ": one style element");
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

test("every module import of the pages resolves beside them", () => {
  const files = ["main.js", "picker.js", "dedupe.js", "clip_tab.js", "ui_errors.js", "overlays.js", "status_model.js", "dedupe_model.js", "setup_wizard.js", "first_device.js", "pair_wait.js", "settings_tab.js", "devices_panel.js", "password_form.js", "settings_model.js", "setup_model.js", "password_advice.js"];
  for (const f of files) {
    const src = readFileSync(path.join(pagesDir, f), "utf8");
    for (const [, spec] of src.matchAll(/from "(\.\/[^"]+)"/g)) {
      assert.ok(existsSync(path.join(pagesDir, spec)), f + " imports " + spec);
    }
  }
});
