// The PDF viewer in the real program, with PDFs this test writes itself: page 1 paints (a JPEG 2000
// image through the WebAssembly decoder too) with selectable text; web links leave through the
// desktop while file links do nothing; a password is asked for; a long file is read by descriptor, a
// range at a time, and shows its outline and thumbnails; the page and zoom come back
// after a restart; a read the host refuses shows why.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  statSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  invokeFromPage,
  launchDirect,
  makeSandbox,
  spyOnCalls,
  startApp,
  startDesktop,
  waitForPage,
  webProcessOf,
  writeWorkFile,
  type App,
  type Desktop,
  type Sandbox,
  until,
  type WebDriver,
} from "./harness.ts";
import { numberedPages, writePdf } from "./pdfWriter.ts";

const ACTIVE = "#ql-main-content [data-ql-pdf]";

/** A JPEG 2000 file of a w × h square of one colour, made by Debian's OpenJPEG tools. */
function jpeg2000(dir: string, w: number, h: number, rgb: [number, number, number]): Buffer {
  const ppm = join(dir, "square.ppm");
  const jp2 = join(dir, "square.jp2");
  writeFileSync(
    ppm,
    Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), Buffer.alloc(w * h * 3, Buffer.from(rgb))]),
  );
  const r = spawnSync("opj_compress", ["-i", ppm, "-o", jp2], {
    encoding: "utf8",
  });
  assert.equal(r.status, 0, `opj_compress failed: ${r.stderr}`);
  return readFileSync(jp2);
}

/**
 * A desktop entry that takes web addresses for this sandbox only, writing each one it is given to a
 * file, so a test can see what the program handed to the desktop.
 */
