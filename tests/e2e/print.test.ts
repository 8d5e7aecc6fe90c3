// Printing in the real program, to a PDF file in place of the dialog (the automation-only print target):
// Ctrl+P on a text document opens the print-preview window, which prints the document alone and
// closes itself; a PDF goes to the printer as the file itself, or, when the printer takes no PDF, as
// its pages' images, asked of the page one at a time by the host's own print; document markup that
// would run code runs nowhere; the preview window may not read documents; and a print that cannot be
// written is reported.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  activateTab,
  invokeFromPage,
  launchDirect,
  setWindowGeometry,
  sharedProgram,
  spyOnCalls,
  visibleWindow,
  windowGeometry,
  windowId,
  writeWorkFile,
  type WebDriver,
} from "./harness.ts";
import { writePdf } from "./pdfWriter.ts";
import { PAGE_CALLS } from "../../bench/pageCalls.mts";

const PREVIEW_TITLE = "Quillet Print";

function pdfPages(file: string): number {
  const r = spawnSync("pdfinfo", [file], { encoding: "utf8" });
  const m = /^Pages:\s+(\d+)/m.exec(r.stdout);
  return m ? Number(m[1]) : -1;
}

// How many pixels of a printed page are dark, at 72 dpi: a page image that did not load in the
// preview window prints as blank paper (or at most a tiny broken-image mark).
function darkPixels(file: string, page: number): number {
  const r = spawnSync("pdftoppm", ["-gray", "-r", "72", "-f", String(page), "-l", String(page), file], {
    maxBuffer: 1 << 24,
  });
  const pgm = r.stdout as Buffer;
  // P5 header: magic, width, height, maxval, each ended by whitespace; the pixels follow.
  const header = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(pgm.subarray(0, 64).toString("latin1"));
  if (!header) return -1;
  const pixels = pgm.subarray(header[0].length);
  let dark = 0;
  for (const v of pixels) if (v < 128) dark++;
  return dark;
}

function pdfText(file: string): string {
  return spawnSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" }).stdout;
}

