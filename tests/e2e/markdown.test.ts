// Markdown documents in the real program: an edit in the preview, saved, changes only its line on
// disk; a task checkbox flips its item in the file; a diagram is drawn; a 20 MiB paragraph opens as
// plain text and the document around it stays editable; a real README's Contents entries and links
// to files beside it follow as a reader expects.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  invokeFromPage,
  launchDirect,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  type App,
  type Desktop,
  type Sandbox,
  type WebDriver,
  until,
} from "./harness.ts";

const CTRL = "\uE009";

async function typeText(driver: WebDriver, text: string): Promise<void> {
  const actions = [...text].flatMap((k) => [
    { type: "keyDown", value: k },
    { type: "keyUp", value: k },
  ]);
  await driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  await driver.cmd("DELETE", "/actions");
}

async function fileBecomes(path: string, expected: string, what: string): Promise<void> {
  const end = deadline(15000);
  let last = "";
  while (Date.now() < end) {
    last = readFileSync(path, "utf8");
    if (last === expected) return;
    await delay(100);
  }
  assert.equal(last, expected, `timed out waiting for ${what}`);
}

// A real README written as most are: paragraphs over several source lines, front matter first, a table.
const README = join(
  import.meta.dirname,
  "../../frontend/src/viewers/markdown/fixtures/real/systemd-uids-gids.md",
);

const ORIGINAL = [
  "# Notes",
  "",
  "Alpha paragraph with  words.",
  "Second line of *it*.",
  "",
  "* keep   this list",
  "* as written",
  "",
  "- [ ] open task",
  "- [x] done task",
  "",
  "```mermaid",
  "graph TD",
  "  A[Open] --> B[Review]",
  "```",
  "",
  "Last line.",
  "",
].join("\n");

