// The pages' lint rules refuse every way of inserting markup or running a string as code, and a
// repeating timer of its own (polls share the ticker's clock).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import path from "node:path";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

test("the forbidden fixture fails lint on each of its lines", () => {
  const r = spawnSync("eslint", ["-f", "unix", "--no-eslintrc", "-c", "desktop/ui/.eslintrc.json", "tests/desktop/ui/fixtures/forbidden_markup.js"], {
    cwd: root, encoding: "utf8", env: { ...process.env, NODE_PATH: "/usr/share/nodejs" },
  });
  assert.equal(r.error, undefined, "eslint must be installed (scripts/packages.txt)");
  assert.notEqual(r.status, 0);
  for (const line of [3, 4, 5, 6, 7, 8, 9]) assert.match(r.stdout, new RegExp("forbidden_markup\\.js:" + line + ":"), "line " + line);
});
