// Word documents in the real program: the pages are laid out, typing reaches the document, Ctrl+S
// writes it back with its other parts (and no part twice), an outside change is never overwritten
// without asking, an untouched document is never written, Save As leaves the original as it was, and a
// new document made from the menu is saved by Save As as a whole package.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  answerFileDialog,
  newProgramWindow,
  programWindows,
  reloadPage,
  sharedProgram,
  writeWorkFile,
} from "./harness.ts";
import { buildDocx, documentText, entryNames, para, partText, reviewDocx, richDocx } from "./docxFixtures.ts";

const CTRL = "\uE009";
const SHIFT = "\uE008";

describe("Word documents", () => {
  let rich: string;
  let plain: string;
  let untouched: string;
  let review: string;
  let han: string;
  let printed: string;
  let richBytes: Buffer;

  const run = sharedProgram({
    prepare: async (sb) => {
      richBytes = await richDocx();
      rich = writeWorkFile(sb, "rich.docx", richBytes);
      plain = writeWorkFile(sb, "plain.docx", await buildDocx(para("A plain document.")));
      untouched = writeWorkFile(sb, "untouched.docx", await buildDocx(para("Nobody edits this.")));
      review = writeWorkFile(sb, "review.docx", await reviewDocx());
      han = writeWorkFile(sb, "han.docx", await buildDocx(para("你好，世界。")));
      // Printing writes a PDF file here in place of the print dialog.
      printed = join(sb.work, "printed.pdf");
      sb.env.QUILLET_PRINT_TO_FILE = printed;
      return [han, review, untouched, plain, rich];
    },
  });
  const driver = () => run.driver;
  const activate = async (path: string) => {
    await driver().execute(
      `[...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === arguments[0]).click()`,
      path,
    );
    await driver().waitFor(
      `return document.querySelector('[aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(path)}`,
      `${path} in front`,
    );
  };
  const pagesShow = (text: string) =>
    driver().waitFor(
      `return [...document.querySelectorAll('#ql-main-content .layout-page')].some((p) => p.textContent.includes(${JSON.stringify(text)}))`,
      `the pages to show ${text}`,
      30000,
    );
  /** Waits until the Word pane in front has finished loading its document. */
  const settled = () =>
    driver().waitFor(
      `return document.querySelector('#ql-main-content .ql-docx-pane[data-ql-settled]') !== null`,
      "the document to finish loading",
    );
  const dirty = (path: string) =>
    driver().execute<string | null>(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === arguments[0])?.dataset.qlDirty ?? null`,
      path,
    );
  /** Waits until the tab of `path` shows it with unsaved changes (or, given `false`, without). */
  const turnsDirty = (path: string, dirtyNow = true) =>
    driver().waitFor(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === ${JSON.stringify(path)})?.dataset.qlDirty === "${dirtyNow}"`,
      `${path} to turn ${dirtyNow ? "dirty" : "clean"}`,
    );
  /** Clicks at a point of the page, as a user placing the caret. */
  const clickAt = async (pt: { x: number; y: number }) => {
    await driver().cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", x: pt.x, y: pt.y, origin: "viewport" },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await driver().cmd("DELETE", "/actions");
  };
  /** Clicks just inside the end of the painted run that holds the text. */
  const clickAtEndOf = async (text: string) =>
    clickAt(
      await driver().execute<{ x: number; y: number }>(
        `const run = [...document.querySelectorAll('#ql-main-content .layout-run-text')].find((e) => e.textContent === arguments[0]);
         const r = run.getBoundingClientRect();
         return { x: Math.round(r.right - 1), y: Math.round(r.top + r.height / 2) };`,
        text,
      ),
    );
  const type = async (text: string) => {
    await driver().cmd("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [...text].flatMap((value) => [
            { type: "keyDown", value },
            { type: "keyUp", value },
          ]),
        },
      ],
    });
    await driver().cmd("DELETE", "/actions");
  };
  const fileBecomes = async (file: string, check: (bytes: Buffer) => Promise<boolean>, what: string) => {
    const end = deadline(15000);
    for (;;) {
      try {
        if (await check(readFileSync(file))) return;
      } catch {
        // mid-write, or not a package yet
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await delay(150);
    }
  };

  test("the pages are laid out with the document's text, header, footer, table and image", async () => {
    await pagesShow("Quarterly report");
    const page = await driver().execute<{ text: string; images: number }>(
      `const p = document.querySelector('#ql-main-content .layout-page');
       return { text: p.textContent, images: p.querySelectorAll('img').length };`,
    );
    for (const text of ["Header words", "Footer words", "Alpha 1", "Beta 2"])
      assert.ok(page.text.includes(text), text);
    assert.ok(page.images >= 1, "the picture is drawn");
    writeFileSync(join(import.meta.dirname, "../../artifacts/docx-pages.png"), await driver().screenshot());
    // Loading is no edit.
    await settled();
    assert.equal(await dirty(rich), "false");
  });

  test("printing sends the laid-out pages, without the text view, to the print pipeline", async () => {
    assert.equal(
      await driver().execute(`return document.querySelector('#ql-main-content .ql-docx-fallback') !== null`),
      false,
      "pages with text need no text view",
    );
    await driver().pressKeys(CTRL, "p");
    const end = deadline(30000);
    let last = -1;
    // The file is done when it has stopped growing.
    for (;;) {
      const size = existsSync(printed) ? statSync(printed).size : -1;
      if (size > 0 && size === last) break;
      if (Date.now() > end) throw new Error("no printed file");
      last = size;
      await delay(500);
    }
    const pdf = spawnSync("pdftotext", ["-layout", printed, "-"], {
      encoding: "utf8",
    }).stdout;
    for (const text of ["Quarterly report", "Header words", "Alpha 1"]) assert.ok(pdf.includes(text), text);
    const info = spawnSync("pdfinfo", [printed], { encoding: "utf8" }).stdout;
    assert.match(info, /^Pages:\s+1$/m);
  });

  test("a typed word is saved by Ctrl+S with every other part, none of them twice", async () => {
    const before = await entryNames(richBytes);
    await clickAtEndOf("The body text of the report.");
    await type(" Zebra");
    await turnsDirty(rich);
    await driver().pressKeys(CTRL, "s");
    await fileBecomes(rich, async (b) => (await documentText(b)).includes("report. Zebra"), "the saved word");
    const saved = readFileSync(rich);
    assert.deepEqual(await entryNames(saved), before);
    const text = await documentText(saved);
    for (const kept of ["Quarterly report", "Alpha 1", "Beta 2"]) assert.ok(text.includes(kept), kept);
    // The tab turns clean once the save has answered, just after the file is written.
    await turnsDirty(rich, false);
  });

  test("an outside change before saving raises the question and the file is not written", async () => {
    await clickAtEndOf("The body text of the report. Zebra");
    await type(" Yak");
    await turnsDirty(rich);
    const outside = await buildDocx(para("Written by someone else, and longer than before."));
    writeFileSync(rich, outside);
    await delay(700);
    await driver().pressKeys(CTRL, "s");
    await driver().waitFor(
      `return [...document.querySelectorAll('[role=alertdialog]')].some((d) => d.getAttribute('aria-label') === 'File changed on disk')`,
      "the changed-on-disk question",
    );
    await delay(1500);
    assert.deepEqual(readFileSync(rich), outside);
  });

  test("a document under review keeps its list, comment and tracked insertion through a save", async () => {
    await driver().execute(
      `document.querySelector('[role=alertdialog][aria-label="File changed on disk"] button')?.click()`,
    );
    await activate(review);
    await pagesShow("First point");
    const before = readFileSync(review);
    await clickAtEndOf("Review notes");
    await type(" today");
    await turnsDirty(review);
    await driver().pressKeys(CTRL, "s");
    await fileBecomes(
      review,
      async (b) => (await documentText(b)).includes("Review notes today"),
      "the saved word",
    );
    const saved = readFileSync(review);
    // Every part stays and none is added, but for the companion parts Word keeps beside comments.
    const ownParts = async (b: Buffer) =>
      (await entryNames(b)).filter((p) => !/^word\/comments.+\.xml$/.test(p));
    assert.deepEqual(await ownParts(saved), await entryNames(before));
    assert.match(await partText(saved, "word/comments.xml"), /Check this figure/);
    const body = await partText(saved, "word/document.xml");
    assert.match(body, /<w:ins\b[^>]*>.*sharply/s);
    assert.match(body, /<w:commentRangeStart\b/);
    assert.equal((body.match(/<w:numPr>/g) ?? []).length, 2);
  });

  test("find marks the matches on the pages, and replace all writes the new words", async () => {
    await driver().pressKeys(CTRL, "h");
    await driver().waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the query field to take the focus",
    );
    await type("point");
    await driver().waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === "1 / 2"`,
      "two matches",
    );
    const marked = await driver().execute<string[]>(
      `const marks = (name) => [...(CSS.highlights.get(name) ?? [])].map((r) => r.toString());
       return [...marks("ql-docx-search-active"), ...marks("ql-docx-search-match")];`,
    );
    assert.deepEqual(marked, ["point", "point"]);
    await driver().execute(`document.querySelector('[aria-label="Replace with"]').focus()`);
    await type("item");
    await driver().click('[title="Replace all matches"]');
    await driver().waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === "0 / 0"`,
      "no match left",
    );
    await driver().click('[aria-label="Close find"]');
    await turnsDirty(review);
    await driver().pressKeys(CTRL, "s");
    await fileBecomes(
      review,
      async (b) => /First item\nSecond item\n/.test(await documentText(b)),
      "the replaced words",
    );
  });

  test("Han text that the pages draw is shown on them, with no text view over them", async () => {
    await activate(han);
    await pagesShow("你好，世界。");
    await settled();
    assert.equal(
      await driver().execute(`return document.querySelector('#ql-main-content .ql-docx-fallback') !== null`),
      false,
      "the drawn pages need no text view",
    );
  });

  test("Save As writes the new file and leaves the original as it was", async () => {
    await driver().execute(
      `document.querySelector('[role=alertdialog][aria-label="File changed on disk"] button')?.click()`,
    );
    await activate(plain);
    await pagesShow("A plain document.");
    const original = readFileSync(plain);
    await clickAtEndOf("A plain document.");
    await type(" More");
    const target = join(run.sb.work, "copy.docx");
    const windowsBefore = programWindows(run.app.env);
    await driver().pressKeys(CTRL, SHIFT, "s");
    await answerFileDialog(run.app.env, await newProgramWindow(run.app.env, windowsBefore), target, "name");
    await fileBecomes(
      target,
      async (b) => (await documentText(b)).includes("A plain document. More"),
      "the copy",
    );
    assert.deepEqual(readFileSync(plain), original);
    await driver().waitFor(
      `return document.querySelector('[aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(target)}`,
      "the tab to move to the copy",
    );
  });

  test("a new Word document from the new-document menu is saved by Save As as a whole package", async () => {
    const before = await driver().execute<string[]>(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].map((b) => b.dataset.qlTabPath)`,
    );
    await driver().click('button[title="New or open document"]');
    await driver().execute(
      `[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === "New DOCX").click()`,
    );
    const fresh = await driver().waitFor<string>(
      `const p = document.querySelector('[aria-current="page"]')?.dataset.qlTabPath;
       return p && !${JSON.stringify(before)}.includes(p) ? p : null`,
      "a new tab in front",
    );
    await driver().waitFor(
      `return document.querySelector('#ql-main-content .layout-page .layout-paragraph') !== null`,
      "the blank page",
      30000,
    );
    await settled();
    // The blank document's one paragraph, empty: the caret goes to its start.
    await clickAt(
      await driver().execute<{ x: number; y: number }>(
        `const r = document.querySelector('#ql-main-content .layout-page .layout-paragraph').getBoundingClientRect();
         return { x: Math.round(r.left + 2), y: Math.round(r.top + r.height / 2) };`,
      ),
    );
    await type("Fresh words");
    await pagesShow("Fresh words");
    await turnsDirty(fresh);
    const target = join(run.sb.work, "fresh.docx");
    const windowsBefore = programWindows(run.app.env);
    await driver().pressKeys(CTRL, SHIFT, "s");
    await answerFileDialog(run.app.env, await newProgramWindow(run.app.env, windowsBefore), target, "name");
    await fileBecomes(target, async (b) => (await documentText(b)) === "Fresh words", "the new file");
    const names = await entryNames(readFileSync(target));
    for (const part of ["[Content_Types].xml", "_rels/.rels", "word/document.xml"])
      assert.ok(names.includes(part), part);
    await driver().waitFor(
      `return document.querySelector('[aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(target)}`,
      "the tab to move to the new file",
    );
    await turnsDirty(target, false);
  });

  test("with autosave on, opening and closing an untouched document leaves it byte-identical", async () => {
    const original = readFileSync(untouched);
    await reloadPage(
      driver(),
      `const s = JSON.parse(localStorage.getItem("ql.settings.v1") || "{}");
       localStorage.setItem("ql.settings.v1", JSON.stringify({ ...s, autoSave: true, settingsVersion: 1 }));`,
    );
    // The session came back with the tabs it had.
    assert.equal(
      await driver().execute(
        `return [...document.querySelectorAll('[data-ql-tab-path]')].some((b) => b.dataset.qlTabPath === arguments[0])`,
        untouched,
      ),
      true,
      "the untouched document's tab is back",
    );
    await activate(untouched);
    await pagesShow("Nobody edits this.");
    await settled();
    assert.equal(await dirty(untouched), "false");
    await driver().pressKeys(CTRL, "w");
    await driver().waitFor(
      `return ![...document.querySelectorAll('[data-ql-tab-path]')].some((b) => b.dataset.qlTabPath === ${JSON.stringify(untouched)})`,
      "the tab to close",
    );
    assert.deepEqual(readFileSync(untouched), original);
  });
});