describe("Markdown documents", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;
  let file: string;

  before(async () => {
    desktop = await startDesktop();
    sb = makeSandbox();
    file = join(sb.work, "notes.md");
    writeFileSync(file, ORIGINAL);
    app = await startApp(desktop, sb, [file]);
    await waitForPage(app.driver);
    await app.driver.waitFor(
      `return !!document.querySelector('[aria-label="Markdown Hybrid editor"]')`,
      "the Markdown editor",
    );
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("a diagram is drawn", async () => {
    await app.driver.waitFor(
      `const svg = document.querySelector('.ql-mermaid svg');
       return !!svg && svg.getAttribute('data-ql-mermaid-layout') === 'measured' && svg.querySelectorAll('text, foreignObject').length > 0`,
      "the drawn diagram",
      30000,
    );
  });

  test("a saved edit in the preview changes only its line on disk", async () => {
    // The caret goes right after "words.", as a click there would put it.
    await app.driver.execute(
      `const p = document.querySelector('.ql-pm-markdown-doc > p');
       p.closest('[contenteditable]').focus();
       const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const at = n.data.indexOf('words.');
         if (at < 0) continue;
         const r = document.createRange();
         r.setStart(n, at + 6);
         r.collapse(true);
         getSelection().removeAllRanges();
         getSelection().addRange(r);
         return;
       }
       throw new Error('no such text');`,
    );
    await delay(100);
    await typeText(app.driver, " More");
    await app.driver.pressKeys(CTRL, "s");
    // The paragraph's first line is the one the cursor was on; every other byte stays.
    const expected = ORIGINAL.replace("Alpha paragraph with  words.", "Alpha paragraph with  words. More");
    await fileBecomes(file, expected, "the saved edit");
  });

  test("a task checkbox flips its item in the file", async () => {
    const before = readFileSync(file, "utf8");
    await app.driver.click('input[aria-label="Incomplete task"]');
    await app.driver.waitFor(
      `return document.querySelectorAll('input[aria-label="Completed task"]').length === 2`,
      "the checked box",
    );
    await app.driver.pressKeys(CTRL, "s");
    await fileBecomes(file, before.replace("- [ ] open task", "- [x] open task"), "the flipped task");
  });

  test("a README written over several lines reads as running paragraphs, and an edit undone saves it as it was", async () => {
    const original = readFileSync(README, "utf8");
    const readme = join(sb.work, "UIDS-GIDS.md");
    writeFileSync(readme, original);
    launchDirect(app.env, [readme]);
    const PARA = `[...document.querySelectorAll('#ql-main-content .ql-pm-markdown-doc p')].find((p) => p.textContent.startsWith("Here's a summary"))`;
    await app.driver.waitFor(`return !!${PARA}`, "the README's first paragraph");
    // Its two source lines are one run of text: no line break where the source has one.
    const shown = await app.driver.execute<string>(`return ${PARA}.innerText;`);
    assert.equal(
      shown,
      "Here's a summary of the requirements systemd (and Linux) make on UID/GID assignments and their ranges.",
    );
    await app.driver.execute(
      `const p = ${PARA};
       p.closest('[contenteditable]').focus();
       const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const at = n.data.indexOf('ranges.');
         if (at < 0) continue;
         const r = document.createRange();
         r.setStart(n, at + 7);
         r.collapse(true);
         getSelection().removeAllRanges();
         getSelection().addRange(r);
         return;
       }
       throw new Error('no such text');`,
    );
    await delay(100);
    await typeText(app.driver, " More");
    await app.driver.pressKeys(CTRL, "s");
    await fileBecomes(readme, original.replace("their ranges.", "their ranges. More"), "the saved edit");
    for (let i = 0; i < 5; i++) await app.driver.pressKeys("\uE003");
    await app.driver.pressKeys(CTRL, "s");
    await fileBecomes(readme, original, "the README as it was");
  });

  test("a click into a table of a document that starts with front matter, then typing, opens the source and keeps the file", async () => {
    const original = readFileSync(README, "utf8");
    const readme = join(sb.work, "front-matter-first.md");
    writeFileSync(readme, original);
    launchDirect(app.env, [readme]);
    // This file's own tab, once it is in front: the same README is open in a tab behind it, and a
    // block far from the view may be undrawn, so neither tells the two apart.
    const PANE = `([...document.querySelectorAll('[data-ql-tab-path]')].some((t) => t.dataset.qlTabPath === ${JSON.stringify(readme)} && (t.getAttribute('aria-current') === 'page' || t.getAttribute('aria-selected') === 'true')) ? document.querySelector('#ql-main-content .ql-markdown-pane') : null)`;
    await app.driver.waitFor(
      `return !!${PANE}?.querySelector('[data-ql-protected-block="table"]')`,
      "the README",
    );
    // A protected block is drawn once it comes near the view.
    await app.driver.execute(
      `${PANE}.querySelector('[data-ql-protected-block="table"]').scrollIntoView({ block: 'center' });`,
    );
    await app.driver.waitFor(`return !!${PANE}.querySelector('td code')`, "the drawn table");
    // A real click on the cell (the driver scrolls it into view first).
    await app.driver.execute(`${PANE}.querySelector('td code').setAttribute('data-e2e-cell', '');`);
    await app.driver.click("[data-e2e-cell]");
    // The key opens the table's source; nothing is typed into the preview.
    await typeText(app.driver, "z");
    await app.driver.waitFor(`return !!${PANE}.querySelector('.cm-editor')`, "the source drawer");
    await app.driver.pressKeys(CTRL, "s");
    await delay(500);
    assert.equal(readFileSync(readme, "utf8"), original);
    // The front matter is still the first block of the preview (drawn once it is back in view).
    const field = await app.driver.waitFor<string>(
      `const block = ${PANE}.querySelector('.ql-pm-markdown-doc > [data-ql-protected-block]');
       block.scrollIntoView({ block: 'center' });
       return block.querySelector('.ql-md-frontmatter dd')?.textContent;`,
      "the front matter drawn",
    );
    assert.equal(field, "Users, Groups, UIDs and GIDs on systemd Systems");
  });

  test("links in editable text: a Contents entry goes to its heading, Ctrl+click opens a linked file, a plain click edits", async () => {
    const original = readFileSync(join(dirname(README), "ajv-readme.md"), "utf8");
    const dir = join(sb.work, "ajv");
    mkdirSync(join(dir, "docs"), { recursive: true });
    const readme = join(dir, "README.md");
    writeFileSync(readme, original);
    writeFileSync(join(dir, "docs", "strict-mode.md"), "# Strict mode\n");
    launchDirect(app.env, [readme]);
    const inFront = `[...document.querySelectorAll('[data-ql-tab-path]')].some((t) => t.dataset.qlTabPath === ${JSON.stringify(readme)} && (t.getAttribute('aria-current') === 'page' || t.getAttribute('aria-selected') === 'true'))`;
    const DOC = `(${inFront} ? document.querySelector('#ql-main-content .ql-pm-markdown-doc') : null)`;
    await app.driver.waitFor(
      `return !!${DOC}?.querySelector('a[data-ql-href="#ref"]') && !${DOC}.querySelector('.ql-md-pending')`,
      "ajv's README read whole",
    );
    // A link scrolled into view, once the blocks drawn around it as they come near the view have
    // stopped moving it (a click aimed before that lands on whatever took its place): in the same
    // place over three looks, and the link itself what a click at its middle reaches. The element
    // itself is handed on: an attribute set on it would be taken back by the editor.
    const linkAtRest = (find: string) =>
      app.driver.waitFor<Record<string, string>>(
        `const a = ${find};
         a.scrollIntoView({ block: 'center' });
         const r = a.getBoundingClientRect();
         const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         const tops = (window.__qlLinkTops = [...(window.__qlLinkTops ?? []), Math.round(r.top)].slice(-3));
         const rest = tops.length === 3 && tops.every((t) => t === tops[0]) && !!hit && (hit === a || a.contains(hit));
         if (rest) window.__qlLinkTops = [];
         return rest && a;`,
        "the link at rest",
      );
    // Each Contents entry is a link in an editable list; its heading is far below.
    for (const [href, heading] of [
      ["#ref", "Combining schemas with $ref"], // named by an anchor in the heading's raw HTML
      ["#getting-started", "Getting started"], // the heading's id, without that raw HTML
    ]) {
      const a = await linkAtRest(`${DOC}.querySelector('a[data-ql-href="${href}"]')`);
      // Which link the click reached, for a failure to say.
      await app.driver.execute(
        `window.__qlClicked = [];
         window.__qlOnClick ??= (e) => window.__qlClicked.push(e.target.closest?.('a')?.getAttribute('data-ql-href') ?? e.target.nodeName);
         document.addEventListener('click', window.__qlOnClick, { capture: true });`,
      );
      await app.driver.cmd("POST", `/element/${Object.values(a)[0]}/click`, {});
      // Where the heading is and where the caret went, for a failure to say.
      let last: unknown = null;
      const there = await until(async () => {
        const state = await app.driver.execute<{ there: boolean }>(
          `const h = [...${DOC}.querySelectorAll('h2')].find((e) => e.textContent === ${JSON.stringify(heading)});
           const r = h?.getBoundingClientRect();
           const at = getSelection()?.anchorNode;
           return { there: !!r && r.height > 0 && r.bottom > 0 && r.top < innerHeight / 3,
                    top: r ? Math.round(r.top) : null, view: innerHeight,
                    caret: (at?.nodeType === 1 ? at : at?.parentElement)?.closest('a, li, p, h1, h2, h3')?.textContent.slice(0, 40) ?? null,
                    clicked: window.__qlClicked };`,
        );
        last = state;
        return state.there;
      }, 15000);
      assert.ok(there, `the heading "${heading}" scrolled to (last: ${JSON.stringify(last)})`);
    }
    // A link to a file beside the document: a plain click leaves it to editing, Ctrl+click opens it.
    const link = await linkAtRest(`${DOC}.querySelector('a[data-ql-href="./docs/strict-mode.md"]')`);
    await app.driver.cmd("POST", `/element/${Object.values(link)[0]}/click`, {});
    const opened = join(dir, "docs", "strict-mode.md");
    const isOpen = `return [...document.querySelectorAll('[data-ql-tab-path]')].some((t) => t.dataset.qlTabPath === ${JSON.stringify(opened)})`;
    await invokeFromPage(app.driver, "is_setup_restore_active");
    assert.equal(await app.driver.execute<boolean>(isOpen), false, "a plain click opens nothing");
    // The plain click put the caret into the link; what that redraws settles before the link is
    // clicked again, or the second click can land beside it on a busy machine.
    await app.driver.execute("window.__qlLinkTop = undefined;");
    const again = await linkAtRest(`${DOC}.querySelector('a[data-ql-href="./docs/strict-mode.md"]')`);
    await app.driver.cmd("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "kb",
          actions: [
            { type: "keyDown", value: CTRL },
            { type: "pause" },
            { type: "pause" },
            { type: "keyUp", value: CTRL },
          ],
        },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: again, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            { type: "pause" },
          ],
        },
      ],
    });
    await app.driver.cmd("DELETE", "/actions");
    await app.driver.waitFor(isOpen, "the linked file in a tab");
    assert.equal(readFileSync(readme, "utf8"), original);
  });

  test("a diagram wider than the column can be scrolled to its left edge", async () => {
    const steps = Array.from(
      { length: 24 },
      (_, i) => `  S${i}[Step number ${i}] --> S${i + 1}[Step number ${i + 1}]`,
    );
    const wide = join(sb.work, "wide-diagram.md");
    writeFileSync(wide, ["# Flow", "", "```mermaid", "graph LR", ...steps, "```", ""].join("\n"));
    launchDirect(app.env, [wide]);
    const BOX = `[...document.querySelectorAll('#ql-main-content .ql-mermaid')].find((b) => b.querySelector('svg[data-ql-mermaid-layout="measured"]') && b.textContent.includes('Step number 24'))`;
    await app.driver.waitFor(`return !!${BOX}`, "the wide diagram drawn", 30000);
    const edges = await app.driver.execute<{ box: number; svg: number; width: number; boxWidth: number }>(
      `const box = ${BOX};
       box.scrollLeft = 0;
       const svg = box.querySelector('svg');
       return { box: box.getBoundingClientRect().left, svg: svg.getBoundingClientRect().left,
                width: svg.getBoundingClientRect().width, boxWidth: box.clientWidth };`,
    );
    assert.ok(
      edges.width > edges.boxWidth,
      `the diagram (${edges.width}) is wider than its column (${edges.boxWidth})`,
    );
    assert.ok(edges.svg >= edges.box - 1, `its left edge (${edges.svg}) is within reach (${edges.box})`);
  });

  test("a long document's far blocks are found, scrolled to and edited where they were left undrawn", async () => {
    const blocks = Array.from(
      { length: 3000 },
      (_, i) =>
        `## Part ${i}\n\nParagraph ${i} with words that fill a line or two of the preview, ${"more ".repeat(12)}end.`,
    );
    blocks[2990] += " A zebrafinch lives here.";
    const original = blocks.join("\n\n") + "\n";
    const long = join(sb.work, "long.md");
    writeFileSync(long, original);
    launchDirect(app.env, [long]);
    await app.driver.waitFor(
      `return document.querySelectorAll('#ql-main-content .ql-md-group').length > 10 && !document.querySelector('#ql-main-content .ql-md-pending')`,
      "the long document in groups",
      120000,
    );
    const FAR = `[...document.querySelectorAll('#ql-main-content .ql-pm-markdown-doc h2')].find((e) => e.textContent === 'Part 1500')`;
    // In view and drawn: the element at its own point is itself (or inside it).
    const shown = () =>
      app.driver.execute<boolean>(
        `const el = ${FAR};
         const r = el.getBoundingClientRect();
         const hit = document.elementFromPoint(r.left + 4, r.top + r.height / 2);
         return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && !!hit && el.contains(hit);`,
      );
    await app.driver.pressKeys(CTRL, "f");
    await app.driver.waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the query field",
    );
    await typeText(app.driver, "zebrafinch");
    await app.driver.waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === '1 / 1'`,
      "the far match counted",
      30000,
    );
    await app.driver.waitFor(
      `const p = [...document.querySelectorAll('#ql-main-content .ql-pm-markdown-doc p')].find((e) => e.textContent.includes('zebrafinch'));
       const r = p && p.getBoundingClientRect();
       return !!r && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;`,
      "the far match scrolled into view",
    );
    await app.driver.pressKeys("\uE00C");
    // A heading far from the match, scrolled to as a heading link does, takes the caret and typing.
    await app.driver.execute(`${FAR}.scrollIntoView({ block: "start" });`);
    assert.ok(await until(shown, 10000), "the far heading is drawn where it was scrolled to");
    await app.driver.execute(
      `const h = ${FAR};
       h.closest('[contenteditable]').focus();
       const r = document.createRange();
       r.setStart(h.firstChild, h.firstChild.data.length);
       r.collapse(true);
       getSelection().removeAllRanges();
       getSelection().addRange(r);`,
    );
    await delay(100);
    await typeText(app.driver, "b");
    await app.driver.pressKeys(CTRL, "s");
    await fileBecomes(
      long,
      original.replace("## Part 1500\n", "## Part 1500b\n"),
      "the edit in the far heading",
    );
  });

  test("a 20 MiB paragraph opens as plain text, and an edit beside it saves only that edit", async () => {
    const line = "A log line with words, déjà vu, 日本語 and 🎉 that *runs* on.\n";
    // As long as a text document may be (20 MiB), with the lines around it.
    const run = line.repeat(Math.floor((20 * 1024 * 1024 - 64) / Buffer.byteLength(line)));
    const original = `# Log\n\n${run}\nEnd of the log.\n`;
    const big = join(sb.work, "log.md");
    writeFileSync(big, original);
    launchDirect(app.env, [big]);
    await app.driver.waitFor(
      `return !!document.querySelector('#ql-main-content .ql-md-long') && !document.querySelector('#ql-main-content .ql-md-pending')`,
      "the long block in place",
      120000,
    );
    const shown = await app.driver.execute<{ notice: string; text: number; pieces: number }>(
      `const block = document.querySelector('#ql-main-content .ql-md-long');
       return { notice: getComputedStyle(block, '::before').content, text: block.textContent.length,
                pieces: block.querySelectorAll('.ql-md-source-piece').length };`,
    );
    assert.match(shown.notice, /too long to show formatted/);
    // The text was read off the page's thread: the parse worker ran.
    const workerErrors = await app.driver.execute<string[]>(
      `return JSON.parse(localStorage.getItem('ql.diagnostics') || '[]')
         .filter((e) => e.msg === 'md:parse-worker').map((e) => e.detail);`,
    );
    assert.deepEqual(workerErrors, []);
    assert.ok(shown.pieces > 100, `the run is laid out in pieces (${shown.pieces})`);
    // The heading is a block of its own, editable as ever.
    const heading = await app.driver.execute<string>(
      `return document.querySelector('#ql-main-content .ql-pm-markdown-doc > h1').textContent;`,
    );
    assert.equal(heading, "Log");
    await app.driver.execute(
      `const block = document.querySelector('#ql-main-content .ql-pm-markdown-doc > h1');
       block.closest('[contenteditable]').focus();
       const r = document.createRange();
       r.setStart(block.firstChild, 3);
       r.collapse(true);
       getSelection().removeAllRanges();
       getSelection().addRange(r);`,
    );
    await delay(100);
    await typeText(app.driver, " file");
    await app.driver.pressKeys(CTRL, "s");
    await fileBecomes(big, original.replace("# Log", "# Log file"), "the saved edit beside the long block");
  });
});
