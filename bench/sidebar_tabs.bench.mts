// Keystroke-to-paint in the active text tab with 100 tabs open beside the same with one tab open: two
// programs side by side in one run, typed into in alternating rounds. The ratio stays near 1 while a
// row of the sidebar renders again only for its own document's edits.
// Run with: node --import tsx bench/sidebar_tabs.bench.mts (tsx from tests/e2e/node_modules).

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import {
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  type App,
  type Desktop,
  type Sandbox,
} from "../tests/e2e/harness.ts";
import { median, typingLatency } from "./textTyping.mts";

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 6);
const KEYS_PER_ROUND = 10;

type Program = { desktop: Desktop; sb: Sandbox; app: App; tabs: number };

async function programWithTabs(tabs: number): Promise<Program> {
  const desktop = await startDesktop();
  const sb = makeSandbox();
  const files = Array.from({ length: tabs }, (_, i) => {
    const path = join(sb.work, `note-${String(i).padStart(3, "0")}.txt`);
    writeFileSync(path, `Note ${i}\n${"Some words of a short note. ".repeat(20)}\n`);
    return path;
  });
  const app = await startApp(desktop, sb, files);
  // A hundred files at launch take a while to open: start-up ends once they are all in.
  await app.driver.waitFor(
    "return document.querySelector('[data-ql-app][data-ql-started]') !== null",
    "the workspace to start",
    240000,
  );
  await app.driver.waitFor(
    `return document.querySelectorAll('[data-ql-tab-path]').length === ${tabs} && document.querySelector('#ql-main-content .cm-line') !== null`,
    `${tabs} tabs open`,
    120000,
  );
  await delay(500);
  return { desktop, sb, app, tabs };
}

async function main() {
  const programs = [await programWithTabs(1), await programWithTabs(100)];
  try {
    const latency = new Map<number, number[]>(programs.map((p) => [p.tabs, []]));
    for (let r = 0; r < ROUNDS; r++)
      for (const p of r % 2 === 0 ? programs : [...programs].reverse())
        latency.get(p.tabs)!.push(...(await typingLatency(p.app.driver, KEYS_PER_ROUND)));
    // The median is the figure; the minimum shows the floor under it on a machine shared with others.
    const one = latency.get(1)!;
    const many = latency.get(100)!;
    const line = (xs: number[]) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms`;
    console.log(
      `keystroke to paint, ${ROUNDS * KEYS_PER_ROUND} keys each: 1 tab ${line(one)}; 100 tabs ${line(many)}`,
    );
    const ratio = (a: number, b: number) => (a / Math.max(b, 0.1)).toFixed(2);
    console.log(
      `ratio keystroke 100 tabs / 1 tab: median ${ratio(median(many), median(one))}, min ${ratio(Math.min(...many), Math.min(...one))}`,
    );
  } finally {
    for (const p of programs) {
      await p.app.stop();
      await p.desktop.stop();
      cleanup(p.sb);
    }
  }
}

await main();