function fakeBrowser(sb: Sandbox): string {
  const marker = join(sb.root, "opened.txt");
  const script = join(sb.root, "fake-browser");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${marker}'\n`);
  chmodSync(script, 0o755);
  const apps = join(sb.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(sb.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n",
  );
  return marker;
}

type PdfView = {
  page: string;
  zoom: string;
  count: string;
  error: string | null;
  prompt: string | null;
};

function pdfView(driver: WebDriver): Promise<PdfView | null> {
  return driver.execute<PdfView | null>(
    `const v = document.querySelector(${JSON.stringify(ACTIVE)});
     if (!v) return null;
     const dialog = document.querySelector('[role=dialog][aria-label="Password required"]');
     return {
       page: v.querySelector('[aria-label="Page number"]').value,
       zoom: v.querySelector('[aria-label="Zoom percentage"]').value,
       count: v.querySelector('.ql-pdf-count').textContent.replace('/', '').trim(),
       error: v.querySelector('.ql-pdf-error')?.textContent ?? null,
       prompt: dialog ? dialog.textContent : null,
     };`,
  );
}

/** How many pixels of a drawn page differ from white, and its text layer's text. */
function pagePaint(
  driver: WebDriver,
  page: number,
): Promise<{ ink: number; red: number; text: string } | null> {
  return driver.execute(
    `const slot = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-page[data-page="${page}"]');
     const c = slot && slot.querySelector('canvas');
     if (!c || !c.width) return null;
     const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
     let ink = 0, red = 0;
     for (let i = 0; i < d.length; i += 16) {
       if (d[i] < 200 || d[i + 1] < 200 || d[i + 2] < 200) ink++;
       if (d[i] > 180 && d[i + 1] < 80 && d[i + 2] < 80) red++;
     }
     return { ink, red, text: slot.querySelector('.textLayer')?.textContent ?? "" };`,
  );
}

/** Waits until a page's canvas has ink on it and its text layer is built. */
async function waitForPaint(driver: WebDriver, page: number, what: string): Promise<void> {
  await driver.waitFor(
    `const slot = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-page[data-page="${page}"]');
     const c = slot && slot.querySelector('canvas');
     if (!c || !c.width || !slot.querySelector('.textLayer span')) return false;
     const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
     for (let i = 0; i < d.length; i += 16) if (d[i] < 200) return true;
     return false;`,
    what,
    30000,
  );
}

/** Replaces a toolbar field's text as a user would, then presses Enter. */
async function typeInto(driver: WebDriver, label: string, text: string): Promise<void> {
  const found = (await driver.cmd("POST", "/element", {
    using: "css selector",
    value: `${ACTIVE} [aria-label="${label}"]`,
  })) as Record<string, string>;
  const id = Object.values(found)[0];
  await driver.cmd("POST", `/element/${id}/click`, {});
  // Ctrl+A and the keys, as a user replaces the text. WebDriver's own clear empties the field behind
  // the page's back: a render of the toolbar before the next key (the page number following the view)
  // puts the old text back, and its typing then goes after it ("300" and "1" make "3001").
  await driver.pressKeys(CTRL, "a");
  for (const key of [...text, "\uE007"]) await driver.pressKeys(key);
}

async function waitForView(driver: WebDriver, want: Partial<PdfView>, what: string): Promise<PdfView> {
  const end = deadline(20000);
  let last: PdfView | null = null;
  for (;;) {
    last = await pdfView(driver);
    if (last && Object.entries(want).every(([k, v]) => (last as Record<string, unknown>)[k] === v))
      return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
    await delay(100);
  }
}

const CTRL = "\uE009";

/** Presses each key in turn; a key given with others in one array is held while they are pressed. */
async function keys(driver: WebDriver, ...chord: string[]): Promise<void> {
  const actions =
    chord[0] === CTRL
      ? [
          ...chord.map((value) => ({ type: "keyDown", value })),
          ...[...chord].reverse().map((value) => ({ type: "keyUp", value })),
        ]
      : chord.flatMap((value) => [
          { type: "keyDown", value },
          { type: "keyUp", value },
        ]);
  await driver.cmd("POST", "/actions", {
    actions: [{ type: "key", id: "kb", actions }],
  });
  await driver.cmd("DELETE", "/actions");
}

function counterIs(driver: WebDriver, text: string): Promise<unknown> {
  return driver.waitFor(
    `return document.querySelector('.ql-find-count')?.textContent === ${JSON.stringify(text)}`,
    `the find counter to show ${text}`,
    30000,
  );
}

/** Counts, from here on, the page's fetches of the stream scheme. */
async function countStreamFetches(driver: WebDriver): Promise<void> {
  await driver.execute(
    `window.__streamFetches = 0;
     const real = window.fetch;
     window.fetch = async (...args) => {
       if (String(args[0]).startsWith('quillet-stream:')) window.__streamFetches++;
       return real(...args);
     };`,
  );
}

/** Bytes the process has read through read(2)-type calls, its descriptor reads among them. */
function bytesRead(pid: number): number {
  return Number(/^rchar: (\d+)$/m.exec(readFileSync(`/proc/${pid}/io`, "utf8"))![1]);
}

/** Whether the process holds a descriptor of `path`. */
function holds(pid: number, path: string): boolean {
  return readdirSync(`/proc/${pid}/fd`).some((fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`) === path;
    } catch {
      return false;
    }
  });
}

/** Opens a file in the running program as a later launch would. */
function openInRunning(app: App, path: string): void {
  const r = launchDirect(app.env, [path]);
  assert.equal(r.status, 0, r.stderr);
}

/** The resident memory of a process, in bytes. */
function residentBytes(pid: number): number {
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))![1]) * 1024;
}

/** The names of a process's threads (a web worker runs on a thread of its own). */
function threadNames(pid: number): string[] {
  return readdirSync(`/proc/${pid}/task`).flatMap((t) => {
    try {
      return [readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim()];
    } catch {
      return [];
    }
  });
}

/** The resident memory of a process once it has stopped moving by more than a megabyte. */
async function settledResidentBytes(pid: number): Promise<number> {
  let last = residentBytes(pid);
  const end = deadline(20000);
  for (;;) {
    await delay(500);
    const now = residentBytes(pid);
    if (Math.abs(now - last) < 1 << 20 || Date.now() > end) return now;
    last = now;
  }
}

/** Which page lies under the middle of the pages' view, and how far from it its slot's top is. */
function pageAtMiddle(driver: WebDriver): Promise<{ page: number; offset: number } | null> {
  return driver.execute(
    `const box = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages');
     if (!box) return null;
     const b = box.getBoundingClientRect();
     const middle = b.top + b.height / 2;
     for (const slot of box.querySelectorAll('.ql-pdf-page')) {
       const r = slot.getBoundingClientRect();
       if (r.top <= middle && r.bottom >= middle)
         return { page: Number(slot.dataset.page), offset: (middle - r.top) / r.height };
     }
     return null;`,
  );
}

describe("PDF viewer", () => {
  let desktop: Desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await desktop?.stop();
  });

  describe("a short PDF", () => {
    let sb: Sandbox;
    let app: App;
    let marker = "";
    before(async () => {
      sb = makeSandbox();
      marker = fakeBrowser(sb);
      const jpx = jpeg2000(sb.root, 64, 64, [220, 20, 20]);
      const file = writeWorkFile(
        sb,
        "short.pdf",
        writePdf({
          pages: [
            {
              lines: ["Selectable words on page one", "", "web link", "", "file link", "", "to page two"],
              links: [
                {
                  rect: [60, 690, 300, 712],
                  uri: "https://example.com/from-pdf",
                },
                { rect: [60, 642, 300, 664], uri: "file:///etc/passwd" },
                { rect: [60, 594, 300, 616], page: 2 },
              ],
              image: { jpx, width: 64, height: 64, rect: [350, 500, 160, 160] },
            },
            { lines: ["The second page"] },
          ],
        }),
      );
      app = await startApp(desktop, sb, [file]);
      await waitForPage(app.driver);
    });
    after(async () => {
      await app?.stop();
      cleanup(sb);
    });

    test("page 1 paints, with its JPEG 2000 image, and its text can be selected", async () => {
      await waitForPaint(app.driver, 1, "page 1 to paint");
      const paint = await pagePaint(app.driver, 1);
      assert.ok(paint && paint.ink > 100, `page 1 looks blank: ${JSON.stringify(paint)}`);
      assert.ok(paint.red > 100, `the JPEG 2000 square is missing: ${JSON.stringify(paint)}`);
      const selected = await app.driver.execute<string>(
        `const span = [...document.querySelectorAll(${JSON.stringify(ACTIVE)} + ' .textLayer span')]
           .find((s) => s.textContent.includes('Selectable'));
         const range = document.createRange();
         range.selectNodeContents(span);
         const sel = getSelection();
         sel.removeAllRanges();
         sel.addRange(range);
         return sel.toString();`,
      );
      assert.equal(selected, "Selectable words on page one");
      assert.deepEqual(await waitForView(app.driver, { count: "2" }, "the page count"), {
        page: "1",
        zoom: (await pdfView(app.driver))!.zoom,
        count: "2",
        error: null,
        prompt: null,
      });
    });

    test("a web link goes to the desktop, a file link does nothing, an internal link moves", async () => {
      const links = await app.driver.execute<string[]>(
        `return [...document.querySelectorAll(${JSON.stringify(ACTIVE)} + ' .annotationLayer a')].map((a) => a.title || a.getAttribute('href'));`,
      );
      assert.ok(!links.some((l) => l.startsWith("file:")), `a file link became clickable: ${links}`);
      const before = await app.driver.execute<string>("return location.href;");
      // Click where the file link lies, then on the web link.
      await app.driver.execute(
        `const slot = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-page[data-page="1"]');
         const r = slot.getBoundingClientRect();
         const scale = r.width / 595;
         const x = r.left + 100 * scale, y = r.top + (842 - 653) * scale;
         document.elementFromPoint(x, y)?.click();`,
      );
      await app.driver.click(`${ACTIVE} .annotationLayer a[title="https://example.com/from-pdf"]`);
      const end = deadline(10000);
      while (!existsSync(marker) && Date.now() < end) await delay(100);
      assert.equal(readFileSync(marker, "utf8"), "https://example.com/from-pdf\n");
      assert.equal(await app.driver.execute<string>("return location.href;"), before);

      await app.driver.execute(
        `[...document.querySelectorAll(${JSON.stringify(ACTIVE)} + ' .annotationLayer a')].find((a) => a.dataset.elementId && !a.title)?.click();`,
      );
      await waitForView(app.driver, { page: "2" }, "the internal link to reach page 2");
    });

    test("a password is asked for: a wrong one asks again, the right one opens, cancelling shows the error", async () => {
      const locked = writePdf({
        pages: [{ lines: ["Behind the password"] }],
        userPassword: "open sesame",
      });
      openInRunning(app, writeWorkFile(sb, "locked.pdf", locked));
      let view = await app.driver.waitFor<PdfView>(
        `const d = document.querySelector('[role=dialog][aria-label="Password required"]'); return d && d.textContent;`,
        "the password prompt",
      );
      assert.match(String(view), /This PDF is password-protected\./);
      await app.driver.execute(`document.querySelector('[aria-label="PDF password"]').focus();`);
      await app.driver.cmd("POST", "/actions", {
        actions: [
          {
            type: "key",
            id: "kb",
            actions: [..."wrong", "\uE007"].flatMap((k) => [
              { type: "keyDown", value: k },
              { type: "keyUp", value: k },
            ]),
          },
        ],
      });
      await app.driver.waitFor(
        `const d = document.querySelector('[role=dialog][aria-label="Password required"]'); return d && d.textContent.includes('Incorrect password. Try again.');`,
        "the second ask",
      );
      await app.driver.execute(
        `const f = document.querySelector('[aria-label="PDF password"]');
         const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
         set.call(f, 'open sesame');
         f.dispatchEvent(new Event('input', { bubbles: true }));`,
      );
      await app.driver.click("[role=dialog] button:not([disabled]):last-child");
      await waitForPaint(app.driver, 1, "the unlocked page");
      assert.match((await pagePaint(app.driver, 1))!.text, /Behind the password/);

      openInRunning(app, writeWorkFile(sb, "locked-again.pdf", locked));
      await app.driver.waitFor(
        `return !!document.querySelector('[role=dialog][aria-label="Password required"]');`,
        "the prompt",
      );
      await app.driver.click("[role=dialog] button");
      view = await waitForView(
        app.driver,
        { error: "PDF error: Password required to open this PDF." },
        "the error",
      );
      assert.equal(view.prompt, null);
    });
  });

  describe("a long PDF", () => {
    let sb: Sandbox;
    let app: App;
    let file = "";
    const filler = Array.from(
      { length: 28 },
      (_, i) => `Line ${i + 1} of filler text that makes each page weigh more.`,
    );
    before(async () => {
      sb = makeSandbox();
      const pages = numberedPages(300, { 250: ["zanzibar"] }).map((p) => ({
        lines: [...p.lines, ...filler],
      }));
      file = writeWorkFile(
        sb,
        "long.pdf",
        writePdf({
          pages,
          outline: [
            { title: "Opening", page: 1 },
            { title: "Middle", page: 150 },
            { title: "Ending", page: 300 },
          ],
        }),
      );
      app = await startApp(desktop, sb);
      await waitForPage(app.driver);
    });
    after(async () => {
      await app?.stop();
      cleanup(sb);
    });

    test("its first page paints after reading a small part of the file, by descriptor", async () => {
      await countStreamFetches(app.driver);
      const web = webProcessOf(app.pid);
      const before = bytesRead(web);
      openInRunning(app, file);
      await waitForPaint(app.driver, 1, "page 1 of the long file");
      const read = bytesRead(web) - before;
      const size = statSync(file).size;
      // The web process reads the file's ranges itself; the stream scheme is not asked for them.
      assert.equal(await app.driver.execute<number>("return window.__streamFetches;"), 0);
      assert.ok(read < size / 2, `read ${read} of ${size} bytes before page 1`);
      await waitForView(app.driver, { count: "300" }, "the page count");
      // Later pages are read when they are wanted.
      await typeInto(app.driver, "Page number", "300");
      await waitForPaint(app.driver, 300, "the last page");
      assert.ok(bytesRead(web) - before > read, "the last page was drawn without a read");
    });

    test("shows its outline and thumbnails", async () => {
      await app.driver.click(`${ACTIVE} [aria-label="Outline (bookmarks)"]`);
      await app.driver.waitFor(
        `return !!document.querySelector(${JSON.stringify(ACTIVE)} + ' nav[aria-label=Outline] button[title=Middle]');`,
        "the outline",
      );
      await app.driver.click(`${ACTIVE} nav[aria-label=Outline] button[title=Middle]`);
      await waitForView(app.driver, { page: "150" }, "the outline entry's page");
      await app.driver.click(`${ACTIVE} [aria-label="Page thumbnails"]`);
      await app.driver.waitFor(
        `const b = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-thumbs button[aria-current=page]');
         return b && b.title === 'Page 150' && !!b.querySelector('canvas');`,
        "the current page's thumbnail",
      );
      const rows = await app.driver.execute<number>(
        `return document.querySelectorAll(${JSON.stringify(ACTIVE)} + ' .ql-pdf-thumbs button').length;`,
      );
      assert.ok(rows < 30, `the thumbnail list is not virtualised: ${rows} rows`);
    });

    test("a search counts every page and lands on the one page holding the word", async () => {
      await app.driver.execute(
        `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
      );
      await keys(app.driver, CTRL, "f");
      await app.driver.waitFor(
        `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
        "the find bar",
      );
      await keys(app.driver, ..."fox");
      await counterIs(app.driver, "1 / 300");
      await app.driver.execute(`document.querySelector('[aria-label="Find text"]').select()`);
      await keys(app.driver, ..."zanzibar");
      await counterIs(app.driver, "1 / 1");
      await waitForView(app.driver, { page: "250" }, "the search to land on page 250");
      await app.driver.waitFor(
        `const box = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').getBoundingClientRect();
         const mark = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-page[data-page="250"] .ql-pdf-match');
         if (!mark || mark.textContent !== 'zanzibar') return false;
         const r = mark.getBoundingClientRect();
         return r.top >= box.top && r.bottom <= box.bottom;`,
        "the match marked in view",
      );
      await app.driver.click('[aria-label="Close find"]');
    });

    test("reopens at the page and zoom it was left at, after a restart", async () => {
      // The view is written a moment after the last change: note what the page asks the host to keep.
      await app.driver.execute(
        `window.__viewSaves = [];
         ${spyOnCalls(`(cmd, args) => {
           if (cmd !== "save_view_state") return;
           let meta = JSON.parse(args).viewMeta;
           if (typeof meta === "string") meta = JSON.parse(meta);
           const save = { meta, answered: false };
           window.__viewSaves.push(save);
           return () => { save.answered = true; };
         }`)}`,
      );
      await typeInto(app.driver, "Page number", "7");
      await typeInto(app.driver, "Zoom percentage", "150");
      await waitForView(app.driver, { page: "7", zoom: "150" }, "page 7 at 150 %");
      await app.driver.waitFor(
        `const last = window.__viewSaves.at(-1);
         return !!last && last.answered && last.meta?.page === 7 && Math.abs(last.meta.scale - 1.5) < 1e-9;`,
        "the view to be stored",
      );
      await app.stop();
      app = await startApp(desktop, sb, [file]);
      await waitForPage(app.driver);
      await waitForView(app.driver, { page: "7", zoom: "150", count: "300" }, "the restored view");
      const top = await app.driver.execute<number>(
        `const box = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages');
         const slot = box.querySelector('.ql-pdf-page[data-page="7"]');
         return slot.getBoundingClientRect().top - box.getBoundingClientRect().top;`,
      );
      assert.ok(Math.abs(top) < 40, `page 7 is not at the top of the view (${top} px)`);
    });

    test("a read the host refuses shows why", async () => {
      await waitForPaint(app.driver, 7, "page 7");
      // A newer token for the same file makes the viewer's token unknown to the host.
      const r = await invokeFromPage(app.driver, "read_document", {
        path: file,
      });
      assert.ok(r.ok, JSON.stringify(r.value));
      // The web process keeps a granted descriptor for a moment after the host's last answer and reads
      // from it without asking. Only once it has let go of the one it holds now (which the host can no
      // longer renew) does the next read ask the host. Waited for before the token was replaced, a
      // read the viewer still made in between took a fresh descriptor, and the page below was read
      // through it without a refusal.
      const web = webProcessOf(app.pid);
      const end = deadline(20000);
      while (holds(web, file)) {
        if (Date.now() > end) throw new Error("the web process keeps the file open");
        await delay(100);
      }
      // The middle of the file has not been read yet.
      await typeInto(app.driver, "Page number", "150");
      const view = await app.driver.waitFor<string>(
        `return document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-error')?.textContent;`,
        "the read error",
      );
      assert.match(view, /^PDF error: PDF read failed: unknown or revoked stream token/);
    });
  });

  describe("a many-page PDF", () => {
    let sb: Sandbox;
    let app: App;
    let file = "";
    let web = 0;
    let baseline = 0;
    const PAGES = 2000;
    const LATE = 1200;
    const filler = Array.from({ length: 24 }, (_, i) => `Line ${i + 1} of the text that fills this page.`);
    before(async () => {
      sb = makeSandbox();
      const pages = numberedPages(PAGES, { [LATE]: ["quetzal"] }).map((p) => ({
        lines: [...p.lines, ...filler],
      }));
      file = writeWorkFile(sb, "many.pdf", writePdf({ pages }));
      app = await startApp(desktop, sb);
      await waitForPage(app.driver);
      web = webProcessOf(app.pid);
      // What the program holds with the viewer's code loaded, before the long file was opened: a
      // short PDF opened, searched and closed.
      openInRunning(app, writeWorkFile(sb, "two.pdf", writePdf({ pages: numberedPages(2) })));
      await waitForPaint(app.driver, 1, "page 1 of the short file");
      await app.driver.execute(
        `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
      );
      await keys(app.driver, CTRL, "f");
      await keys(app.driver, ..."fox");
      await counterIs(app.driver, "1 / 2");
      await app.driver.click('[aria-label="Close find"]');
      await app.driver.execute(
        `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
      );
      await keys(app.driver, CTRL, "w");
      await app.driver.waitFor(
        `return !document.querySelector('[data-ql-pdf]')`,
        "the short file's tab to close",
      );
      baseline = await settledResidentBytes(web);
      openInRunning(app, file);
      await waitForPaint(app.driver, 1, "page 1 of the many-page file");
      await waitForView(app.driver, { count: String(PAGES) }, "the page count");
    });
    after(async () => {
      await app?.stop();
      cleanup(sb);
    });

    const fitWidthPressed = () =>
      app.driver.execute<string | null>(
        `return document.querySelector(${JSON.stringify(ACTIVE)} + ' [aria-label="Fit to width"]').getAttribute('aria-pressed');`,
      );

    /** Waits until the zoom field has shown one value for a moment, and answers it. */
    async function settledZoom(): Promise<string> {
      let last = "";
      let same = 0;
      const end = deadline(20000);
      for (;;) {
        const zoom = (await pdfView(app.driver))!.zoom;
        same = zoom === last ? same + 1 : 0;
        last = zoom;
        if (same >= 5) return zoom;
        if (Date.now() > end) throw new Error(`the zoom does not settle: ${zoom}`);
        await delay(100);
      }
    }

    test("opening and closing the side panel keeps the page and the point on it in view", async () => {
      assert.equal(await fitWidthPressed(), "true");
      await typeInto(app.driver, "Page number", "1500");
      await waitForView(app.driver, { page: "1500" }, "page 1500");
      await waitForPaint(app.driver, 1500, "page 1500");
      const wide = await settledZoom();
      const at = await pageAtMiddle(app.driver);
      assert.equal(at?.page, 1500);
      for (const step of ["open", "close"]) {
        await app.driver.click(`${ACTIVE} [aria-label="Page thumbnails"]`);
        const zoom = await settledZoom();
        // The column's width changed, and the fitted zoom with it.
        if (step === "open") assert.notEqual(zoom, wide, "the panel did not narrow the column");
        else assert.equal(zoom, wide);
        const now = await pageAtMiddle(app.driver);
        assert.equal(now?.page, 1500, `the view moved to page ${now?.page} when the panel was ${step}ed`);
        assert.ok(Math.abs(now.offset - at.offset) < 0.05, `the point moved: ${JSON.stringify([at, now])}`);
        assert.equal((await pdfView(app.driver))!.page, "1500");
      }
    });

    test("Ctrl+0 fits the pages to the width again after a zoom", async () => {
      const wide = await settledZoom();
      await app.driver.execute(
        `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
      );
      await keys(app.driver, CTRL, "=");
      await app.driver.waitFor(
        `return document.querySelector(${JSON.stringify(ACTIVE)} + ' [aria-label="Fit to width"]').getAttribute('aria-pressed') === 'false'`,
        "the zoom to leave fit to width",
      );
      assert.notEqual(await settledZoom(), wide);
      await keys(app.driver, CTRL, "0");
      await app.driver.waitFor(
        `return document.querySelector(${JSON.stringify(ACTIVE)} + ' [aria-label="Fit to width"]').getAttribute('aria-pressed') === 'true'`,
        "Ctrl+0 to fit to width",
      );
      assert.equal(await settledZoom(), wide);
      assert.equal((await pdfView(app.driver))!.page, "1500");
    });

    test("a file touched on disk is read again at the same page and zoom", async () => {
      await typeInto(app.driver, "Zoom percentage", "80");
      await waitForView(app.driver, { page: "1500", zoom: "80" }, "page 1500 at 80 %");
      await waitForPaint(app.driver, 1500, "page 1500 at 80 %");
      // The drawn page is marked: the page drawn after the file is read again is a new one.
      await app.driver.execute(
        `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-page[data-page="1500"] canvas').dataset.before = '1';`,
      );
      const later = new Date(Date.now() + 60_000);
      utimesSync(file, later, later);
      await app.driver.waitFor(
        `const slot = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-page[data-page="1500"]');
         const c = slot && slot.querySelector('canvas');
         return !!c && !c.dataset.before && c.width > 0;`,
        "the page drawn again after the outside change",
        30000,
      );
      await waitForView(app.driver, { page: "1500", zoom: "80", count: String(PAGES) }, "the view kept");
      const top = await app.driver.execute<number>(
        `const box = document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages');
         const slot = box.querySelector('.ql-pdf-page[data-page="1500"]');
         return slot.getBoundingClientRect().top - box.getBoundingClientRect().top;`,
      );
      assert.ok(Math.abs(top) < 40, `page 1500 is not at the top of the view (${top} px)`);
    });

    test("a search shows its count and its first match while later pages are still read", async () => {
      await typeInto(app.driver, "Page number", "1");
      await waitForView(app.driver, { page: "1" }, "page 1");
      // What the find bar and the page field show, frame by frame, and whether pages are still read.
      await app.driver.execute(
        `const seen = (window.__findSeen = []);
         const look = () => {
           const v = document.querySelector(${JSON.stringify(ACTIVE)});
           seen.push({
             count: document.querySelector('.ql-find-count')?.textContent ?? '',
             page: v.querySelector('[aria-label="Page number"]').value,
             reading: v.textContent.includes('Reading pages'),
           });
           if (seen.length < 100000) requestAnimationFrame(look);
         };
         requestAnimationFrame(look);
         document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
      );
      await keys(app.driver, CTRL, "f");
      await app.driver.waitFor(
        `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
        "the find bar",
      );
      await keys(app.driver, ..."quetzal");
      await counterIs(app.driver, "1 / 1");
      await waitForView(app.driver, { page: String(LATE) }, `the search to land on page ${LATE}`);
      const seen = await app.driver.execute<{ count: string; page: string; reading: boolean }[]>(
        `const s = window.__findSeen; window.__findSeen = []; return s;`,
      );
      const early = seen.filter((s) => s.reading);
      assert.ok(early.length > 0, "the search read every page before anything was seen");
      assert.ok(
        early.some((s) => s.count === "1 / 1"),
        `no count while pages were read: ${JSON.stringify(early.slice(-3))}`,
      );
      assert.ok(
        early.some((s) => s.page === String(LATE)),
        `the match was not shown while pages were read: ${JSON.stringify(early.slice(-3))}`,
      );
      await app.driver.click('[aria-label="Close find"]');
    });

    test("closing its tab gives back the memory it took", async () => {
      // Every page read and thumbnails drawn, as a reader who searched and browsed it would have.
      await app.driver.click(`${ACTIVE} [aria-label="Page thumbnails"]`);
      await typeInto(app.driver, "Page number", String(PAGES));
      await waitForPaint(app.driver, PAGES, "the last page");
      const open = residentBytes(web);
      const openThreads = threadNames(web);
      await app.driver.execute(
        `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
      );
      await keys(app.driver, CTRL, "w");
      await app.driver.waitFor(`return !document.querySelector('[data-ql-pdf]')`, "the tab to close");
      // The engine is asked to give the memory back once tabs have stopped closing: wait for it. Its
      // own heaps keep some (here about a quarter), so only most of it is asked; a closed viewer kept
      // alive keeps far more than half.
      const allowed = baseline + (open - baseline) * 0.5;
      const mb = (n: number) => `${Math.round(n / (1 << 20))} MB`;
      let now = residentBytes(web);
      const end = deadline(30000);
      while (now > allowed && Date.now() < end) {
        await delay(250);
        now = residentBytes(web);
      }
      assert.ok(now <= allowed, `the web process kept ${mb(now - baseline)} of ${mb(open - baseline)}`);
      // The figure, once it has settled.
      now = Math.min(now, await settledResidentBytes(web));
      const kept = (now - baseline) / (open - baseline);
      console.log(
        `web process: ${mb(baseline)} before, ${mb(open)} open, ${mb(now)} after closing ` +
          `(after/before ${(now / baseline).toFixed(2)}, kept ${kept.toFixed(2)} of what the file took)`,
      );
      // pdf.js parses in a web worker, on a thread of its own: it goes with the last document in it.
      const workers = (names: string[]) => names.filter((n) => n === "WebCore: Worker").length;
      assert.ok(workers(openThreads) > 0, `no worker thread while the file was open: ${openThreads}`);
      const gone = deadline(10000);
      while (workers(threadNames(web)) >= workers(openThreads) && Date.now() < gone) await delay(100);
      assert.ok(
        workers(threadNames(web)) < workers(openThreads),
        `the file's worker outlived its tab: ${threadNames(web)}`,
      );
    });

    test("opening and closing it again and again does not add up", async () => {
      // What one round keeps for good is smaller than this; a closed file's pages kept for good, about
      // 17 MB a round, add up past it within the rounds.
      const bound = 24 << 20;
      const mb = (n: number) => Math.round(n / (1 << 20));
      const after: number[] = [];
      for (let round = 0; round < 4; round++) {
        openInRunning(app, file);
        // It reopens where it was left, the last page; page 1 is asked for once it is there.
        await waitForView(
          app.driver,
          { count: String(PAGES), page: String(PAGES) },
          "the page it was left at",
        );
        await typeInto(app.driver, "Page number", "1");
        await waitForPaint(app.driver, 1, "page 1");
        await app.driver.execute(
          `document.querySelector(${JSON.stringify(ACTIVE)} + ' .ql-pdf-pages').focus();`,
        );
        await keys(app.driver, "\uE010");
        await waitForPaint(app.driver, PAGES, "the last page");
        await keys(app.driver, CTRL, "w");
        await app.driver.waitFor(`return !document.querySelector('[data-ql-pdf]')`, "the tab to close");
        if (round === 0) {
          after.push(await settledResidentBytes(web));
          continue;
        }
        // A closed tab's pages go when the engine next collects, which an idle page does within
        // seconds rather than at once.
        await until(() => residentBytes(web) <= after[0] + bound, 60000, 250);
        after.push(residentBytes(web));
      }
      console.log(`web process after each close: ${after.map(mb).join(", ")} MB`);
      const grown = Math.max(...after.slice(1)) - after[0];
      assert.ok(
        grown <= bound,
        `after ${after.map(mb).join(", ")} MB, closing it again kept ${mb(grown)} MB more`,
      );
    });
  });
});
