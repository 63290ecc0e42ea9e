// Every page module links: each name it imports is exported where it imports it from. A missing
// export stops the whole page before any of it runs, and the lint does not see it. Linking comes
// before evaluation, so a module that needs the window fails here only with that, never with a
// missing name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";

const pages = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../desktop/ui/pages");

test("every page module's imports are exported by the module they name", async () => {
  const modules = readdirSync(pages).filter((f) => f.endsWith(".js"));
  assert.ok(modules.includes("main.js"));
  for (const file of modules) {
    try {
      await import(pathToFileURL(path.join(pages, file)).href);
    } catch (err) {
      assert.ok(!(err instanceof SyntaxError), `${file}: ${err.message}`);
    }
  }
});
