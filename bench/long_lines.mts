// Long-line benchmark in the real program: keystroke-to-paint in a 5 MB file that is one line (minified
// JSON) beside the same in a 1 KB file, the two typed in by turns, and the time to open the one-line file
// beside opening a 5 MB file of ordinary lines, also by turns. Prints the medians and their ratios (the
// goal for typing is at most 1.5). Run with bench/long_lines.sh [build-dir].

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launchDirect, makeSandbox, startApp, startDesktop } from "../tests/e2e/harness.ts";
import { closeActive, median, openStartedAt, paintedAt, textOfSize, typingLatency } from "./textTyping.mts";

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 5);
const KEYS_PER_ROUND = 10;
const SIZE = 5 * 1024 * 1024;

function minifiedJson(bytes: number): string {
  const items: string[] = [];
  let length = 12;
  for (let i = 0; length < bytes; i++) {
    const item = `{"id":${i},"name":"item ${i}","tags":["alpha","beta"],"ok":true}`;
    items.push(item);
    length += item.length + 1;
  }
  return `{"items":[${items.join(",")}]}`;
}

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
    for (let r = 0; r < ROUNDS; r++) {
      for (const file of [small, oneLine]) {
        launchDirect(app.env, [file]);
        await paintedAt(app.driver, file);
        typing[file].push(...(await typingLatency(app.driver, KEYS_PER_ROUND)));
      }
    }
    const ol = median(opens[lines]);
    const oo = median(opens[oneLine]);
    const ts = median(typing[small]);
    const to = median(typing[oneLine]);
    console.log(`open to painted tab: 5 MB of lines ${ol} ms, 5 MB one line ${oo} ms (median of ${ROUNDS})`);
    console.log(`ratio open one line / lines: ${(oo / Math.max(ol, 1)).toFixed(2)}`);
    console.log(
      `keystroke to paint: 1 KB ${ts.toFixed(1)} ms, 5 MB one line ${to.toFixed(1)} ms (median of ${typing[small].length} keys each)`,
    );
    console.log(
      `ratio keystroke one line / 1 KB: ${(to / Math.max(ts, 0.1)).toFixed(2)} (goal: at most 1.50)`,
    );
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
