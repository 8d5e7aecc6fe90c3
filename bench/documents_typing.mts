// Typing and opening benchmark in the real program: keystroke-to-paint in a 20 MB text file beside the
// same in a 1 KB file, and the time to open the 20 MB file beside opening the 1 KB one, all in one run.
// Prints the medians and their ratios. Run with bench/documents.sh [build-dir].

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launchDirect, makeSandbox, startApp, startDesktop } from "../tests/e2e/harness.ts";
import {
  KEYS,
  closeActive,
  median,
  openStartedAt,
  paintedAt,
  readTook,
  textOfSize,
  typingLatency,
} from "./textTyping.mts";

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 5);

async function main() {
  const desktop = await startDesktop();
  const sb = makeSandbox();
  const small = join(sb.work, "small.txt");
  const big = join(sb.work, "big.txt");
  writeFileSync(small, textOfSize(1024));
  writeFileSync(big, textOfSize(20 * 1024 * 1024));
  const app = await startApp(desktop, sb);
  try {
    await app.driver.waitFor(`return document.querySelector('[data-ql-app]') !== null`, "the page");
    const opens: Record<string, number[]> = { [small]: [], [big]: [] };
    const reads: Record<string, number[]> = { [small]: [], [big]: [] };
    for (let r = 0; r < ROUNDS; r++) {
      for (const file of [small, big]) {
        launchDirect(app.env, [file]);
        const painted = await paintedAt(app.driver, file);
        opens[file].push(painted - (await openStartedAt(app.driver, file)));
        reads[file].push(await readTook(app.driver, file === small ? "small.txt" : "big.txt"));
        await closeActive(app.driver);
      }
    }
    const typing: Record<string, number[]> = {};
    for (const file of [small, big]) {
      launchDirect(app.env, [file]);
      await paintedAt(app.driver, file);
      await new Promise((r) => setTimeout(r, 500));
      typing[file] = await typingLatency(app.driver);
    }
    const os = median(opens[small]);
    const ob = median(opens[big]);
    const ts = median(typing[small]);
    const tb = median(typing[big]);
    console.log(`open to painted tab: 1 KB ${os} ms, 20 MB ${ob} ms (median of ${ROUNDS})`);
    console.log(`ratio open 20 MB / 1 KB: ${(ob / Math.max(os, 1)).toFixed(2)}`);
    console.log(`of which reading: 1 KB ${median(reads[small])} ms, 20 MB ${median(reads[big])} ms`);
    console.log(
      `keystroke to paint: 1 KB ${ts.toFixed(1)} ms, 20 MB ${tb.toFixed(1)} ms (median of ${KEYS} keys)`,
    );
    console.log(`ratio keystroke 20 MB / 1 KB: ${(tb / Math.max(ts, 0.1)).toFixed(2)}`);
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
