// Word documents keep what the user did not edit, in the real program: text typed right after a
// note mark is saved while the mark keeps its style, the endnotes and comments are shown after the
// last page and found there, and stay as they were through a save, a word typed into a converted
// manual leaves its bookmarks and links as they were, a text box takes no typing (the pane says so)
// and stays as it was when the text beside it is saved, and packages that are no Word document, or
// that would inflate past the caps, are refused before anything is inflated while the page goes on
// answering. A long document prints one page to a sheet of its size.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import JSZip from "jszip";

import { deadline, launchDirect, sharedProgram, writeWorkFile } from "./harness.ts";
import { buildDocx, para, partText } from "./docxFixtures.ts";
import { convertedManual } from "../../frontend/src/viewers/docx/testPackages.ts";

const CTRL = "\uE009";
const FIXTURES = join(import.meta.dirname, "../../frontend/src/viewers/docx/fixtures");
const MAMMOTH = join(import.meta.dirname, "../../frontend/node_modules/mammoth/test/test-data");
/** A real manual: a package's readme, over many pages, with headings, lists, code and links. */
const README = join(import.meta.dirname, "../../frontend/node_modules/ajv/README.md");

/**
 * A Word package with a picture of `actual` bytes whose size, as the zip's central directory declares
 * it (and, with `inHeader`, its own header too), is `declared`.
 */
async function declaredBomb(declared: number, actual = 4096, inHeader = false): Promise<Buffer> {
  const zip = await JSZip.loadAsync(await buildDocx(para("A small document with a picture.")));
  zip.file("word/media/image1.png", new Uint8Array(actual));
  const bytes = await zip.generateAsync({ type: "nodebuffer", compression: "DEFLATE" });
  const name = Buffer.from("word/media/image1.png");
  for (let p = 0; p + 46 < bytes.length; p++) {
    if (bytes.readUInt32LE(p) === 0x02014b50 && bytes.subarray(p + 46, p + 46 + name.length).equals(name))
      bytes.writeUInt32LE(declared, p + 24);
    if (
      inHeader &&
      bytes.readUInt32LE(p) === 0x04034b50 &&
      bytes.subarray(p + 30, p + 30 + name.length).equals(name)
    )
      bytes.writeUInt32LE(declared, p + 22);
  }
  return bytes;
}

