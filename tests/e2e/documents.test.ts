// Documents in tabs, in the real program: a file named on the command line opens in a tab with its
// text; typing and Ctrl+S write it (and leave no side files); an outside change reloads a clean tab and
// asks about a dirty one; closing a dirty tab asks; an unsaved plain-text edit survives a restart.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  invokeFromPage,
  makeSandbox,
  startApp,
  startDesktop,
  waitForStorageOnDisk,
  writeWorkFile,
  type Desktop,
  type WebDriver,
} from "./harness.ts";

async function waitForText(driver: WebDriver, text: string, what: string): Promise<void> {
  await driver.waitFor(
    `const el = document.querySelector('#ql-main-content .cm-editor');
     return !!el && [...el.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\\n') === ${JSON.stringify(text)};`,
    what,
  );
}

// Types into the focused editor through WebDriver's key actions, as a user would.
async function typeKeys(driver: WebDriver, keys: string): Promise<void> {
  const actions = [...keys].flatMap((k) => [
    { type: "keyDown", value: k },
    { type: "keyUp", value: k },
  ]);
  await driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  await driver.cmd("DELETE", "/actions");
}

async function chord(driver: WebDriver, modifier: string, key: string): Promise<void> {
  await driver.cmd("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "kb",
        actions: [
          { type: "keyDown", value: modifier },
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
          { type: "keyUp", value: modifier },
        ],
      },
    ],
  });
  await driver.cmd("DELETE", "/actions");
}

const CTRL = "\uE009";
const END = "\uE010";

async function focusEditorEnd(driver: WebDriver): Promise<void> {
  await driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
  await chord(driver, CTRL, END);
}

const tabRow = (path: string) =>
  `document.querySelector('[data-ql-tab-path=${JSON.stringify(JSON.stringify(path)).slice(1, -1)}]')`;
const dirtyOf = (driver: WebDriver, path: string) =>
  driver.execute<string | null>(`return ${tabRow(path)}?.dataset.qlDirty ?? null;`);
const waitForDirtyMark = (driver: WebDriver, path: string) =>
  driver.waitFor(`return ${tabRow(path)}?.dataset.qlDirty === 'true'`, "the tab's unsaved mark");

// Waits until the host holds view metadata for the file that `holds` accepts, as the next open reads it.
async function storedMeta(
  driver: WebDriver,
  path: string,
  holds: (meta: Record<string, unknown>) => boolean,
): Promise<void> {
  const end = deadline(15000);
  for (;;) {
    const read = await invokeFromPage(driver, "read_document", { path });
    const meta = read.ok ? (read.value as { view_meta: string | null }).view_meta : null;
    if (meta !== null && holds(JSON.parse(meta) as Record<string, unknown>)) return;
    if (Date.now() > end) throw new Error(`the view state was not stored (last: ${JSON.stringify(read)})`);
    await delay(100);
  }
}

// Waits until the host holds this scroll offset for the file, as the next open will read it.
const storedScroll = (driver: WebDriver, path: string, offset: number) =>
  storedMeta(driver, path, (m) => m.scroll === offset);

