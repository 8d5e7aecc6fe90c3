// Applies the changes in docx-editor.patch to the installed Word editor packages (node_modules/@eigenpal),
// once: a file already changed is left alone. Anything else refuses with a message and exit status 1:
// packages whose version is not the pinned one, or a file that is neither as published nor as changed.
//
// The patch file: `@@ version V` names the pinned version; `@@ file PATH BEFORE AFTER` starts a file
// (PATH under node_modules/@eigenpal, BEFORE and AFTER its SHA-256 as published and as changed); `@@ hunk`
// starts a change, whose `- ` lines joined make the text to find (exactly once) and whose `+ ` lines
// joined make its replacement. Lines starting with `#` are comments. The packages are minified, so
// each text is cut into lines only to be read.
//
// Usage: node patches/apply.mjs [--check]   (--check: only say whether the changes are in place)

import { createHash } from "node:crypto";
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..");
const scope = join(frontend, "node_modules", "@eigenpal");
const check = process.argv.includes("--check");

function fail(message) {
  console.error(`patches/apply.mjs: ${message}`);
  process.exit(1);
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** The patch file read into its version and files, each with its hunks. */
function readPatch(text) {
  const patch = { version: null, files: [] };
  let file = null;
  let hunk = null;
  for (const [i, line] of text.split("\n").entries()) {
    const where = `docx-editor.patch:${i + 1}`;
    if (line === "" || line.startsWith("#")) continue;
    const head = /^@@ (\w+)(?: (.*))?$/.exec(line);
    if (head) {
      const [, kind, rest = ""] = head;
      if (kind === "version") patch.version = rest.trim();
      else if (kind === "file") {
        const [path, before, after] = rest.trim().split(/\s+/);
        if (!path || !/^[0-9a-f]{64}$/.test(before ?? "") || !/^[0-9a-f]{64}$/.test(after ?? ""))
          fail(`${where}: a file needs its path and both hashes`);
        file = { path, before, after, hunks: [] };
        patch.files.push(file);
        hunk = null;
      } else if (kind === "hunk") {
        if (!file) fail(`${where}: a hunk before any file`);
        hunk = { what: rest.trim(), find: "", replace: "" };
        file.hunks.push(hunk);
      } else fail(`${where}: unknown heading ${kind}`);
    } else if (hunk && line.startsWith("- ")) hunk.find += line.slice(2);
    else if (hunk && line.startsWith("+ ")) hunk.replace += line.slice(2);
    else fail(`${where}: a line that is no part of a hunk`);
  }
  if (!patch.version) fail("docx-editor.patch names no version");
  return patch;
}

const patch = readPatch(readFileSync(join(here, "docx-editor.patch"), "utf8"));

const pinned = JSON.parse(readFileSync(join(frontend, "package.json"), "utf8")).dependencies ?? {};
for (const name of ["docx-editor-core", "docx-editor-react"]) {
  if (pinned[`@eigenpal/${name}`] !== patch.version)
    fail(
      `package.json pins @eigenpal/${name} ${pinned[`@eigenpal/${name}`]}, the patch is for ${patch.version}`,
    );
  let installed;
  try {
    installed = JSON.parse(readFileSync(join(scope, name, "package.json"), "utf8")).version;
  } catch {
    fail(`@eigenpal/${name} is not installed (run npm ci in frontend first)`);
  }
  if (installed !== patch.version)
    fail(`@eigenpal/${name} ${installed} is installed, the patch is for ${patch.version} (run npm ci)`);
}

let changed = 0;
for (const file of patch.files) {
  const path = join(scope, file.path);
  const bytes = readFileSync(path);
  const now = sha256(bytes);
  if (now === file.after) continue;
  if (now !== file.before)
    fail(
      `${file.path} is neither as ${patch.version} publishes it nor as patched (run npm ci, then this again)`,
    );
  if (check) fail(`${file.path} is not patched (run node patches/apply.mjs)`);
  let text = bytes.toString("utf8");
  for (const hunk of file.hunks) {
    const at = text.indexOf(hunk.find);
    if (at < 0 || text.indexOf(hunk.find, at + 1) >= 0)
      fail(`${file.path}: the text of "${hunk.what}" is not there exactly once`);
    text = text.slice(0, at) + hunk.replace + text.slice(at + hunk.find.length);
  }
  const out = Buffer.from(text, "utf8");
  if (sha256(out) !== file.after) fail(`${file.path}: the patched file is not the one the patch describes`);
  // Written beside and renamed over, so a file hard-linked from another checkout is not changed there.
  writeFileSync(`${path}.patching`, out);
  renameSync(`${path}.patching`, path);
  changed++;
}
if (!check) console.log(`patches/apply.mjs: ${changed ? `patched ${changed} file(s)` : "already patched"}`);
