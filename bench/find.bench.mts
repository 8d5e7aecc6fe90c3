// Find benchmark, two parts in one run:
// 1. the matching rule over 20 MB of ASCII text beside a plain indexOf scan of the same text, taken in
//    turns in this process;
// 2. the find bar in the real program: from the end of the 180 ms pause after the last key to the
//    counter shown, in a 20 MB text tab beside a 1 KB one, taken in turns.
// Prints the medians and their ratios. Run: node --import tsx bench/find.bench.mts [rounds] (build
// first; uses QUILLET_BIN or build/app/quillet). tsx comes from tests/e2e/node_modules.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { setTimeout as delay } from "node:timers/promises";

import { computeMatches } from "../frontend/src/viewers/shared/matches.ts";
import { cleanup, makeSandbox, startApp, startDesktop, type WebDriver } from "../tests/e2e/harness.ts";

const ROUNDS = Number(process.argv[2] ?? 5);
const PAUSE_MS = 180;
const QUERY = "lazy dog";

function textOfSize(bytes: number): string {
  const line = "The quick brown fox jumps over the Lazy Dog, again and again and again.\n";
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function indexOfScan(text: string, query: string): number {
  let n = 0;
  for (let at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + query.length)) n++;
  return n;
}

function matchingRule(big: string) {
  const needle = "Lazy Dog";
  const rule: number[] = [];
  const plain: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    let t0 = performance.now();
    const found = computeMatches(big, QUERY).length;
    rule.push(performance.now() - t0);
    t0 = performance.now();
    const scanned = indexOfScan(big, needle);
    plain.push(performance.now() - t0);
    if (found !== scanned) throw new Error(`the rule found ${found} matches, the scan ${scanned}`);
  }
  const a = median(rule);
  const b = median(plain);
  console.log(
    `matching 20 MB: rule ${a.toFixed(1)} ms, indexOf scan ${b.toFixed(1)} ms (median of ${ROUNDS})`,
  );
  console.log(`ratio rule / indexOf: ${(a / b).toFixed(2)}`);
}

const keys = (driver: WebDriver, values: string[]) =>
  driver.cmd("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "kb",
        actions: values.flatMap((value) => [
          { type: "keyDown", value },
          { type: "keyUp", value },
        ]),
      },
    ],
  });

// Types the query into the emptied find field and answers the time from the end of the pause after
// the last key to the paint of the new counter, as the page measured it.
async function findToCounter(driver: WebDriver): Promise<number> {
  await driver.execute(`
    const field = document.querySelector('[aria-label="Find text"]');
    field.focus();
    field.select();
    window.__qlFind = { lastInput: 0, shown: 0 };
    field.addEventListener('input', () => (window.__qlFind.lastInput = performance.now()));
    const counter = document.querySelector('.ql-find-count');
    new MutationObserver((_, obs) => {
      if (counter.textContent === '0 / 0') return;
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__qlFind.shown = performance.now()), 0));
    }).observe(counter, { characterData: true, childList: true, subtree: true });`);
  await keys(driver, ["\uE003"]);
  await driver.waitFor(
    `return document.querySelector('.ql-find-count').textContent === '0 / 0'`,
    "an empty count",
  );
  await keys(driver, [...QUERY]);
  const t = await driver.waitFor<{ lastInput: number; shown: number }>(
    `return window.__qlFind.shown ? window.__qlFind : null`,
    "the counter",
    120000,
  );
  return t.shown - t.lastInput - PAUSE_MS;
}

async function findBar(big: string) {
  const desktop = await startDesktop();
  const sb = makeSandbox();
  const small = join(sb.work, "small.txt");
  const large = join(sb.work, "big.txt");
  writeFileSync(small, textOfSize(1024));
  writeFileSync(large, big);
  const app = await startApp(desktop, sb, [small, large]);
  try {
    const { driver } = app;
    await driver.waitFor(`return document.querySelectorAll('[data-ql-tab-path]').length === 2`, "both tabs");
    // A fresh bar in each tab, so no search left from the other tab answers first.
    const activate = async (path: string) => {
      await driver.execute(`document.querySelector('[aria-label="Close find"]')?.click()`);
      await driver.execute(
        `document.querySelector('[data-ql-tab-path=' + JSON.stringify(arguments[0]) + ']').click()`,
        path,
      );
      await driver.waitFor(
        `return document.querySelector('[aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(path)} &&
          document.querySelector('#ql-main-content .cm-line') !== null`,
        "the tab in front",
        60000,
      );
      await driver.execute(
        `window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true }))`,
      );
      await driver.waitFor(
        `return document.querySelector('[aria-label="Find text"]') !== null`,
        "the find bar",
      );
      await delay(300);
    };
    const times: Record<string, number[]> = { [small]: [], [large]: [] };
    for (let r = 0; r <= ROUNDS; r++) {
      for (const file of [small, large]) {
        await activate(file);
        const t = await findToCounter(driver);
        if (r > 0) times[file].push(t); // the first round warms up
      }
    }
    const a = median(times[small]);
    const b = median(times[large]);
    console.log(`find to counter: 1 KB ${a.toFixed(1)} ms, 20 MB ${b.toFixed(1)} ms (median of ${ROUNDS})`);
    console.log(`ratio find 20 MB / 1 KB: ${(b / Math.max(a, 0.1)).toFixed(2)}`);
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

const big = textOfSize(20 * 1024 * 1024);
matchingRule(big);
await findBar(big);
