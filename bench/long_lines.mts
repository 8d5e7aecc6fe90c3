// Long-line benchmark in the real program: keystroke-to-paint in a 5 MB file that is one line (minified
// JSON) beside the same in a 1 KB file, the two typed in by turns, and the time to open the one-line file
// beside opening a 5 MB file of ordinary lines, also by turns. Prints min and median of each and their
// ratios (the goal for typing is at most 1.5). Beside them, in the same page and by turns with the
// typing, the engine's own floor for an edit of that line: the editor keeps each line as one string, so
// every keystroke in it makes a new 5 MB string, which the engine builds whole the first time any part
// of it is read. That build is a copy into memory the process has not touched yet, so the last line
// also times writing 5 MB into fresh memory against writing it again into the same memory: the first
// is the cost of the pages, not of the copy. Run with bench/long_lines.sh [build-dir].

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launchDirect, makeSandbox, startApp, startDesktop } from "../tests/e2e/harness.ts";
import {
  closeActive,
  median,
  minifiedJson,
  openStartedAt,
  paintedAt,
  textOfSize,
  typingLatency,
} from "./textTyping.mts";

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 5);
const KEYS_PER_ROUND = 10;
const SIZE = 5 * 1024 * 1024;
const min = (xs: number[]) => Math.min(...xs);
const both = (xs: number[]) => `min ${min(xs).toFixed(1)} / median ${median(xs).toFixed(1)} ms`;
const ratios = (x: number[], y: number[]) =>
  `min ${(min(x) / Math.max(min(y), 0.1)).toFixed(2)}, median ${(median(x) / Math.max(median(y), 0.1)).toFixed(2)}`;

// What one typed character in the middle of a line of `chars` characters costs the engine with no
// editor at all: the line made again with the character in it, then read once, as drawing it reads it.
const LINE_EDIT = `
  const [chars, times] = arguments;
  let line = 'x'.repeat(chars);
  line.charCodeAt(chars - 1);
  const took = [];
  let seen = 0;
  for (let i = 0; i < times; i++) {
    const at = 10 + i;
    const t0 = performance.now();
    line = line.slice(0, at) + 'y' + line.slice(at);
    seen += line.slice(at - 5, at + 5).charCodeAt(5);
    took.push(performance.now() - t0);
  }
  if (seen !== 121 * times) throw new Error('the edited line reads wrong');
  return took;`;

// Writing `bytes` into a buffer just made, then into the same buffer again: answers [fresh, again] for
// each of `times` buffers.
const FRESH_MEMORY = `
  const [bytes, times] = arguments;
  const took = [];
  for (let i = 0; i < times; i++) {
    let t0 = performance.now();
    const buffer = new Uint8Array(bytes);
    buffer.fill(i + 1);
    const fresh = performance.now() - t0;
    t0 = performance.now();
    buffer.fill(i + 2);
    took.push([fresh, performance.now() - t0]);
  }
  return took;`;

async function main() {
  const desktop = await startDesktop();
  const sb = makeSandbox();
  const small = join(sb.work, "small.txt");
  const oneLine = join(sb.work, "minified.json");
  const lines = join(sb.work, "lines.txt");
  writeFileSync(small, textOfSize(1024));
  writeFileSync(oneLine, minifiedJson(SIZE));
  writeFileSync(lines, textOfSize(SIZE));
  const app = await startApp(desktop, sb);
  try {
    await app.driver.waitFor(`return document.querySelector('[data-ql-app]') !== null`, "the page");
    const opens: Record<string, number[]> = { [lines]: [], [oneLine]: [] };
    for (let r = 0; r < ROUNDS; r++) {
      for (const file of [lines, oneLine]) {
        launchDirect(app.env, [file]);
        const painted = await paintedAt(app.driver, file);
        opens[file].push(painted - (await openStartedAt(app.driver, file)));
        await closeActive(app.driver);
      }
    }
    // Both stay open; each round brings one to the front and types into it.
    const typing: Record<string, number[]> = { [small]: [], [oneLine]: [] };
    const lineEdits: number[] = [];
    const fresh: number[] = [];
    const again: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      for (const file of [small, oneLine]) {
        launchDirect(app.env, [file]);
        await paintedAt(app.driver, file);
        typing[file].push(...(await typingLatency(app.driver, KEYS_PER_ROUND)));
      }
      lineEdits.push(...(await app.driver.execute<number[]>(LINE_EDIT, SIZE, KEYS_PER_ROUND)));
      for (const [f, a] of await app.driver.execute<number[][]>(FRESH_MEMORY, SIZE, 3)) {
        fresh.push(f);
        again.push(a);
      }
    }
    const ol = opens[lines];
    const oo = opens[oneLine];
    const ts = typing[small];
    const to = typing[oneLine];
    console.log(`open to painted tab: 5 MB of lines ${both(ol)}, 5 MB one line ${both(oo)} (${ROUNDS} each)`);
    console.log(`ratio open one line / lines: ${ratios(oo, ol)}`);
    console.log(`keystroke to paint: 1 KB ${both(ts)}, 5 MB one line ${both(to)} (${ts.length} keys each)`);
    console.log(`ratio keystroke one line / 1 KB: ${ratios(to, ts)} (goal: at most 1.50)`);
    console.log(
      `the engine alone making a 5 MB line again with one character in it: ${both(lineEdits)}; ` +
        `the 1 KB keystroke plus that: median ${((median(ts) + median(lineEdits)) / Math.max(median(ts), 0.1)).toFixed(2)}× the 1 KB keystroke`,
    );
    console.log(
      `writing 5 MB into fresh memory: ${both(fresh)}; into the same memory again: ${both(again)} ` +
        `(${fresh.length} buffers)`,
    );
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
