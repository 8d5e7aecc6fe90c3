// Image export benchmark in the real program: saving an 8000 × 6000 (48-megapixel) image with Ctrl+S,
// edited with every colour adjustment, a blur and a text layer, beside the same save with the text
// layer alone, taken in turns in one run. Prints
// - the web process's peak memory during the edited save, as its rise over what it held just before
//   and as a whole, each beside one RGBA copy of the image (192 MB);
// - the median time from Ctrl+S to the file written, edited beside plain, and their ratio.
// Run: node --import tsx bench/image.bench.mts [rounds] (build first; uses QUILLET_BIN or
// build/app/quillet). tsx comes from tests/e2e/node_modules.

import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { cleanup, makeSandbox, startApp, startDesktop, waitForPage } from "../tests/e2e/harness.ts";
import { imagePage } from "../tests/e2e/imagePage.ts";
import { flatGreyPng } from "../tests/e2e/png.ts";

const ROUNDS = Number(process.argv[2] ?? 3);
const WIDTH = 8000;
const HEIGHT = 6000;
const RGBA_COPY = WIDTH * HEIGHT * 4;
const MB = 1e6;
const ADJUSTMENTS: [string, number][] = [
  ["brightness", 120],
  ["contrast", 110],
  ["saturation", 140],
  ["hue", 30],
  ["gray", 20],
  ["sepia", 30],
  ["blur", 2],
];

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The web processes among the descendants of a process. */
function webProcesses(root: number): number[] {
  const parent = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(pid, Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid: number): boolean => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...parent.keys()].filter((pid) => {
    if (!below(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

function residentBytes(pid: number): number {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

/** Samples a process's resident memory until stopped; answers the highest figure seen. */
function sampler(pid: number) {
  let peak = residentBytes(pid);
  const timer = setInterval(() => (peak = Math.max(peak, residentBytes(pid))), 5);
  return {
    stop: () => {
      clearInterval(timer);
      return Math.max(peak, residentBytes(pid));
    },
  };
}

const desktop = await startDesktop();
const sb = makeSandbox();
const file = join(sb.work, "large.png");
writeFileSync(file, await flatGreyPng(WIDTH, HEIGHT));
const app = await startApp(desktop, sb, [file]);
try {
  const d = () => app.driver;
  const page = imagePage(d);
  await waitForPage(d());
  const waitForImage = () => page.waitForImage("large.png", 600000);
  const size = await waitForImage();
  if (size !== `${WIDTH} × ${HEIGHT}`) throw new Error(`the image opened at ${size}`);

  const [web] = webProcesses(app.pid);
  if (web === undefined) throw new Error("the web process was not found under the program");

  const edit = async (adjusted: boolean) => {
    if (adjusted) {
      await page.press("Adjust");
      for (const [slider, value] of ADJUSTMENTS)
        if (!(await page.setField(`input[aria-label="${slider}"]`, value))) throw new Error(slider);
      await page.press("Adjust");
    }
    await page.press("Add text");
    await page.setField('input[aria-label="Text"]', "Quillet benchmark");
    await page.press("Add text");
  };
  /** One save; answers its time and the web process's peak (absolute, and its rise) during it. */
  const save = async (adjusted: boolean) => {
    await edit(adjusted);
    const before = residentBytes(web);
    const watch = sampler(web);
    const t0 = performance.now();
    await page.saveAndRead(file, 10, 600000);
    const ms = performance.now() - t0;
    const peak = watch.stop();
    // The saved file comes back as the tab's source with a fresh edit before the next round.
    await d().waitFor(
      `return !document.querySelector('button[title="Reset edits and view"][aria-pressed="true"]')`,
      "a fresh edit",
      600000,
    );
    await waitForImage();
    return { ms, peak, rise: peak - before };
  };

  const times = { adjusted: [] as number[], plain: [] as number[] };
  let peak = 0;
  let rise = 0;
  for (let r = 0; r <= ROUNDS; r++) {
    for (const adjusted of r % 2 ? [true, false] : [false, true]) {
      const run = await save(adjusted);
      if (r === 0) continue; // the first round warms up
      times[adjusted ? "adjusted" : "plain"].push(run.ms);
      if (adjusted) {
        peak = Math.max(peak, run.peak);
        rise = Math.max(rise, run.rise);
      }
    }
  }
  const a = median(times.adjusted);
  const p = median(times.plain);
  console.log(
    `web process during the edited save: peak ${(peak / MB).toFixed(0)} MB, rise ${(rise / MB).toFixed(0)} MB; ` +
      `one RGBA copy ${(RGBA_COPY / MB).toFixed(0)} MB`,
  );
  console.log(`ratio rise / RGBA copy: ${(rise / RGBA_COPY).toFixed(2)} (at most 3)`);
  console.log(`ratio peak / RGBA copy: ${(peak / RGBA_COPY).toFixed(2)}`);
  console.log(
    `save to file written: edited ${a.toFixed(0)} ms, text layer alone ${p.toFixed(0)} ms (median of ${ROUNDS})`,
  );
  console.log(`ratio edited / plain: ${(a / p).toFixed(2)}`);
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
