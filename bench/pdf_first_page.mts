// First-page benchmark: the time from launching with a PDF on the command line to its first page's
// pixels on screen, for a generated 300-page PDF beside a one-page PDF in Quillet (the ratio should
// stay near 1: a long file is read a range at a time), and beside the desktop's own PDF viewer
// (evince) opening the same 300-page file under the same private display. Both programs are timed
// the same way, by bench/first_paint, which grabs the windows' pixels until page 1's red block shows.
// Beside them, the engine's floor: pdf.js alone drawing page 1 of the same 300-page file in a bare
// WebKitGTK window (bench/floors.mts), timed the same way. Runs alternate between the cases; each run
// gets fresh home and XDG folders.
//
// Run (build first): bench/pdf_first_page.sh [build-dir]; QUILLET_BENCH_ROUNDS sets the runs of each.
// evince is not part of the setup; for the comparison install it by hand: sudo apt-get install evince

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { cleanup, makeSandbox, startDesktop, writeWorkFile } from "../tests/e2e/harness.ts";
import { numberedPages, writePdf, type PdfPageSpec } from "../tests/e2e/pdfWriter.ts";
import { pdfFloor } from "./floors.mts";

const runs = Number(process.env.QUILLET_BENCH_ROUNDS ?? 7);
// The runner names the program inside its build folder, where first_paint is built beside it.
const quillet = process.env.QUILLET_BIN ?? join(import.meta.dirname, "../build/app/quillet");
const build = dirname(dirname(quillet));
const firstPaint = join(build, "bench/first_paint");
const haveEvince = spawnSync("sh", ["-c", "command -v evince"]).status === 0;

const filler = Array.from(
  { length: 28 },
  (_, i) => `Line ${i + 1} of filler text that gives each page some weight.`,
);
const withRedBlock = (pages: PdfPageSpec[]): PdfPageSpec[] =>
  pages.map((p, i) => ({
    lines: [...p.lines, ...filler],
    ...(i === 0
      ? {
          box: {
            rect: [72, 560, 220, 160] as [number, number, number, number],
            rgb: [0.9, 0, 0] as [number, number, number],
          },
        }
      : {}),
  }));
const long = writePdf({ pages: withRedBlock(numberedPages(300)) });
const short = writePdf({ pages: withRedBlock(numberedPages(1)) });

// `args`: the program's arguments, given the document's path.
type Case = { name: string; program: string; pdf: Buffer; args?: (file: string) => string[] };
const floorDir = mkdtempSync(join(tmpdir(), "quillet-pdf-floor-"));
const floorArgs = await pdfFloor(floorDir, long);
const cases: Case[] = [
  { name: "quillet 300 pages", program: quillet, pdf: long },
  { name: "quillet 1 page", program: quillet, pdf: short },
  ...(haveEvince ? [{ name: "evince 300 pages", program: "evince", pdf: long }] : []),
  {
    name: "bare pdf.js 300 pages",
    program: join(build, "bench/bare_webview"),
    pdf: long,
    args: () => floorArgs,
  },
];

const desktop = await startDesktop();
const times = new Map<string, number[]>(cases.map((c) => [c.name, []]));
try {
  const once = (c: Case): number => {
    const sb = makeSandbox();
    try {
      const file = writeWorkFile(sb, "document.pdf", c.pdf);
      const env = { ...process.env, ...desktop.env, ...sb.env } as Record<string, string>;
      const args = c.args ? c.args(file) : [file];
      const r = spawnSync(firstPaint, ["30000", "--", c.program, ...args], { env, encoding: "utf8" });
      const ms = Number(r.stdout.trim());
      if (r.status !== 0 || !Number.isFinite(ms)) throw new Error(`${c.name}: ${r.stdout}${r.stderr}`);
      return ms;
    } finally {
      cleanup(sb);
    }
  };
  for (const c of cases) once(c); // warm-up: the same files cached for every program
  for (let i = 0; i < runs; i++) {
    // Alternate the order so no case always runs right after the same other.
    const order = i % 2 === 0 ? cases : [...cases].reverse();
    for (const c of order) times.get(c.name)!.push(once(c));
  }
} finally {
  await desktop.stop();
  rmSync(floorDir, { recursive: true, force: true });
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const min = (xs: number[]) => Math.min(...xs);
for (const c of cases) {
  const t = times.get(c.name)!;
  console.log(`${c.name.padEnd(18)} min ${min(t)} ms  median ${median(t)} ms  (${t.join(", ")})`);
}
const ratio = (a: string, b: string) => {
  const x = times.get(a)!;
  const y = times.get(b)!;
  return `min ${(min(x) / min(y)).toFixed(2)}  median ${(median(x) / median(y)).toFixed(2)}`;
};
console.log(
  `300 pages / 1 page in Quillet: ${ratio("quillet 300 pages", "quillet 1 page")}  (target: at most 1.5)`,
);
if (haveEvince) {
  console.log(
    `Quillet / evince, 300 pages:   ${ratio("quillet 300 pages", "evince 300 pages")}  (target: at most 2)`,
  );
  console.log(`the floor, bare pdf.js / evince: ${ratio("bare pdf.js 300 pages", "evince 300 pages")}`);
} else console.log("evince is not installed: sudo apt-get install evince, then run again for the comparison");
console.log(`Quillet / bare pdf.js, 300 pages: ${ratio("quillet 300 pages", "bare pdf.js 300 pages")}`);