async function until(check: () => boolean, what: string, timeoutMs = 30000): Promise<void> {
  const end = deadline(timeoutMs);
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

type PrintCalls = [string, unknown][];
const VIA_PREVIEW: PrintCalls = [["open_print_preview_window", { ok: true, value: true }]];
const FILE_AS_IT_IS: PrintCalls = [["print_pdf_file", { ok: true, value: "printed" }]];

// Ctrl+P in the main window, then the printed file once it is written and no preview window is left.
// The page's own print calls are watched and must be `expected`: the main window never prints in place.
async function printWith(
  driver: WebDriver,
  env: Record<string, string>,
  out: string,
  expected: PrintCalls,
): Promise<string> {
  rmSync(out, { force: true });
  await driver.execute(
    `const calls = (window.__qlPrintCalls = []);
     ${spyOnCalls("(cmd) => (answer) => { calls.push([cmd, JSON.parse(answer)]); }")}`,
  );
  await driver.pressKeys("\uE009", "p");
  const calls = await driver.waitFor<PrintCalls>(
    `const c = (window.__qlPrintCalls || []).filter(([n]) => /print/.test(n));
     return c.length >= ${expected.length} && c;`,
    "the print requests' answers",
  );
  assert.deepEqual(calls, expected);
  await until(() => existsSync(out) && statSync(out).size > 0, "the printed file");
  await until(() => !visibleWindow(env, PREVIEW_TITLE), "the preview window to close itself");
  return out;
}

describe("printing", () => {
  let outDir: string;
  let out: string;
  let text: string;
  let pdf: string;
  let onePagePdf: string;

  // The lines of the text document: enough for three pages.
  const LINES = Array.from({ length: 120 }, (_, i) => `line ${i + 1} of the notes`);
  LINES[0] = "FIRST LINE of the notes";
  LINES[LINES.length - 1] = "LAST LINE of the notes";

  const run = sharedProgram({
    windowManager: true,
    prepare: (sb) => {
      outDir = join(sb.work, "out");
      mkdirSync(outDir);
      out = join(outDir, "printed.pdf");
      sb.env.QUILLET_PRINT_TO_FILE = out;
      text = writeWorkFile(sb, "notes.txt", LINES.join("\n") + "\n");
      pdf = writeWorkFile(
        sb,
        "two-pages.pdf",
        writePdf({ pages: [1, 2].map((n) => ({ lines: [`PDF page ${n}`] })) }),
      );
      onePagePdf = writeWorkFile(sb, "one-page.pdf", writePdf({ pages: [{ lines: ["A single page"] }] }));
      return [text, onePagePdf, pdf];
    },
  });
  before(async () => {
    // Start-up opens them all and brings the last to the front; tabs are switched only after that.
    await run.driver.waitFor(
      `const b = [...document.querySelectorAll('[data-ql-tab-path]')];
       return b.length === 3 && b.some((x) => x.dataset.qlTabPath === ${JSON.stringify(pdf)} &&
         (x.getAttribute('aria-current') === 'page' || x.getAttribute('aria-selected') === 'true'));`,
      "every document open",
    );
  });

  // The output file's folder becomes a plain file, so nobody can write the print, whoever runs the test.
  function blockOutput() {
    rmSync(outDir, { recursive: true, force: true });
    writeFileSync(outDir, "not a folder");
  }

  const activate = (path: string) => activateTab(run.driver, path);
  const printActive = (expected: PrintCalls = VIA_PREVIEW) =>
    printWith(run.driver, run.app.env, out, expected);

  test("a text document prints itself alone, through the preview window", async () => {
    await activate(text);
    await run.driver.waitFor(
      `return document.querySelector('#ql-main-content .cm-line') !== null`,
      "the editor",
    );
    const file = await printActive();
    assert.equal(pdfPages(file), 3);
    const printed = pdfText(file);
    assert.match(printed, /FIRST LINE of the notes/);
    assert.match(printed, /LAST LINE of the notes/);
    // Nothing of the workspace around it: not the tab strip's names, not the sidebar.
    assert.doesNotMatch(printed, /two-pages\.pdf|notes\.txt/);
  });

  test("a PDF goes to the printer as the file itself, also after another PDF tab was in front", async () => {
    for (const file of [pdf, onePagePdf, pdf]) {
      await activate(file);
      const printed = await printActive(FILE_AS_IT_IS);
      assert.ok(readFileSync(printed).equals(readFileSync(file)), `printing ${file} wrote the file as it is`);
    }
  });

  test("Ctrl+P right after a later launch brings a new document to the front prints that document", async () => {
    const fresh = writeWorkFile(run.sb, "fresh.txt", "FRESH document text\n");
    await activate(pdf);
    assert.equal(launchDirect(run.app.env, [fresh]).status, 0);
    // Its tab in front, but no wait for its editor: the print waits for the viewer.
    await run.driver.waitFor(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(fresh)}`,
      "the new document's tab in front",
    );
    const printed = pdfText(await printActive());
    assert.match(printed, /FRESH document text/);
    assert.doesNotMatch(printed, /FIRST LINE of the notes|PDF page/);
  });

  test("a PDF opened with its password prints decrypted, as the pages it shows", async () => {
    const locked = writeWorkFile(
      run.sb,
      "locked.pdf",
      writePdf({
        pages: [1, 2].map((n) => ({ lines: [`Locked page ${n}`, "behind the password"] })),
        userPassword: "open sesame",
      }),
    );
    const r = launchDirect(run.app.env, [locked]);
    assert.equal(r.status, 0, r.stderr);
    await run.driver.waitFor(
      `return !!document.querySelector('[role=dialog][aria-label="Password required"] [aria-label="PDF password"]')`,
      "the password prompt",
    );
    await run.driver.execute(
      `const f = document.querySelector('[aria-label="PDF password"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(f, 'open sesame');
       f.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await run.driver.click("[role=dialog] button:not([disabled]):last-child");
    await run.driver.waitFor(
      `return !!document.querySelector('#ql-main-content [data-ql-pdf] .ql-pdf-page[data-page="1"] canvas')`,
      "the unlocked page",
    );
    // The file is encrypted: it never goes to the printer as it is.
    const printed = await printWith(run.driver, run.app.env, out, [
      ["print_pdf_page", { ok: true, value: null }],
      ["print_pdf_page", { ok: true, value: null }],
      ["print_pdf_pages", { ok: true, value: "printed" }],
    ]);
    const info = spawnSync("pdfinfo", [printed], { encoding: "utf8" });
    assert.equal(info.status, 0, info.stderr);
    assert.match(info.stdout, /^Encrypted:\s+no/m);
    assert.equal(pdfPages(printed), 2);
    for (const n of [1, 2]) assert.ok(darkPixels(printed, n) > 0, `page ${n} printed blank`);
  });

  test("markup that would run code runs in neither window, and the preview window reads no documents", async () => {
    const marker = "ql-print-e2e-marker";
    const payloadScript = `localStorage.setItem('${marker}', '1')`;
    // A print that cannot be written keeps the preview window open with its failure.
    blockOutput();
    // Away from the screen's centre, so that centring on the screen would show.
    await setWindowGeometry(run.app.env, windowId(run.app.env, "Quillet")!, { x: 0, y: 0 });
    const opened = await invokeFromPage(run.driver, "open_print_preview_window", {
      payload: {
        html: `<p>hostile</p><img src="x" onerror="${payloadScript}"><script>${payloadScript}</script>`,
        shadowHtml: `<svg onload="${payloadScript}"></svg><iframe srcdoc="<script>parent.${payloadScript}</script>"></iframe>`,
      },
    });
    assert.deepEqual(opened, { ok: true, value: true });
    await until(() => visibleWindow(run.app.env, PREVIEW_TITLE), "the preview window to show its failure");
    // Over the main window (1100 by 750), a margin smaller on each side and centred on it.
    const box = windowGeometry(run.app.env, windowId(run.app.env, PREVIEW_TITLE)!);
    const mainBox = windowGeometry(run.app.env, windowId(run.app.env, "Quillet")!);
    assert.deepEqual([box.width, box.height], [1004, 638]);
    const centre = (g: typeof box) => [g.x + g.width / 2, g.y + g.height / 2];
    const [dx, dy] = centre(box).map((v, i) => Math.abs(v - centre(mainBox)[i]));
    // The slack is the window manager's title bar, which the main window does not have.
    assert.ok(dx < 40 && dy < 60, `centred on the main window (off by ${dx}, ${dy})`);

    const main = (await run.driver.cmd("GET", "/window")) as string;
    const handles = (await run.driver.cmd("GET", "/window/handles")) as string[];
    const preview = handles.find((h) => h !== main);
    assert.ok(preview, "the preview window is reachable");
    await run.driver.cmd("POST", "/window", { handle: preview });
    try {
      await run.driver.waitFor(
        `return /Print preview failed: /.test(document.body.innerText) && document.body.innerText`,
        "the failure in the preview window",
      );
      const host = await run.driver.execute<{ tags: string[]; handlers: number }>(
        `const h = document.querySelector('body > [data-ql-print-host]');
         const all = [...h.querySelectorAll('*'), ...h.shadowRoot.querySelectorAll('*')];
         return { tags: all.map((e) => e.localName),
                  handlers: all.filter((e) => [...e.attributes].some((a) => /^on|srcdoc/.test(a.name))).length };`,
      );
      assert.deepEqual(host, { tags: ["p", "img", "svg"], handlers: 0 });
      const read = await invokeFromPage(run.driver, "read_document", { path: text });
      assert.equal(read.ok, false);
      assert.deepEqual(read.value, {
        code: "other",
        message: "command read_document is not allowed from window print-preview",
      });
      assert.equal(await run.driver.execute(`return localStorage.getItem(arguments[0])`, marker), null);
      await run.driver.execute(
        // Closed a moment later, once this script has answered.
        `setTimeout(() => window.dispatchEvent(new CustomEvent("quillet-ipc:call", { detail: "1\\nshell:window.close\\n{}" })), 200); return true;`,
      );
    } finally {
      await run.driver.cmd("POST", "/window", { handle: main });
    }
    await until(() => !visibleWindow(run.app.env, PREVIEW_TITLE), "the preview window to close");
    assert.equal(await run.driver.execute(`return localStorage.getItem(arguments[0])`, marker), null);
  });

  test("a print in place that cannot be written is refused, for the page to report", async () => {
    // The output's folder is still a plain file.
    const answer = await invokeFromPage(run.driver, "print_current_webview");
    assert.equal(answer.ok, false);
    assert.equal((answer.value as { code: string }).code, "other");
    rmSync(outDir);
    mkdirSync(outDir);
  });
});

describe("printing a PDF to a printer that takes no PDF", () => {
  let out: string;
  let pdf: string;
  const PAGES = 5;
  const run = sharedProgram({
    windowManager: true,
    prepare: (sb) => {
      const outDir = join(sb.work, "out");
      mkdirSync(outDir);
      out = join(outDir, "printed.pdf");
      sb.env.QUILLET_PRINT_TO_FILE = out;
      sb.env.QUILLET_PRINTER_REFUSES_PDF = "1";
      // Page n carries n lines, so a page printed out of order shows in its ink; a landscape paper
      // shows whether the paper follows the document.
      pdf = writeWorkFile(
        sb,
        "five-pages.pdf",
        writePdf({
          size: [720, 400],
          pages: Array.from({ length: PAGES }, (_, i) => ({
            lines: Array.from({ length: i + 1 }, (_, k) => `PDF page ${i + 1}, line ${k + 1}`),
          })),
        }),
      );
      return [pdf];
    },
  });

  test("a print of pages whose page sends an unusable answer ends with the reason, and the next one runs", async () => {
    // The page's side played by hand: the first ask is answered with bytes that are no PNG, uploaded
    // the way the viewer hands over a page, and then once more.
    const ended = await run.driver.executeAsync<{ answers: unknown[]; end: unknown }>(
      `${PAGE_CALLS}
       const done = arguments[0];
       const answers = [];
       let answered = Promise.resolve();
       const answer = async (ask) => {
         for (let i = 0; i < 2; i++) {
           const image = await upload(new TextEncoder().encode("no PNG at all"));
           answers.push(await call("print_pdf_page", { job: ask.job, request: ask.request, image }));
         }
       };
       const onAsk = (e) => {
         const name = "pdf-print-page\\n";
         if (!e.detail.startsWith(name)) return;
         answered = answer(JSON.parse(e.detail.slice(name.length)));
       };
       window.addEventListener("quillet-ipc:event", onAsk);
       call("print_pdf_pages", { pages: 3, width: 200, height: 100 }).then(async (end) => {
         window.removeEventListener("quillet-ipc:event", onAsk);
         await answered;
         done({ answers, end });
       });`,
    );
    const refused = { ok: false, value: { code: "other", message: "page 1: the page image is not a PNG" } };
    assert.deepEqual(ended.end, refused);
    assert.deepEqual(ended.answers[0], refused);
    // The second answer to that ask is refused whether the print has ended by then or not.
    assert.match(
      JSON.stringify(ended.answers[1]),
      /"ok":false.*(that page is not asked for now|no such print of pages is running)/,
    );
  });

  test("its pages go to the host's print one at a time, as images in order, on the document's paper", async () => {
    await activateTab(run.driver, pdf);
    await run.driver.waitFor(`return document.querySelector('canvas') !== null`, "the PDF viewer");
    const expected: PrintCalls = [
      ["print_pdf_file", { ok: true, value: "pages" }],
      ...Array.from({ length: PAGES }, (): [string, unknown] => [
        "print_pdf_page",
        { ok: true, value: null },
      ]),
      ["print_pdf_pages", { ok: true, value: "printed" }],
    ];
    const printed = await printWith(run.driver, run.app.env, out, expected);
    assert.equal(pdfPages(printed), PAGES);
    const info = spawnSync("pdfinfo", [printed], { encoding: "utf8" }).stdout;
    assert.match(info, /^Page size:\s+720 x 400 pts/m);
    // Images only: no text of the document reached the paper as text.
    assert.equal(pdfText(printed).trim(), "");
    for (let n = 1; n <= PAGES; n++) {
      const ink = darkPixels(printed, n);
      const own = darkPixels(pdf, n);
      assert.ok(
        own > 0 && ink >= own / 2 && ink <= own * 2,
        `page ${n}: ${ink} dark pixels printed, ${own} its own`,
      );
    }
  });
});
