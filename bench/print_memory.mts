// Printing memory benchmark in the real program: Ctrl+P on a generated 300-page PDF beside the same on
// a 3-page PDF, alternating in one run, each print to its written file. For each print it takes the
// peak resident memory of the program and of every process under it (its web processes, the preview
// window's included) since just before the key press, and prints the 300-page figure over the 3-page
// one: near 1 when printing holds no more for a long file than for a short one.
//
// Run with bench/print_memory.sh [build-dir]. QUILLET_BENCH_ROUNDS sets the prints of each file (5).
// QUILLET_BENCH_ROAD=pages measures the road for a printer that takes no PDF (the host's print asks the
// page for one page image at a time) instead of the file sent as it is.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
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
import { numberedPages, writePdf } from "../tests/e2e/pdfWriter.ts";

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 5);
const ROAD = process.env.QUILLET_BENCH_ROAD === "pages" ? "pages" : "file";
const PAGES = { short: 3, long: 300 } as const;
type Kind = keyof typeof PAGES;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib: number) => (kib / 1024).toFixed(0);

function pdfPages(file: string): number {
  const m = /^Pages:\s+(\d+)/m.exec(spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout);
  return m ? Number(m[1]) : -1;
}

async function until(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 600000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// The program and every process under it, as they are now.
function tree(root: number): number[] {
  const parent = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out;
}

function comm(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// Each process's peak starts again from its present size (the kernel's clear_refs "5").
function resetPeaks(root: number) {
  for (const pid of tree(root)) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, "5");
    } catch {
      // gone meanwhile
    }
  }
}

// Peak resident memory since the reset, in KiB: the program's own, and that of the processes under it.
function peaks(root: number): { program: number; web: number } {
  let program = 0;
  let web = 0;
  for (const pid of tree(root)) {
    let kib = 0;
    try {
      kib = Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      continue;
    }
    if (pid === root) program = kib;
    else if (comm(pid).startsWith("WebKit")) web += kib;
  }
  return { program, web };
}

async function activate(driver: WebDriver, path: string) {
  await activateTab(driver, path);
  // The tab's viewer has its document open before it is printed.
  await driver.waitFor(
    `return [...document.querySelectorAll('canvas')].some((c) => c.width > 0 && c.offsetParent !== null)`,
    "the PDF's first page",
    60000,
  );
}

type Run = { program: number; web: number; ms: number };

async function main() {
  const desktop = await startDesktop({ windowManager: true });
  const sb = makeSandbox();
  const outDir = join(sb.work, "out");
  mkdirSync(outDir);
  const out = join(outDir, "printed.pdf");
  sb.env.QUILLET_PRINT_TO_FILE = out;
  if (ROAD === "pages") sb.env.QUILLET_PRINTER_REFUSES_PDF = "1";
  const filler = Array.from({ length: 30 }, (_, i) => `Line ${i + 1}: printed from a long document`);
  const pdf = (count: number) =>
    writePdf({ pages: numberedPages(count).map((p) => ({ lines: [...p.lines, ...filler] })) });
  const files: Record<Kind, string> = {
    short: writeWorkFile(sb, "three-pages.pdf", pdf(PAGES.short)),
    long: writeWorkFile(sb, "three-hundred-pages.pdf", pdf(PAGES.long)),
  };
  const app = await startApp(desktop, sb, [files.short, files.long]);
  try {
    await waitForPage(app.driver);
    await app.driver.waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === 2`,
      "both documents open",
    );
    const runs: Record<Kind, Run[]> = { short: [], long: [] };
    const printOnce = async (kind: Kind) => {
      await activate(app.driver, files[kind]);
      rmSync(out, { force: true });
      resetPeaks(app.pid);
      const t0 = Date.now();
      await app.driver.pressKeys("\uE009", "p");
      await until(
        () => existsSync(out) && statSync(out).size > 0 && pdfPages(out) === PAGES[kind],
        "the printed file",
      );
      await until(() => !visibleWindow(app.env, "Quillet Print"), "the preview to close");
      runs[kind].push({ ...peaks(app.pid), ms: Date.now() - t0 });
    };
    await printOnce("short"); // warm-up: the first print loads what every later one shares
    for (let round = 0; round < ROUNDS; round++)
      for (const kind of round % 2 === 0 ? (["short", "long"] as const) : (["long", "short"] as const))
        await printOnce(kind);

    const total = (r: Run) => r.program + r.web;
    const figure = (pick: (r: Run) => number) => {
      const s = runs.short.map(pick);
      const l = runs.long.map(pick);
      return { s, l, min: Math.min(...l) / Math.min(...s), med: median(l) / median(s) };
    };
    console.log(
      `print ${ROAD === "file" ? "of the file as it is" : "of the pages as images"}, ${ROUNDS} alternating rounds;` +
        ` peak resident memory since the key press (MiB), ${PAGES.long} pages beside ${PAGES.short}:`,
    );
    for (const [name, pick] of [
      ["program + engine processes", total],
      ["program", (r: Run) => r.program],
      ["engine processes (web, network)", (r: Run) => r.web],
    ] as const) {
      const f = figure(pick);
      console.log(
        `  ${name}: ${PAGES.long} pages min ${mib(Math.min(...f.l))} median ${mib(median(f.l))}, ` +
          `${PAGES.short} pages min ${mib(Math.min(...f.s))} median ${mib(median(f.s))}; ` +
          `ratio min ${f.min.toFixed(2)} median ${f.med.toFixed(2)}`,
      );
    }
    console.log(
      `  time from Ctrl+P to the written file: ${PAGES.long} pages median ${median(runs.long.map((r) => r.ms))} ms, ` +
        `${PAGES.short} pages median ${median(runs.short.map((r) => r.ms))} ms`,
    );
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
