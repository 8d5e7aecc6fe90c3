// What the user types lands in the document they see. Keys are pressed on the display (xdotool), as a
// keyboard sends them, after every way the document in front can change: the tab keys (with a pinned
// tab, which the sidebar shows first), a new document, a reopened tab, a later launch, a click in the
// sidebar and the command palette. After each, the typed word is in the editor in front and, with
// autosave on, in its file; no other editor and no other file has changed.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import {
  waitUntil,
  launchDirect,
  reloadPage,
  sharedProgram,
  visibleWindow,
  windowId,
  writeWorkFile,
  xdotool,
} from "./harness.ts";

describe("typing after the document in front changes", () => {
  const files: Record<string, string> = {};
  // What each document should hold, by tab path (files and the untitled draft alike).
  const expected = new Map<string, string>();
  let win = "";

  const run = sharedProgram({
    windowManager: true,
    prepare: (sb) => {
      for (const name of ["a", "b", "c"]) {
        files[name] = writeWorkFile(sb, `${name}.txt`, `${name} starts here\n`);
        expected.set(files[name], `${name} starts here\n`);
      }
      return [files.a, files.b, files.c];
    },
  });
  const d = () => run.driver;

  const activePath = () =>
    d().execute<string | null>(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath ?? null`,
    );
  const waitActive = (path: string, what: string) =>
    d().waitFor(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(path)}
         && !!document.querySelector('#ql-main-content .cm-content');`,
      what,
    );
  // Every text editor's text by its tab's path, hidden ones included.
  const editorTexts = () =>
    d().execute<Record<string, string>>(
      `const out = {};
       for (const slot of document.querySelectorAll('[data-ql-tab]')) {
         const path = slot.dataset.qlDocPath;
         const lines = [...slot.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent);
         if (path && lines.length) out[path] = lines.join('\\n');
       }
       return out;`,
    );

  // Types `word` on the display into whatever has the keyboard, then checks that it reached `path`'s
  // editor (and its file, when it has one) and nothing else.
  async function typeInto(path: string, word: string, how: string): Promise<void> {
    await waitActive(path, `${how}: ${path} in front`);
    xdotool(run.app.env, "type", "--delay", "40", word);
    await d().waitFor(
      `return [...document.querySelectorAll('#ql-main-content .cm-line')].some((l) => l.textContent.includes(${JSON.stringify(word)}));`,
      `${how}: "${word}" in the editor in front`,
    );
    const texts = await editorTexts();
    const now = texts[path] ?? "";
    assert.ok(now.includes(word), `${how}: the word is in ${path}`);
    expected.set(path, now);
    for (const [other, text] of expected) {
      if (other === path || texts[other] === undefined) continue;
      assert.equal(texts[other].replace(/\n$/, ""), text.replace(/\n$/, ""), `${how}: ${other} is unchanged`);
    }
    if (!path.startsWith("untitled:")) {
      await waitUntil(
        `${how}: "${word}" saved in ${path}`,
        () => readFileSync(path, "utf8").includes(word),
        20000,
      );
    }
    for (const [other, text] of expected) {
      if (other === path || other.startsWith("untitled:")) continue;
      assert.equal(
        readFileSync(other, "utf8").replace(/\n$/, ""),
        text.replace(/\n$/, ""),
        `${how}: ${other} on disk is unchanged`,
      );
    }
  }

  before(async () => {
    await waitUntil("a visible window", () => visibleWindow(run.app.env, "Quillet"));
    win = windowId(run.app.env, "Quillet")!;
    // Autosave on: a key that reached a hidden document would be written to its file.
    await reloadPage(
      d(),
      `localStorage.setItem("ql.settings.v1", JSON.stringify({ ...JSON.parse(localStorage.getItem("ql.settings.v1") || "{}"), autoSave: true, settingsVersion: 1 }))`,
    );
    await d().waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === 3`,
      "the three tabs back",
    );
    xdotool(run.app.env, "windowactivate", "--sync", win);
  });

  test("the tab keys, a pinned tab, a new and a reopened tab, a later launch, the sidebar, the palette", async () => {
    const { a, b, c } = files;
    // The last file given is in front; a click puts the caret at the end of its first line.
    await waitActive(c, "c.txt in front");
    await d().click("#ql-main-content .cm-line");
    xdotool(run.app.env, "key", "End");
    await typeInto(c, " one", "a click into the editor");

    xdotool(run.app.env, "key", "ctrl+Tab");
    await typeInto(a, "two ", "Ctrl+Tab");
    xdotool(run.app.env, "key", "ctrl+shift+Tab");
    await typeInto(c, " three", "Ctrl+Shift+Tab");

    // b pinned: the sidebar shows it first, and Ctrl+1 reaches it.
    await d().click(`button[aria-label="Pin b"]`);
    await d().waitFor(
      `return document.querySelector('[data-ql-tab-path]')?.dataset.qlTabPath === ${JSON.stringify(b)}`,
      "b.txt at the top of the sidebar",
    );
    xdotool(run.app.env, "windowactivate", "--sync", win);
    xdotool(run.app.env, "key", "ctrl+1");
    await typeInto(b, "four ", "Ctrl+1 with b.txt pinned");
    xdotool(run.app.env, "key", "ctrl+2");
    await typeInto(a, "five ", "Ctrl+2");
    xdotool(run.app.env, "key", "ctrl+9");
    await typeInto(c, " six", "Ctrl+9");

    xdotool(run.app.env, "key", "ctrl+n");
    await d().waitFor(
      `return (document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath ?? '').startsWith('untitled:')`,
      "a new document",
    );
    const untitled = (await activePath())!;
    expected.set(untitled, "");
    await typeInto(untitled, "seven", "Ctrl+N");

    // c.txt closed (its edits are saved) and opened again with Ctrl+Shift+T.
    xdotool(run.app.env, "key", "ctrl+9");
    await waitActive(untitled, "the new document is the last tab");
    xdotool(run.app.env, "key", "ctrl+3");
    await waitActive(c, "c.txt in front");
    await waitUntil(
      "c.txt saved",
      () => readFileSync(c, "utf8") === expected.get(c) + "\n" || readFileSync(c, "utf8") === expected.get(c),
    );
    xdotool(run.app.env, "key", "ctrl+w");
    await d().waitFor(`return !document.querySelector('[data-ql-tab-path="${c}"]')`, "c.txt closed");
    expected.delete(c);
    const cText = readFileSync(c, "utf8");
    xdotool(run.app.env, "key", "ctrl+shift+t");
    expected.set(c, cText);
    await typeInto(c, "eight ", "Ctrl+Shift+T");

    // A later launch hands a.txt over to this window.
    const handed = launchDirect(run.app.env, [a]);
    assert.equal(handed.status, 0);
    xdotool(run.app.env, "windowactivate", "--sync", win);
    await typeInto(a, "nine ", "a later launch");

    // A click on b.txt's row in the sidebar.
    await d().click(`[data-ql-tab-path="${b}"]`);
    await typeInto(b, "ten ", "a click in the sidebar");

    // The palette: its field takes the query, Enter goes to the tab.
    xdotool(run.app.env, "key", "ctrl+shift+p");
    await d().waitFor(
      `return !!document.querySelector('[data-ql-palette] input') && document.activeElement === document.querySelector('[data-ql-palette] input')`,
      "the palette",
    );
    xdotool(run.app.env, "type", "--delay", "40", "a");
    await d().waitFor(
      `return document.querySelector('[data-ql-palette] input')?.value === "a"`,
      "the query in the palette",
    );
    xdotool(run.app.env, "key", "Return");
    await typeInto(a, "eleven ", "the palette");

    // A Markdown document handed over by a later launch: its rich editor loads and takes the keys.
    const md = writeWorkFile(run.sb, "d.md", "# Notes\n\nSome notes.\n");
    assert.equal(launchDirect(run.app.env, [md]).status, 0);
    xdotool(run.app.env, "windowactivate", "--sync", win);
    await d().waitFor(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(md)}
         && document.activeElement?.closest('#ql-main-content .ProseMirror') != null;`,
      "the Markdown document's editor has the keyboard",
    );
    xdotool(run.app.env, "type", "--delay", "40", "twelve ");
    await waitUntil("the Markdown edit saved", () => /twelve/.test(readFileSync(md, "utf8")), 20000);
    const mdText = readFileSync(md, "utf8");
    // Back to a text document: the Markdown document, now hidden, takes nothing.
    xdotool(run.app.env, "key", "ctrl+shift+Tab");
    const back = await d().waitFor<string>(
      `const p = document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath;
       return p && p !== ${JSON.stringify(md)} && p;`,
      "the tab before the Markdown document in front",
    );
    // Once this edit is saved, one the hidden document had taken would have been saved too.
    await typeInto(back, "thirteen ", "Ctrl+Shift+Tab from the Markdown document");
    assert.equal(readFileSync(md, "utf8"), mdText, "the hidden Markdown document is unchanged");
  });
});
