// Fast typing in the real program: bursts of 10 real key presses 100 ms apart (about 120 words a
// minute), a pause, and again, into
// - a 1 KB text file, a 20 MB one and a 5 MB file that is one line (minified JSON), three tabs of one
//   Quillet window;
// - the same editor (CodeMirror with a plain document's extensions, bench/bareEditor.ts) holding the
//   1 KB text in a bare WebKitGTK window (bench/bare_webview under WebDriver), the reference for what
//   the workspace around the editor costs, and holding the 5 MB line in another: the engine's own
//   floor for that line (each key makes the line's string again).
// The cases take turns burst by burst, in an order that alternates. Each key is timed in its page from
// its press to its character on screen (textTyping.mts: KEY_PROBE). Prints min / median / 90th
// percentile / worst of each, the ratios of medians (targets: 20 MB and one line at most 1.5× the 1 KB
// file, 1 KB at most 1.3× the bare window) and how many keys showed more than 100 ms after their
// press, the next key's time (target: none).
// Run: bench/in_app.sh typing_bursts.bench.mts [build-dir [bursts [gap-ms]]] (default 8 bursts of each,
// keys 100 ms apart).

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { build } from "../tests/e2e/node_modules/esbuild/lib/main.js";

import { BIN, cleanup, launchDirect, makeSandbox, startApp, startDesktop } from "../tests/e2e/harness.ts";
import {
  KEY_PROBE,
  median,
  minifiedJson,
  paintedAt,
  textOfSize,
  typeBurst,
  windowOf,
  type Burst,
  type KeyRecord,
} from "./textTyping.mts";

const BURSTS = Number(process.argv[2] ?? 8);
const KEYS = 10;
const GAP_MS = Number(process.argv[3] ?? 100);
const PAUSE_MS = 1000;
const bareBinary = join(dirname(BIN), "../bench/bare_webview");
const keyPaint = join(dirname(BIN), "../bench/key_paint");

