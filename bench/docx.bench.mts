// Word document benchmark in the real program: a long document (about 350 Letter pages of prose)
// beside a one-page document, in the same run:
// 1. opening to the first laid-out page that shows the document's first words, taken in turns;
// 2. keystroke-to-paint of typing at the end of the first paragraph.
// Prints min and median of each and the ratios (the targets: at most 3 for the first page, 2 per key).
// Run: node --import tsx bench/docx.bench.mts [rounds] [paragraphs] (build first; uses QUILLET_BIN or
// build/app/quillet). tsx comes from tests/e2e/node_modules.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import {
  cleanup,
  launchDirect,
  makeSandbox,
  startApp,
  startDesktop,
  type WebDriver,
} from "../tests/e2e/harness.ts";
import { buildDocx, para } from "../tests/e2e/docxFixtures.ts";

const ROUNDS = Number(process.argv[2] ?? 3);
const LONG_PARAGRAPHS = Number(process.argv[3] ?? 3500);
const KEYS = 30;

const PROSE =
  "The committee met on the first day of the month to review the accounts, and after a long discussion of the figures it agreed to publish them in the spring.";

const docxOf = (paragraphs: number) =>
  buildDocx(
    [
      para("Opening words of the document."),
      ...Array.from({ length: paragraphs - 1 }, (_, i) => para(`${i + 1}. ${PROSE}`)),
    ].join(""),
  );

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const min = (xs: number[]) => Math.min(...xs);

async function openStartedAt(driver: WebDriver, path: string): Promise<number> {
  return driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'open:start' && x.detail === arguments[0]).pop();
     return e ? Date.parse(e.t) : NaN;`,
    path,
  );
}

/**
 * The page time at which the tab of `path` shows a laid-out page with the first words, looked for
 * every 20 ms (a long document may take longer than one script may run).
 */
async function firstPageAt(driver: WebDriver, path: string): Promise<number> {
  const end = Date.now() + Number(process.env.QUILLET_BENCH_WAIT_MS ?? 600_000);
  for (;;) {
    const at = await driver.execute<number | null>(
      `const path = arguments[0];
       const button = [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === path);
       if (!button || button.getAttribute('aria-current') !== 'page') return null;
       const page = [...document.querySelectorAll('#ql-main-content .layout-page')].find((p) => p.closest('[data-ql-tab]')?.getAttribute('aria-hidden') !== 'true');
       return page && page.textContent.includes('Opening words') ? Date.now() : null;`,
      path,
    );
    if (at !== null) return at;
    if (Date.now() > end)
      throw new Error(
        `no first page of ${path}: ${await driver.execute<string>(
          `return JSON.stringify({ tabs: [...document.querySelectorAll('[data-ql-tab-path]')].map((b) => [b.dataset.qlTabPath, b.getAttribute('aria-current')]), pages: document.querySelectorAll('.layout-page').length, text: document.querySelector('.layout-page')?.textContent.slice(0, 80), inMain: document.querySelectorAll('#ql-main-content .layout-page').length, status: [...document.querySelectorAll('[role=status]')].map((e) => e.textContent) })`,
        )}`,
      );
    await delay(20);
  }
}

async function closeActive(driver: WebDriver) {
  await driver.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true }));`);
  await delay(500);
}

async function clickEndOfFirstWords(driver: WebDriver) {
  const pt = await driver.execute<{ x: number; y: number }>(
    `const run = [...document.querySelectorAll('#ql-main-content .layout-run-text')].find((e) => e.textContent.includes('Opening words'));
     const r = run.getBoundingClientRect();
     return { x: Math.round(r.right - 1), y: Math.round(r.top + r.height / 2) };`,
  );
  await driver.cmd("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", x: pt.x, y: pt.y, origin: "viewport" },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await driver.cmd("DELETE", "/actions");
  await delay(300);
}

async function typingLatency(driver: WebDriver): Promise<number[]> {
  await driver.execute(`
    window.__qlLat = [];
    window.__qlLatOn ??= window.addEventListener('keydown', () => {
      const t0 = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__qlLat.push(performance.now() - t0), 0));
    }, { capture: true }) ?? true;`);
  for (let i = 0; i < KEYS; i++) {
    await driver.cmd("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "kb",
          actions: [
            { type: "keyDown", value: "x" },
            { type: "keyUp", value: "x" },
          ],
        },
      ],
    });
    await delay(120);
  }
  await driver.cmd("DELETE", "/actions");
  await delay(1000);
  return driver.execute<number[]>(`return window.__qlLat;`);
}

async function main() {
  const desktop = await startDesktop();
  const sb = makeSandbox();
  const short = join(sb.work, "one-page.docx");
  const long = join(sb.work, "long.docx");
  writeFileSync(short, await docxOf(8));
  writeFileSync(long, await docxOf(LONG_PARAGRAPHS));
  const app = await startApp(desktop, sb);
  const d = app.driver;
  try {
    await d.waitFor(`return document.querySelector('[data-ql-app]') !== null`, "the page");
    const opens: Record<string, number[]> = { short: [], long: [] };
    for (let r = 0; r < ROUNDS; r++)
      for (const [kind, file] of [
        ["short", short],
        ["long", long],
      ] as const) {
        launchDirect(app.env, [file]);
        const painted = await firstPageAt(d, file);
        opens[kind].push(painted - (await openStartedAt(d, file)));
        await delay(1500);
        await closeActive(d);
      }
    const typing: Record<string, number[]> = {};
    for (const [kind, file] of [
      ["short", short],
      ["long", long],
    ] as const) {
      launchDirect(app.env, [file]);
      await firstPageAt(d, file);
      await d.waitFor(
        `return document.querySelector('#ql-main-content .ql-docx-pane[data-ql-settled]') !== null`,
        "loading",
        600000,
      );
      await delay(2000);
      await clickEndOfFirstWords(d);
      typing[kind] = await typingLatency(d);
    }
    const line = (what: string, a: number[], b: number[]) =>
      console.log(
        `${what}: one page min ${min(a).toFixed(1)} / median ${median(a).toFixed(1)} ms, ` +
          `${LONG_PARAGRAPHS} paragraphs min ${min(b).toFixed(1)} / median ${median(b).toFixed(1)} ms; ` +
          `ratio (median) ${(median(b) / Math.max(median(a), 0.1)).toFixed(2)}`,
      );
    line("open to first page", opens.short, opens.long);
    line("keystroke to paint", typing.short, typing.long);
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
