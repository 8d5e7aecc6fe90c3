// Typing and opening benchmark in the real program: keystroke-to-paint in a 20 MB text file beside the
// same in a 1 KB file, and the time to open the 20 MB file beside opening the 1 KB one, all in one run.
// Prints the medians and their ratios. Run with bench/documents.sh [build-dir].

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

const ROUNDS = Number(process.env.QUILLET_BENCH_ROUNDS ?? 5);
const KEYS = 40;

function textOfSize(bytes: number): string {
  const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// Until the tab of `path` shows its editor: answers the page time (Date.now) of the paint after it.
async function paintedAt(driver: WebDriver, path: string): Promise<number> {
  return driver.executeAsync<number>(
    `const [path, done] = arguments;
     const ready = () => {
       const tab = document.querySelector('#ql-main-content');
       const button = [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === path);
       const active = button && (button.getAttribute('aria-current') === 'page' || button.getAttribute('aria-selected') === 'true');
       return active && tab && tab.querySelector('.cm-line');
     };
     const poll = () => (ready() ? requestAnimationFrame(() => setTimeout(() => done(Date.now()), 0)) : setTimeout(poll, 2));
     poll();`,
    path,
  );
}

// The start of the most recent open of the path, from the page's own diagnostics.
async function openStartedAt(driver: WebDriver, path: string): Promise<number> {
  return driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'open:start' && x.detail === arguments[0]).pop();
     return e ? Date.parse(e.t) : NaN;`,
    path,
  );
}

// How long the read took (host read and transfer), from the page's "open:read" timing.
async function readTook(driver: WebDriver, name: string): Promise<number> {
  return driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'open:read' && (x.detail || '').startsWith('txt:' + arguments[0] + ';')).pop();
     const m = e && /(\\d+)ms$/.exec(e.detail);
     return m ? Number(m[1]) : NaN;`,
    name,
  );
}

async function closeActive(driver: WebDriver) {
  await driver.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true }));`);
  await delay(200);
}

// Keystroke-to-paint of KEYS typed characters in the active editor: from the key press to the frame
// after the one in which the character is in the caret's line (checked, not assumed); a key whose
// character never shows is counted and fails the run.
async function typingLatency(driver: WebDriver): Promise<number[]> {
  await driver.execute(`
    const content = document.querySelector('#ql-main-content .cm-content');
    content.focus();
    window.__qlLat = [];
    window.__qlMissed = 0;
    const caretLine = () => {
      const node = document.getSelection()?.focusNode;
      const el = node && (node.nodeType === 1 ? node : node.parentElement);
      return el?.closest('.cm-line')?.textContent ?? '';
    };
    window.addEventListener('keydown', () => {
      const t0 = performance.now();
      const before = caretLine().length;
      const check = () => {
        if (caretLine().length > before)
          requestAnimationFrame(() => setTimeout(() => window.__qlLat.push(performance.now() - t0), 0));
        else if (performance.now() - t0 > 5000) window.__qlMissed++;
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, { capture: true });`);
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
    await delay(30);
  }
  await driver.cmd("DELETE", "/actions");
  await driver.waitFor(`return window.__qlLat.length + window.__qlMissed === ${KEYS}`, "every key to be painted or missed", 10000);
  const missed = await driver.execute<number>(`return window.__qlMissed;`);
  if (missed > 0) throw new Error(`${missed} of ${KEYS} typed characters were never painted`);
  return driver.execute<number[]>(`return window.__qlLat;`);
}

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
      await delay(500);
      typing[file] = await typingLatency(app.driver);
      await app.driver.execute(`window.__qlLat = [];`);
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
