// The command names the pages call, read from their sources: `invoke("name", …)`, a table row
// `command: "name"` whose handler calls `invoke(command, …)`, and every call of a page helper
// that passes one of its parameters on to `invoke` (`poll("name", …)`, `wireSwitch(id, "name", …)`,
// `prefetch([...])` or `prefetch(kList)` over a list of names). A call whose name cannot be read
// this way is listed as hidden. Run as a script, it prints {names: {name: [files]}, hidden: [...]}
// (with --lines: a name a line).
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const kName = /^["'`]([a-z0-9_]+)["'`]$/;

function filesUnder(dir, ending) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p, ending));
    else if (e.name.endsWith(ending)) out.push(p);
  }
  return out;
}

// The text between the bracket at `open` and its partner (strings are skipped).
function bracketed(src, open) {
  const pairs = { "(": ")", "[": "]", "{": "}" };
  const stack = [pairs[src[open]]];
  for (let i = open + 1; i < src.length; i++) {
    const c = src[i];
    if (c === '"' || c === "'" || c === "`") {
      for (i++; i < src.length && src[i] !== c; i++) if (src[i] === "\\") i++;
    } else if (pairs[c]) stack.push(pairs[c]);
    else if (c === stack[stack.length - 1]) {
      stack.pop();
      if (!stack.length) return src.slice(open + 1, i);
    }
  }
  return src.slice(open + 1);
}

// Top-level comma-separated pieces, trimmed.
function splitArgs(text) {
  const out = [];
  let depth = 0;
  let cur = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      for (; j < text.length && text[j] !== c; j++) if (text[j] === "\\") j++;
      cur += text.slice(i, j + 1);
      i = j;
      continue;
    }
    if ("([{".includes(c)) depth++;
    if (")]}".includes(c)) depth--;
    if (c === "," && depth === 0) {
      out.push(cur.trim());
      cur = "";
    } else cur += c;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

const literalNames = (text) => [...text.matchAll(/["'`]([a-z0-9_]+)["'`]/g)].map((m) => m[1]);

// Helpers whose parameter reaches `invoke` directly, or through `for (const x of param)`, by file.
function helpersOf(sources) {
  const byFile = new Map();
  for (const { file, src } of sources) {
    const helpers = new Map();
    byFile.set(file, helpers);
    for (const m of src.matchAll(/\bfunction\s+([A-Za-z0-9_]+)\s*\(([^)]*)\)\s*\{/g)) {
      const params = m[2].split(",").map((p) => p.trim().replace(/\s*=.*$/, ""));
      const body = bracketed(src, m.index + m[0].length - 1);
      for (const call of body.matchAll(/\binvoke\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*[,)]/g)) {
        const ident = call[1];
        let at = params.indexOf(ident);
        let list = false;
        if (at < 0) {
          const loop = body.match(new RegExp("for\\s*\\(\\s*const\\s+" + ident + "\\s+of\\s+([A-Za-z0-9_]+)\\s*\\)"));
          if (loop) {
            at = params.indexOf(loop[1]);
            list = at >= 0;
          }
        }
        if (at >= 0) helpers.set(m[1], { at, list, exported: /export\s+(async\s+)?$/.test(src.slice(0, m.index)) });
      }
    }
  }
  return byFile;
}

// A file's own helpers and the exported ones it imports by name.
function helpersIn(byFile, file, src) {
  const out = new Map(byFile.get(file));
  const imported = new Set();
  for (const m of src.matchAll(/\bimport\s*\{([^}]*)\}/g)) for (const n of m[1].split(",")) imported.add(n.trim());
  for (const [other, helpers] of byFile) {
    if (other === file) continue;
    for (const [name, h] of helpers) if (h.exported && imported.has(name)) out.set(name, h);
  }
  return out;
}

export function pageCommandNames(root) {
  const pagesDir = path.join(root, "desktop/ui/pages");
  const sources = [...filesUnder(pagesDir, ".js"), ...filesUnder(pagesDir, ".html")].map((file) => ({
    file: path.relative(root, file),
    src: readFileSync(file, "utf8"),
  }));
  const names = new Map();
  const hidden = [];
  const note = (name, file) => names.set(name, [...new Set([...(names.get(name) || []), file])]);
  const byFile = helpersOf(sources);
  for (const { file, src } of sources) {
    const helpers = helpersIn(byFile, file, src);
    for (const m of src.matchAll(/\bcommand:\s*["'`]([a-z0-9_]+)["'`]/g)) note(m[1], file);
    for (const m of src.matchAll(/(?<![.\w])([A-Za-z_][A-Za-z0-9_]*)\(/g)) {
      const fn = m[1];
      const before = src.slice(Math.max(0, m.index - 9), m.index);
      if (/function\s*$/.test(before)) continue;
      const helper = fn === "invoke" ? { at: 0, list: false } : helpers.get(fn);
      if (!helper) continue;
      const arg = splitArgs(bracketed(src, m.index + fn.length))[helper.at] ?? "";
      const literal = arg.match(kName);
      if (literal && !helper.list) {
        note(literal[1], file);
        continue;
      }
      if (helper.list && arg.startsWith("[")) {
        for (const n of literalNames(arg)) note(n, file);
        continue;
      }
      if (helper.list && /^[A-Za-z0-9_]+$/.test(arg)) {
        const decl = src.match(new RegExp("const\\s+" + arg + "\\s*=\\s*\\["));
        if (decl) {
          for (const n of literalNames(bracketed(src, decl.index + decl[0].length - 1))) note(n, file);
          continue;
        }
      }
      // A parameter handed on inside the helper itself, or a table row's `command`, is read at
      // the helper's calls or at the row.
      const inHelper = fn === "invoke" && (arg === "command" || [...byFile.get(file).keys()].some((h) => isParamOf(src, h, arg)));
      if (!inHelper) hidden.push(file + ": " + fn + "(" + arg);
    }
  }
  return { names, hidden };
}

function isParamOf(src, helper, ident) {
  const m = src.match(new RegExp("\\bfunction\\s+" + helper + "\\s*\\(([^)]*)\\)"));
  if (!m) return false;
  const body = bracketed(src, src.indexOf("{", m.index + m[0].length));
  const params = m[1].split(",").map((p) => p.trim().replace(/\s*=.*$/, ""));
  return params.includes(ident) || new RegExp("for\\s*\\(\\s*const\\s+" + ident + "\\s+of\\s+").test(body);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
  const { names, hidden } = pageCommandNames(root);
  // "--lines": one name a line, then each hidden call as "hidden: …", for a reader without JSON.
  if (process.argv.includes("--lines")) {
    process.stdout.write([...[...names.keys()].sort(), ...hidden.map((h) => "hidden: " + h)].map((l) => l + "\n").join(""));
  } else {
    process.stdout.write(JSON.stringify({ names: Object.fromEntries([...names].sort()), hidden }) + "\n");
  }
}