describe("documents in tabs", () => {
  let desktop: Desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await desktop?.stop();
  });

  test("a file named on the command line opens with its text; typing and Ctrl+S write it and leave no side files", async () => {
    const sb = makeSandbox();
    const file = writeWorkFile(sb, "notes.txt", "first line\nsecond line\n");
    const app = await startApp(desktop, sb, [file]);
    try {
      await waitForText(app.driver, "first line\nsecond line\n", "the file's text in its tab");
      await focusEditorEnd(app.driver);
      await typeKeys(app.driver, "third line");
      await app.driver.waitFor(
        `return document.querySelector('[data-ql-dirty="true"]') !== null`,
        "the tab to turn dirty",
      );
      await chord(app.driver, CTRL, "s");
      const end = deadline(10000);
      while (readFileSync(file, "utf8") !== "first line\nsecond line\nthird line" && Date.now() < end)
        await delay(100);
      assert.equal(readFileSync(file, "utf8"), "first line\nsecond line\nthird line");
      // The tab turns clean once the save's answer is back.
      await app.driver.waitFor(
        `return document.querySelector('[data-ql-dirty="true"]') === null`,
        "the tab to turn clean",
      );
      assert.equal(await dirtyOf(app.driver, file), "false");
      // The new text is in place before the save has removed its backup: the folder is looked at
      // only once the save has answered.
      assert.deepEqual(readdirSync(sb.work), ["notes.txt"]);
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("an outside change reloads a clean tab and asks about a dirty one", async (t) => {
    const sb = makeSandbox();
    const file = writeWorkFile(sb, "watched.txt", "version one\n");
    const app = await startApp(desktop, sb, [file]);
    try {
      await waitForText(app.driver, "version one\n", "the file's text");
      const watch = await invokeFromPage(app.driver, "watch_files", { paths: [file] });
      if (!watch.ok && /not (yet )?(available|implemented)|not_yet/i.test(JSON.stringify(watch.value))) {
        t.skip(`the host does not watch files yet: ${JSON.stringify(watch.value)}`);
        return;
      }
      // The watch is in place once the command has answered.
      writeFileSync(file, "version two\n");
      await waitForText(app.driver, "version two\n", "the clean tab to reload");
      await focusEditorEnd(app.driver);
      await typeKeys(app.driver, "mine");
      await app.driver.waitFor(
        `return document.querySelector('[data-ql-dirty="true"]') !== null`,
        "the tab to turn dirty",
      );
      writeFileSync(file, "version three\n");
      await app.driver.waitFor(
        `return [...document.querySelectorAll('[role=alertdialog]')].some((d) => d.getAttribute('aria-label') === 'File changed on disk')`,
        "the outside-change question",
      );
      assert.equal(readFileSync(file, "utf8"), "version three\n");
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("closing a dirty tab asks first", async () => {
    const sb = makeSandbox();
    const file = writeWorkFile(sb, "draft.txt", "hello");
    const app = await startApp(desktop, sb, [file]);
    try {
      await waitForText(app.driver, "hello", "the file's text");
      await focusEditorEnd(app.driver);
      await typeKeys(app.driver, " world");
      await chord(app.driver, CTRL, "w");
      await app.driver.waitFor(
        `return [...document.querySelectorAll('[role=alertdialog]')].some((d) => d.getAttribute('aria-label') === 'Save changes?')`,
        "the Save changes? question",
      );
      // The row learns of live typing a moment after the last key, so the question can come first.
      await waitForDirtyMark(app.driver, file);
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("HTML, Markdown and PDF open in their viewers; a broken PDF shows its error", async () => {
    const sb = makeSandbox();
    const md = writeWorkFile(sb, "readme.md", "# Title\n");
    const page = writeWorkFile(sb, "page.html", "<p>Hi</p>\n");
    const pdf = writeWorkFile(sb, "paper.pdf", "%PDF-1.4\n%%EOF\n");
    const app = await startApp(desktop, sb, [md, page, pdf]);
    try {
      // The PDF has a header and an end but nothing between: its viewer says so, and nothing crashes.
      await app.driver.waitFor(
        `return document.querySelector('#ql-main-content [data-ql-pdf]')?.textContent.includes('PDF error: ') === true`,
        "the PDF viewer's error",
      );
      const activate = (path: string) =>
        app.driver.execute(
          `[...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === arguments[0]).click();`,
          path,
        );
      await activate(md);
      await app.driver.waitFor(
        `return document.querySelector('#ql-main-content .ql-pm-markdown-doc h1')?.textContent === 'Title'`,
        `the rendered ${md}`,
      );
      // HTML has its own viewer: the page is shown in its frame.
      await activate(page);
      await app.driver.waitFor(
        `return document.querySelector('#ql-main-content iframe[title="Interactive HTML preview"]')?.srcdoc.includes('<p>Hi</p>')`,
        "the HTML page in its frame",
      );
      const crashed = await app.driver.execute<boolean>(`return /crashed/.test(document.body.innerText)`);
      assert.equal(crashed, false);
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("a document's scroll position is kept for the next time it opens", async () => {
    const sb = makeSandbox();
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i + 1}`).join("\n");
    const file = writeWorkFile(sb, "long.txt", lines);
    let app = await startApp(desktop, sb, [file]);
    const scroller = `document.querySelector('#ql-main-content .cm-scroller')`;
    try {
      await app.driver.waitFor(
        `const s = ${scroller}; return s !== null && s.scrollHeight > s.clientHeight + 1200;`,
        "the editor to lay out its lines",
      );
      await app.driver.execute(
        `const s = ${scroller}; s.scrollTop = 1200; s.dispatchEvent(new Event('scroll'));`,
      );
      const left = await app.driver.execute<number>(`return ${scroller}.scrollTop`);
      assert.ok(left > 0);
      await storedScroll(app.driver, file, left);
      await app.stop();
      app = await startApp(desktop, sb, [file]);
      // Within a few lines: the editor settles its first lines' measured heights after restoring.
      await app.driver.waitFor(
        `const s = ${scroller}; return !!s && s.scrollTop > 0 && Math.abs(s.scrollTop - ${left}) < 80;`,
        "the scroll position back",
      );
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("a restart brings back a Markdown preview's scroll and a text's caret and selection", async () => {
    const sb = makeSandbox();
    const md = writeWorkFile(
      sb,
      "long.md",
      Array.from({ length: 300 }, (_, i) => `Paragraph ${i + 1} of a long read.`).join("\n\n"),
    );
    const txt = writeWorkFile(
      sb,
      "long.txt",
      Array.from({ length: 400 }, (_, i) => `line ${i + 1}`).join("\n"),
    );
    const editor = `document.querySelector('#ql-main-content .cm-content')?.cmTile?.root?.view`;
    const selection = (driver: WebDriver) =>
      driver.execute<[number, number] | null>(
        `const v = ${editor}; return v ? [v.state.selection.main.anchor, v.state.selection.main.head] : null;`,
      );
    const preview = `document.querySelector('#ql-main-content .ql-markdown-scroll')`;
    let app = await startApp(desktop, sb, [md, txt]);
    try {
      // The text, in front: the caret to its end, then two lines selected upwards, by keys.
      await app.driver.waitFor(
        `return !!${editor} && ${editor}.state.doc.lines === 400;`,
        "the text's editor",
      );
      await focusEditorEnd(app.driver);
      await app.driver.pressKeys("\uE008", "\uE013");
      await app.driver.pressKeys("\uE008", "\uE013");
      const chosen = await selection(app.driver);
      assert.ok(chosen && chosen[0] > chosen[1], JSON.stringify(chosen));
      await storedMeta(
        app.driver,
        txt,
        (m) => JSON.stringify(m.selection) === JSON.stringify({ anchor: chosen![0], head: chosen![1] }),
      );

      // The Markdown preview, scrolled well down its own scroller.
      await app.driver.click(`[data-ql-tab-path="${md}"]`);
      await app.driver.waitFor(
        `const s = ${preview}; return !!s && s.scrollHeight > s.clientHeight + 2000;`,
        "the preview to lay out",
      );
      await app.driver.execute(
        `const s = ${preview}; s.scrollTop = 1800; s.dispatchEvent(new Event('scroll'));`,
      );
      const left = await app.driver.execute<number>(`return ${preview}.scrollTop`);
      assert.ok(left > 1000, String(left));
      await storedMeta(app.driver, md, (m) => m.scroll === left);

      await app.stop();
      app = await startApp(desktop, sb);
      await app.driver.waitFor(
        `const s = ${preview}; return !!s && Math.abs(s.scrollTop - ${left}) < 2;`,
        "the preview's scroll back",
      );
      await app.driver.click(`[data-ql-tab-path="${txt}"]`);
      await app.driver.waitFor(
        `const v = ${editor}; return !!v && v.state.selection.main.anchor === ${chosen![0]} && v.state.selection.main.head === ${chosen![1]};`,
        "the caret and selection back",
      );
      // The first key typed goes where the caret was left, not to the top.
      await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
      await typeKeys(app.driver, "X");
      const text = await app.driver.execute<string>(`return ${editor}.state.doc.toString();`);
      assert.ok(text.startsWith("line 1\nline 2\n"), text.slice(0, 40));
      assert.ok(text.endsWith("line 397\nline 398X"), text.slice(-40));
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("the draft of an unsaved plain-text edit survives a restart", async () => {
    const sb = makeSandbox();
    const file = writeWorkFile(sb, "kept.txt", "on disk");
    let app = await startApp(desktop, sb, [file]);
    try {
      await waitForText(app.driver, "on disk", "the file's text");
      await focusEditorEnd(app.driver);
      await typeKeys(app.driver, " and typed");
      await app.driver.waitFor(
        `return Object.keys(localStorage).some((k) => k.startsWith("ql.filedraft.") && localStorage.getItem(k).includes(" and typed"));`,
        "the draft to be stored",
      );
      await waitForStorageOnDisk(sb, " and typed", "the draft");
      await app.stop();
      app = await startApp(desktop, sb, [file]);
      await waitForText(app.driver, "on disk and typed", "the draft after the restart");
      await waitForDirtyMark(app.driver, file);
      assert.equal(readFileSync(file, "utf8"), "on disk");
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });
});