describe("Word documents keep what was not edited", () => {
  let notes: string;
  let endnotes: string;
  let comments: string;
  let box: string;
  let letter: string;
  let manual: string;
  let printed: string;
  let converted: string;
  const SHEETS = 18;
  const run = sharedProgram({
    prepare: async (sb) => {
      notes = writeWorkFile(sb, "notes.docx", readFileSync(join(MAMMOTH, "footnotes.docx")));
      endnotes = writeWorkFile(sb, "endnotes.docx", readFileSync(join(MAMMOTH, "endnotes.docx")));
      comments = writeWorkFile(sb, "comments.docx", readFileSync(join(MAMMOTH, "comments.docx")));
      box = writeWorkFile(sb, "box.docx", readFileSync(join(MAMMOTH, "text-box.docx")));
      // A letter an office suite wrote, its addresses in text boxes.
      letter = writeWorkFile(
        sb,
        "letter.docx",
        readFileSync(join(FIXTURES, "libreoffice-letter-office.docx")),
      );
      // Eighteen Letter pages, each opening with its number and words with "ft" and "tt" in them.
      const pageBreak = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>';
      const pages = Array.from(
        { length: SHEETS },
        (_, i) =>
          para(`Sheet ${i + 1} opens here`) +
          para("After a little while the shift settles.") +
          (i < SHEETS - 1 ? pageBreak : ""),
      );
      manual = writeWorkFile(sb, "manual.docx", await buildDocx(pages.join("")));
      printed = join(sb.work, "printed.pdf");
      sb.env.QUILLET_PRINT_TO_FILE = printed;
      // The manual as a converter writes it, with a table of contents: every heading is a bookmark.
      converted = writeWorkFile(sb, "ajv-manual.docx", Buffer.from(convertedManual(README)));
      return [manual, box, letter, notes, endnotes, comments, converted];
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
  const settled = () =>
    driver().waitFor(
      `return document.querySelector('#ql-main-content .ql-docx-pane[data-ql-settled]') !== null`,
      "the document to finish loading",
      30000,
    );
  const turnsDirty = (path: string, dirtyNow = true) =>
    driver().waitFor(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === ${JSON.stringify(path)})?.dataset.qlDirty === "${dirtyNow}"`,
      `${path} to turn ${dirtyNow ? "dirty" : "clean"}`,
    );
  // Clicks at a point of the page (twice over for a double click), as a user does.
  const clickAt = async (pt: { x: number; y: number }, clicks = 1) => {
    const press = [
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    await driver().cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", x: pt.x, y: pt.y, origin: "viewport" },
            ...Array.from({ length: clicks }, () => press).flat(),
          ],
        },
      ],
    });
    await driver().cmd("DELETE", "/actions");
  };
  /** Clicks just inside the end of the painted run whose text is `text` (the last one there is). */
  const clickAtEndOf = async (text: string) =>
    clickAt(
      await driver().execute<{ x: number; y: number }>(
        `const runs = [...document.querySelectorAll('#ql-main-content .layout-page .layout-run-text')].filter((e) => e.textContent === arguments[0]);
         const r = runs[runs.length - 1].getBoundingClientRect();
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

  // Types `text` where the caret is, saves with Ctrl+S, and waits until the file holds `word` and the
  // tab is clean again.
  const typeAndSave = async (file: string, text: string, word: string) => {
    await type(text);
    await turnsDirty(file);
    await driver().pressKeys(CTRL, "s");
    await fileBecomes(
      file,
      async (b) => (await partText(b, "word/document.xml")).includes(word),
      "the saved word",
    );
    await turnsDirty(file, false);
  };

  test("a word typed right after a footnote mark is saved, and the mark keeps its style", async () => {
    await activate(notes);
    await pagesShow("Ouch");
    await settled();
    const before = readFileSync(notes);
    // The first note mark, "1", painted as a run of its own right after "Ouch".
    await clickAtEndOf("1");
    await typeAndSave(notes, " Zebra", "Zebra");
    const body = await partText(readFileSync(notes), "word/document.xml");
    assert.match(
      body,
      /<w:rStyle w:val="FootnoteReference"\/><\/w:rPr><w:footnoteReference w:id="1"\/><\/w:r><w:r>[^]*?Zebra/,
    );
    assert.equal((body.match(/<w:footnoteReference /g) ?? []).length, 2);
    // Every other part is as the file had it.
    const was = await JSZip.loadAsync(before);
    const now = await JSZip.loadAsync(readFileSync(notes));
    for (const name of Object.keys(was.files).filter((n) => n !== "word/document.xml" && !was.files[n].dir))
      assert.equal(await now.file(name)!.async("string"), await was.file(name)!.async("string"), name);
  });

  test("find reaches the footnotes drawn at the foot of the page and marks what it finds there", async () => {
    await activate(notes);
    await settled();
    await driver().pressKeys(CTRL, "f");
    await driver().waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the query field to take the focus",
    );
    await type("tachyon");
    await driver().waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === "1 / 1"`,
      "the match in the note",
    );
    const marked = await driver().waitFor<string[]>(
      `const ranges = [...(CSS.highlights.get("ql-docx-search-active") ?? [])];
       return ranges.length && ranges.every((r) => r.startContainer.parentElement.closest('.layout-footnote-area')) ? ranges.map((r) => r.toString()) : null;`,
      "the mark on the note's text",
    );
    assert.deepEqual(marked, ["tachyon"]);
    await driver().click('[aria-label="Close find"]');
  });

  /** The shown pane's end of the document: what it says, and whether `what` in it is in view. */
  const shownEnd = (what = "") =>
    driver().execute<{ text: string; inView: boolean } | null>(
      `const end = [...document.querySelectorAll('#ql-main-content .ql-docx-end')].find((e) => !e.closest('[aria-hidden="true"]'));
       if (!end) return null;
       const box = end.closest('.docx-editor__scroll-container').getBoundingClientRect();
       const el = [...end.querySelectorAll('p, button')].find((e) => e.textContent.includes(arguments[0]));
       const r = el?.getBoundingClientRect();
       return { text: end.innerText, inView: !!r && r.top >= box.top && r.bottom <= box.bottom };`,
      what,
    );
  const findText = async (query: string, count: string) => {
    await driver().pressKeys(CTRL, "f");
    await driver().waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the query field to take the focus",
    );
    await driver().pressKeys(CTRL, "a");
    await type(query);
    await driver().waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === ${JSON.stringify(count)}`,
      `${count} for ${query}`,
    );
  };
  /** The texts of the active find mark's ranges, where every one lies at the end of the document. */
  const activeMarkAtEnd = () =>
    driver().waitFor<string[]>(
      `const ranges = [...(CSS.highlights.get("ql-docx-search-active") ?? [])];
       return ranges.length && ranges.every((r) => r.startContainer.parentElement.closest('.ql-docx-end')) ? ranges.map((r) => r.toString()) : null;`,
      "the mark at the end of the document",
    );

  test("endnotes show after the last page, linked to their marks, are found there, and are kept through a save", async () => {
    await activate(endnotes);
    await pagesShow("Ouch");
    await settled();
    const end = await driver().waitFor<{ text: string }>(
      `const end = [...document.querySelectorAll('#ql-main-content .ql-docx-end')].find((e) => !e.closest('[aria-hidden="true"]'));
       return end && { text: end.innerText };`,
      "the endnotes after the pages",
    );
    // Numbered as the page draws their marks.
    assert.match(end.text, /Endnotes\s+2\s+A tachyon walks into a bar\.\s+3\s+Fin\./);
    await findText("tachyon", "1 / 1");
    assert.deepEqual(await activeMarkAtEnd(), ["tachyon"]);
    assert.equal((await shownEnd("A tachyon"))?.inView, true, "find brought the endnote into view");
    await driver().click('[aria-label="Close find"]');
    // The endnote leads back to its mark, with the caret right after it: typed text is saved there.
    await driver().execute(
      `[...document.querySelectorAll('#ql-main-content .ql-docx-end button')].find((b) => b.getAttribute('aria-label') === 'Endnote 2: back to its mark').click()`,
    );
    await driver().waitFor(
      `const box = [...document.querySelectorAll('#ql-main-content .docx-editor__scroll-container')].find((e) => !e.closest('[aria-hidden="true"]'));
       return box.scrollTop < 200;`,
      "the mark in view again",
    );
    const before = readFileSync(endnotes);
    await typeAndSave(endnotes, " Zebra", "Zebra");
    const body = await partText(readFileSync(endnotes), "word/document.xml");
    assert.match(body, /<w:endnoteReference w:id="2"\/><\/w:r><w:r>[^]*?Zebra/);
    const was = await JSZip.loadAsync(before);
    const now = await JSZip.loadAsync(readFileSync(endnotes));
    for (const name of Object.keys(was.files).filter((n) => n !== "word/document.xml" && !was.files[n].dir))
      assert.equal(await now.file(name)!.async("string"), await was.file(name)!.async("string"), name);
    // A double click on a mark on the page leads to its endnote.
    await driver().execute(
      `const box = [...document.querySelectorAll('#ql-main-content .docx-editor__scroll-container')].find((e) => !e.closest('[aria-hidden="true"]'));
       box.scrollTop = 0;`,
    );
    const mark = await driver().waitFor<{ x: number; y: number }>(
      `const run = [...document.querySelectorAll('#ql-main-content .layout-page .layout-run-text')].find((e) => e.closest('[data-ql-tab]')?.getAttribute('aria-hidden') !== 'true' && e.textContent === "3");
       const r = run?.getBoundingClientRect();
       return r && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      "the second mark on the page",
    );
    await clickAt(mark, 2);
    await driver().waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Endnote 3: back to its mark'`,
      "the endnote of the mark",
    );
    assert.equal((await shownEnd("Fin."))?.inView, true, "the endnote is in view");
  });

  test("comments show after the last page, read-only and tied to their text, and are found there", async () => {
    await activate(comments);
    await pagesShow("Ouch");
    await settled();
    const end = await driver().waitFor<{ text: string }>(
      `const end = [...document.querySelectorAll('#ql-main-content .ql-docx-end')].find((e) => !e.closest('[aria-hidden="true"]'));
       return end && { text: end.innerText };`,
      "the comments after the pages",
    );
    assert.match(
      end.text,
      /Comments\s+Michael Williamson[^]*On “Ouch”\s+A tachyon walks into a bar\.[^]*On no particular text\s+Fin\./,
    );
    // The editor's own panel, whose replies and deletions no save would write, is not there.
    assert.equal(
      await driver().execute(
        `return document.querySelector('#ql-main-content .docx-unified-sidebar') === null`,
      ),
      true,
    );
    await findText("fin", "1 / 1");
    assert.deepEqual(await activeMarkAtEnd(), ["Fin"]);
    await driver().click('[aria-label="Close find"]');
    // The comment leads to its text, selected on the page.
    await driver().execute(
      `[...document.querySelectorAll('#ql-main-content .ql-docx-end button')].find((b) => b.textContent === 'On “Ouch”').click()`,
    );
    await driver().waitFor(
      `const box = [...document.querySelectorAll('#ql-main-content .docx-editor__scroll-container')].find((e) => !e.closest('[aria-hidden="true"]'));
       return box.scrollTop < 200;`,
      "the commented text in view",
    );
    assert.equal(
      await driver().execute(`return document.activeElement?.closest('.ql-docx-end') ?? null`),
      null,
    );
  });

  test("stepping through matches page by page moves the pages, never the window around them", async () => {
    await activate(manual);
    await pagesShow("Sheet 1 opens here");
    await settled();
    // Every box around the pages that is scrolled, and by how much; the pages' own scroller apart.
    const scrolled = () =>
      driver().execute<string[]>(
        `return [...document.querySelectorAll('*')].filter((e) => (e.scrollTop || e.scrollLeft) && !e.classList.contains('docx-editor__scroll-container')).map((e) => e.className + ' ' + e.scrollTop);`,
      );
    const before = await scrolled();
    await driver().pressKeys(CTRL, "f");
    await driver().waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the query field to take the focus",
    );
    await type("opens here");
    await driver().waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === "1 / ${SHEETS}"`,
      "a match on every page",
    );
    for (let n = 2; n <= 6; n++) {
      await driver().pressKeys("\uE007");
      await driver().waitFor(
        `return document.querySelector('.ql-find-count')?.textContent === "${n} / ${SHEETS}"`,
        `match ${n}`,
      );
    }
    await pagesShow("Sheet 6 opens here");
    // The editor scrolls smoothly: the boxes are read once the pages have come to rest.
    await driver().waitFor(
      `const at = document.querySelector('#ql-main-content .docx-editor__scroll-container')?.scrollTop;
       const now = performance.now();
       const last = window.__qlRest;
       if (!last || last.at !== at) { window.__qlRest = { at, since: now }; return false; }
       return now - last.since > 300;`,
      "the pages to come to rest",
    );
    assert.deepEqual(await scrolled(), before);
    await driver().click('[aria-label="Close find"]');
  });

  test("a word typed into a converted manual is saved, and its bookmarks, links and other parts stay as they were", async () => {
    await activate(converted);
    await pagesShow("Another JSON Schema Validator");
    await settled();
    assert.equal(
      await driver().execute(
        `return document.querySelector('#ql-main-content .ql-docx-notice')?.textContent ?? null`,
      ),
      null,
      "the manual opens for editing",
    );
    const before = readFileSync(converted);
    const was = await partText(before, "word/document.xml");
    await clickAtEndOf("Ajv: Another JSON Schema Validator");
    await typeAndSave(converted, " Wombat", "Wombat");
    const now = await partText(readFileSync(converted), "word/document.xml");
    const count = (xml: string, what: RegExp) => (xml.match(what) ?? []).length;
    for (const what of [/<w:bookmarkStart /g, /<w:hyperlink /g, /<w:p>/g, /<w:rPr>/g])
      assert.equal(count(now, what), count(was, what), String(what));
    // The text is the old text with the word in it, and nothing else of the part moved (the edited
    // run may leave out a blank-keeping mark its text no longer needs).
    const plain = (xml: string) => xml.replaceAll(' xml:space="preserve"', "");
    const a = plain(now.replace(" Wombat", ""));
    const b = plain(was);
    let at = 0;
    while (at < a.length && a[at] === b[at]) at++;
    assert.ok(a === b, `the part differs from the file's at ${at}: ${a.slice(at - 80, at + 80)}`);
    const wasZip = await JSZip.loadAsync(before);
    const nowZip = await JSZip.loadAsync(readFileSync(converted));
    for (const name of Object.keys(wasZip.files).filter(
      (n) => n !== "word/document.xml" && !wasZip.files[n].dir,
    ))
      assert.equal(await nowZip.file(name)!.async("string"), await wasZip.file(name)!.async("string"), name);
  });

  test("a text box takes no typing, says so, and is still in the file after a save", async () => {
    await activate(box);
    await pagesShow("Datum plane");
    await settled();
    await clickAtEndOf("Datum plane");
    await type(" Yak");
    await driver().waitFor(
      `return [...document.querySelectorAll('#ql-main-content .ql-docx-notice')].some((n) => n.textContent.includes("Text boxes are kept as the file has them"))`,
      "the notice",
    );
    assert.equal(
      await driver().execute(
        `return [...document.querySelectorAll('#ql-main-content .layout-page')].some((p) => p.textContent.includes("Yak"))`,
      ),
      false,
      "nothing was typed into the box",
    );
    assert.equal(
      await driver().execute(
        `return [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === arguments[0])?.dataset.qlDirty`,
        box,
      ),
      "false",
    );
  });

  test("the text boxes of a letter are kept as they were when a word typed beside them is saved", async () => {
    await activate(letter);
    await pagesShow("Enter your text here");
    await settled();
    const before = readFileSync(letter);
    await clickAtEndOf("Enter your text here");
    await typeAndSave(letter, " Yak", "Yak");
    const boxes = (xml: string) => xml.match(/<w:txbxContent>[^]*?<\/w:txbxContent>/g) ?? [];
    const was = await partText(before, "word/document.xml");
    const now = await partText(readFileSync(letter), "word/document.xml");
    assert.match(now, /Enter your text here Yak/);
    assert.ok(boxes(was).length > 0);
    assert.deepEqual(boxes(now), boxes(was));
    const wasZip = await JSZip.loadAsync(before);
    const nowZip = await JSZip.loadAsync(readFileSync(letter));
    for (const name of Object.keys(wasZip.files).filter(
      (n) => n !== "word/document.xml" && !wasZip.files[n].dir,
    ))
      assert.equal(await nowZip.file(name)!.async("string"), await wasZip.file(name)!.async("string"), name);
  });

  test("packages that are no Word document, or would inflate past the caps, are refused while the page answers", async () => {
    const sb = run.sb;
    const cases = [
      {
        file: writeWorkFile(sb, "bomb.docx", await declaredBomb(1024 * 1024 * 1024)),
        message:
          "DOCX error: this document is too large to open: its parts take 1025 MiB unpacked (at most 256 MiB)",
      },
      {
        // The picture inflates to 256 MiB where the package says 1000 bytes.
        file: writeWorkFile(sb, "understated.docx", await declaredBomb(1000, 256 * 1024 * 1024, true)),
        message:
          "DOCX error: this file is not a Word document (its part word/media/image1.png is damaged or larger than its package says)",
      },
      {
        file: writeWorkFile(
          sb,
          "renamed.docx",
          await new JSZip()
            .file("mimetype", "application/vnd.oasis.opendocument.text")
            .file("content.xml", "<office:document-content/>")
            .generateAsync({ type: "nodebuffer" }),
        ),
        message: "DOCX error: this is an OpenDocument file, not a Word document",
      },
      {
        file: writeWorkFile(
          sb,
          "plain.docx",
          await new JSZip().file("notes.txt", "hello").generateAsync({ type: "nodebuffer" }),
        ),
        message: "DOCX error: this package is not a Word document (it has no WordprocessingML main document)",
      },
    ];
    for (const { file, message } of cases) {
      const original = readFileSync(file);
      // The page notes when the tab appears and when the pane says what it found.
      await driver().execute(
        `const path = arguments[0];
         window.__qlRefusal = {};
         const seen = () => {
           const tab = [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === path);
           if (tab && window.__qlRefusal.tab === undefined) window.__qlRefusal.tab = performance.now();
           // What the pane says once the new tab is the one in front.
           if (tab?.getAttribute('aria-current') !== 'page') return;
           // Other tabs' panes stay in the page, hidden: the one on screen is the one that counts.
           const shown = [...document.querySelectorAll('#ql-main-content [role=status]')].find((e) => !e.closest('[aria-hidden="true"]'));
           const status = shown?.textContent ?? "";
           if (status.startsWith("DOCX error:") && window.__qlRefusal.error === undefined) {
             window.__qlRefusal.error = performance.now();
             window.__qlRefusal.text = status;
           }
         };
         window.__qlRefusalWatch?.disconnect();
         window.__qlRefusalWatch = new MutationObserver(seen);
         window.__qlRefusalWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`,
        file,
      );
      launchDirect(run.app.env, [file]);
      const seen = await driver().waitFor<{ tab: number; error: number; text: string }>(
        `return window.__qlRefusal.error !== undefined ? window.__qlRefusal : null`,
        `the refusal of ${file}`,
        30000,
      );
      assert.equal(seen.text, message);
      // How long the refusal took is a figure, not a test (the wait above catches a hang): an
      // inflating package used to take the page down for half a minute and more.
      console.log(
        `# ${file.slice(file.lastIndexOf("/") + 1)} refused ${Math.round(seen.error - seen.tab)} ms after its tab`,
      );
      // The page answers, and nothing was written.
      assert.equal(await driver().execute(`return 1 + 1`), 2);
      await driver().pressKeys(CTRL, "s");
      await delay(500);
      assert.deepEqual(readFileSync(file), original);
    }
  });

  test("a document of 200,000 paragraphs opens as read-only text with a notice", async () => {
    const body = Array.from({ length: 200_000 }, (_, i) => para(`Paragraph ${i + 1}`)).join("");
    const file = writeWorkFile(run.sb, "long.docx", await buildDocx(body));
    launchDirect(run.app.env, [file]);
    await driver().waitFor(
      `return document.querySelector('#ql-main-content .ql-docx-notice')?.textContent.includes("200,000 paragraphs") ?? false`,
      "the long-document notice",
      30000,
    );
    assert.equal(
      await driver().execute(
        `return document.querySelector('#ql-main-content .ql-docx-longtext')?.textContent.includes("Paragraph 200000") ?? false`,
      ),
      true,
    );
    assert.equal(
      await driver().execute(`return document.querySelector('#ql-main-content .layout-page') === null`),
      true,
    );
  });

  test("an 18-page Letter document prints on 18 sheets, each page whole on its own", async () => {
    await activate(manual);
    await pagesShow("Sheet 1 opens here");
    await settled();
    await driver().pressKeys(CTRL, "p");
    const asked = Date.now();
    const end = deadline(60000);
    let last = -1;
    // The file is done when it has stopped growing.
    for (;;) {
      const size = existsSync(printed) ? statSync(printed).size : -1;
      if (size > 0 && size === last) break;
      if (Date.now() > end) {
        // What the page showed, so that a print that never came can be told from a slow one.
        const seen = await driver().execute<string>(
          `return JSON.stringify({
             toasts: [...document.querySelectorAll('[data-ql-toast]')].map((t) => t.textContent),
             partial: [...document.querySelectorAll('#ql-main-content [data-layout-partial]')].length,
             focus: document.activeElement?.className ?? null,
           })`,
        );
        throw new Error(`no printed file: ${seen}`);
      }
      last = size;
      await delay(500);
    }
    // How long the print took is a figure for a loaded machine's log, not a test.
    console.log(`# printed ${SHEETS} sheets ${Date.now() - asked} ms after Ctrl+P`);
    const info = spawnSync("pdfinfo", [printed], { encoding: "utf8" }).stdout;
    assert.match(info, new RegExp(`^Pages:\\s+${SHEETS}$`, "m"));
    // Page N is on sheet N, from its top: nothing of the gap between pages on screen pushes it down.
    for (let sheet = 1; sheet <= SHEETS; sheet++) {
      const text = spawnSync(
        "pdftotext",
        ["-f", String(sheet), "-l", String(sheet), "-layout", printed, "-"],
        {
          encoding: "utf8",
        },
      ).stdout;
      assert.match(text, new RegExp(`^\\s*Sheet ${sheet} opens here`), `sheet ${sheet}`);
      assert.ok(text.includes("After a little while the shift settles."), `the letters of sheet ${sheet}`);
    }
  });
});
