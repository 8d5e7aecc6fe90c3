// Printing benchmark in the real program: Ctrl+P on a 40-page PDF beside the same on a 1-page PDF,
// alternating in one run, from the key press to the preview window's print call (each page is drawn,
// kept as an image and handed to the preview window through the host). Prints the time per page and
// the payload size of each, and their ratios. Run with bench/print.sh [build-dir].
//
// That is the road of a printer that takes no PDF, which the program is told it has here; to any other
// the file goes as it is (see print_memory.mts).

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import {
  activateTab,
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  visibleWindow,
  waitForPage,
  writeWorkFile,
  type WebDriver,
} from "../tests/e2e/harness.ts";
import { writePdf } from "../tests/e2e/pdfWriter.ts";

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 3);
const PAGES = { small: 1, big: 40 } as const;

function pdfPages(file: string): number {
  const m = /^Pages:\s+(\d+)/m.exec(spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout);
  return m ? Number(m[1]) : -1;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function until(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 180000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

type PrintRun = { ms: number; drawMs: number; bytes: number };

// One print: from the key press to the preview window's print call, the part of it spent before the
// hand-over to the preview window (drawing the pages), and the bytes handed over.
async function printOnce(driver: WebDriver, out: string): Promise<PrintRun> {
  rmSync(out, { force: true });
  await driver.execute(
    `window.__qlPrint = { bytes: 0, at: 0 };
     window.addEventListener('message', function watch(e) {
       const d = e.data;
       if (e.source === window && d && d['quillet-ipc'] === 'call' && d.cmd === 'open_print_preview_window') {
         window.__qlPrint.bytes = d.args.length;
         window.__qlPrint.at = Date.now();
         window.removeEventListener('message', watch);
       }
     });`,
  );
  // Taken here rather than in the page: the key may land in a viewer's frame, out of the page's sight.
  const t0 = Date.now();
  await driver.pressKeys("\uE009", "p");
  await until(() => existsSync(out) && statSync(out).size > 0, "the printed file");
  await until(() => !visibleWindow(env, "Quillet Print"), "the preview to close");
  const { bytes, at } = await driver.execute<{ bytes: number; at: number }>(`return window.__qlPrint;`);
  // The preview page shares this page's storage, where its diagnostics note the moment it asks to print.
  const t1 = await driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'print:preview-ready' && Date.parse(x.t) >= arguments[0]).pop();
     return e ? Date.parse(e.t) : NaN;`,
    t0,
  );
  return { ms: t1 - t0, drawMs: at - t0, bytes };
}

let env: Record<string, string> = {};

async function main() {
  const desktop = await startDesktop({ windowManager: true });
  const sb = makeSandbox();
  const outDir = join(sb.work, "out");
  mkdirSync(outDir);
  const out = join(outDir, "printed.pdf");
  sb.env.QUILLET_PRINT_TO_FILE = out;
  sb.env.QUILLET_PRINTER_REFUSES_PDF = "1";
  const lines = (n: number) =>
    Array.from({ length: 30 }, (_, i) => `Page ${n}, line ${i + 1}: printed as an image`);
  const textPdf = (count: number) =>
    writePdf({ pages: Array.from({ length: count }, (_, i) => ({ lines: lines(i + 1) })) });
  const files = {
    small: writeWorkFile(sb, "one-page.pdf", textPdf(PAGES.small)),
    big: writeWorkFile(sb, "forty-pages.pdf", textPdf(PAGES.big)),
  };
  const app = await startApp(desktop, sb, [files.small, files.big]);
  env = app.env;
  try {
    await waitForPage(app.driver);
    // Start-up opens both and brings the last to the front; tabs are switched only after that.
    await app.driver.waitFor(
      `const b = [...document.querySelectorAll('[data-ql-tab-path]')];
       return b.length === 2 && b.some((x) => x.dataset.qlTabPath === ${JSON.stringify(files.big)} &&
         (x.getAttribute('aria-current') === 'page' || x.getAttribute('aria-selected') === 'true'));`,
      "both documents open",
    );
    const runs = { small: [] as PrintRun[], big: [] as PrintRun[] };
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of ["small", "big"] as const) {
        await activateTab(app.driver, files[kind]);
        runs[kind].push(await printOnce(app.driver, out));
        const printed = pdfPages(out);
        if (printed !== PAGES[kind])
          throw new Error(`printed ${printed} pages of the ${PAGES[kind]}-page PDF`);
      }
    }
    const per = (kind: "small" | "big", pick: (r: PrintRun) => number) =>
      median(runs[kind].map((r) => pick(r) / PAGES[kind]));
    const s = per("small", (r) => r.ms);
    const b = per("big", (r) => r.ms);
    const bytes = {
      small: per("small", (r) => r.bytes),
      big: per("big", (r) => r.bytes),
    };
    console.log(
      `Ctrl+P to print call, per page: 1 page ${s.toFixed(0)} ms, 40 pages ${b.toFixed(0)} ms (median of ${ROUNDS})`,
    );
    console.log(
      `  of which drawing the pages, per page: 1 page ${per("small", (r) => r.drawMs).toFixed(0)} ms, ` +
        `40 pages ${per("big", (r) => r.drawMs).toFixed(0)} ms`,
    );
    console.log(`ratio per page 40 / 1: ${(b / Math.max(s, 1)).toFixed(2)}`);
    console.log(
      `payload to the preview, per page: 1 page ${bytes.small} chars, 40 pages ${bytes.big.toFixed(0)} chars`,
    );
    console.log(`ratio payload per page 40 / 1: ${(bytes.big / Math.max(bytes.small, 1)).toFixed(2)}`);
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
