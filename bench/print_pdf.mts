// Printing benchmark in the real program: Ctrl+P on a 40-page PDF beside the same on a 1-page PDF,
// alternating in one run, from the key press to the written file, on the road of a printer that takes
// no PDF (which the program is told it has here; to any other the file goes as it is, see
// print_memory.mts): the host's print asks the page for one page image at a time. Prints the time per
// page of each and their ratio. Run with bench/print.sh [build-dir].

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

type PrintRun = { ms: number };

// One print: from the key press to the written file with all its pages.
async function printOnce(driver: WebDriver, out: string, pages: number): Promise<PrintRun> {
  rmSync(out, { force: true });
  const t0 = Date.now();
  await driver.pressKeys("\uE009", "p");
  await until(() => existsSync(out) && statSync(out).size > 0 && pdfPages(out) === pages, "the printed file");
  const ms = Date.now() - t0;
  if (visibleWindow(env, "Quillet Print")) throw new Error("a PDF's pages went through the preview window");
  return { ms };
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
        runs[kind].push(await printOnce(app.driver, out, PAGES[kind]));
      }
    }
    const per = (kind: "small" | "big", pick: (r: PrintRun) => number) =>
      median(runs[kind].map((r) => pick(r) / PAGES[kind]));
    const s = per("small", (r) => r.ms);
    const b = per("big", (r) => r.ms);
    console.log(
      `Ctrl+P to the written file, per page: 1 page ${s.toFixed(0)} ms, 40 pages ${b.toFixed(0)} ms (median of ${ROUNDS})`,
    );
    console.log(`ratio per page 40 / 1: ${(b / Math.max(s, 1)).toFixed(2)}`);
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