const pct = (xs: number[], p: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
// The page's own share: from its handler to the paint. (The event's time stamp comes from another
// process's clock, whose offset from the page's wanders by tens of milliseconds between windows.)
const inPage = (records: KeyRecord[]) => records.map((k) => k.painted - k.handled);

async function bareEditorScript(): Promise<string> {
  const out = await build({
    entryPoints: [join(import.meta.dirname, "bareEditor.ts")],
    bundle: true,
    write: false,
    format: "iife",
    minify: true,
    nodePaths: [join(import.meta.dirname, "../frontend/node_modules")],
  });
  return out.outputFiles[0].text;
}

const desktop = await startDesktop();
const sb = makeSandbox();
const bareSb = makeSandbox();
const small = join(sb.work, "small.txt");
const big = join(sb.work, "big.txt");
const oneLine = join(sb.work, "minified.json");
writeFileSync(small, textOfSize(1024));
writeFileSync(big, textOfSize(20 * 1024 * 1024));
// Blanks first, so that what the typed characters push out of view at the right is no ink.
writeFileSync(oneLine, minifiedJson(5 * 1024 * 1024, 300));
const app = await startApp(desktop, sb);
const bare = await startApp(desktop, bareSb, [], bareBinary);
const bareLine = await startApp(desktop, bareSb, [], bareBinary);
try {
  await app.driver.waitFor(`return document.querySelector('[data-ql-app]') !== null`, "the page");
  const editor = await bareEditorScript();
  for (const [page, file] of [
    [bare, small],
    [bareLine, oneLine],
  ] as const) {
    await page.driver.execute(`${editor}; benchEditor(arguments[0]);`, readFileSync(file, "utf8"));
    await page.driver.execute(KEY_PROBE);
  }
  const appWindow = windowOf(app.env, app.pid);
  for (const file of [small, big, oneLine]) {
    launchDirect(app.env, [file]);
    await paintedAt(app.driver, file);
  }
  await app.driver.execute(KEY_PROBE);

  type Case = { name: string; burst(): Promise<Burst> };
  const inQuillet = (name: string, file: string, newLine: boolean): Case => ({
    name,
    async burst() {
      launchDirect(app.env, [file]);
      await paintedAt(app.driver, file);
      await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
      await delay(PAUSE_MS);
      return typeBurst(app.driver, app.env, appWindow, KEYS, GAP_MS, {
        keyPaint,
        newLine,
        takeBack: !newLine,
      });
    },
  });
  const inBare = (name: string, page: typeof bare, newLine: boolean): Case => {
    const id = windowOf(page.env, page.pid);
    return {
      name,
      async burst() {
        await page.driver.execute(`document.querySelector('.cm-content').focus();`);
        await delay(PAUSE_MS);
        return typeBurst(page.driver, page.env, id, KEYS, GAP_MS, { keyPaint, newLine, takeBack: !newLine });
      },
    };
  };
  const cases: Case[] = [
    inQuillet("quillet 1 KB", small, true),
    inQuillet("quillet 20 MB", big, true),
    inQuillet("quillet 5 MB line", oneLine, false),
    inBare("bare editor 1 KB", bare, true),
    inBare("bare editor 5 MB line", bareLine, false),
  ];
  const page = new Map<string, number[]>(cases.map((c) => [c.name, []]));
  const screen = new Map<string, number[]>(cases.map((c) => [c.name, []]));
  for (const c of cases) await c.burst(); // warm-up
  for (let b = 0; b < BURSTS; b++)
    for (const c of b % 2 === 0 ? cases : [...cases].reverse()) {
      const burst = await c.burst().catch((e: Error) => {
        throw new Error(`${c.name}: ${e.message}`);
      });
      page.get(c.name)!.push(...inPage(burst.page));
      if (process.env.QUILLET_BENCH_VERBOSE)
        console.log(
          c.name,
          inPage(burst.page).join(" "),
          "|",
          burst.screen.map((x) => x.toFixed(0)).join(" "),
        );
      screen.get(c.name)!.push(...burst.screen);
    }

  const figures = (l: number[]) =>
    `min ${Math.min(...l).toFixed(1)}, median ${median(l).toFixed(1)}, p90 ${pct(l, 0.9).toFixed(1)}, ` +
    `worst ${Math.max(...l).toFixed(1)} ms, over ${GAP_MS} ms ${l.filter((x) => x > GAP_MS).length} of ${l.length}`;
  for (const c of cases) {
    console.log(`${c.name}: press to pixels on screen ${figures(screen.get(c.name)!)}`);
    console.log(
      `${" ".repeat(c.name.length)}  the page's handler to its paint ${figures(page.get(c.name)!)}`,
    );
  }
  const ratio = (m: Map<string, number[]>, a: string, b: string) =>
    (median(m.get(a)!) / Math.max(median(m.get(b)!), 0.1)).toFixed(2);
  const both = (a: string, b: string) => `on screen ${ratio(screen, a, b)}, in the page ${ratio(page, a, b)}`;
  console.log(`ratio 20 MB / 1 KB: ${both("quillet 20 MB", "quillet 1 KB")} (target at most 1.5)`);
  console.log(`ratio 5 MB line / 1 KB: ${both("quillet 5 MB line", "quillet 1 KB")} (target at most 1.5)`);
  console.log(`ratio 1 KB / bare editor: ${both("quillet 1 KB", "bare editor 1 KB")} (target at most 1.3)`);
  console.log(
    `the engine's floor, the bare editor's 5 MB line / its 1 KB: ${both("bare editor 5 MB line", "bare editor 1 KB")}; ` +
      `Quillet's 5 MB line / the bare editor's: ${both("quillet 5 MB line", "bare editor 5 MB line")}`,
  );
} finally {
  await bareLine.stop();
  await bare.stop();
  await app.stop();
  await desktop.stop();
  cleanup(sb);
  cleanup(bareSb);
}
