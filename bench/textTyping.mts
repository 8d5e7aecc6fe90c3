// What the text benchmarks of the real program share: when a tab's editor is painted, when its open
// started and how long its read took (from the page's own diagnostics), closing the active tab, and
// keystroke-to-paint in the active editor.

import { setTimeout as delay } from "node:timers/promises";
import type { WebDriver } from "../tests/e2e/harness.ts";

export const KEYS = 40;

/** A text of ordinary lines of exactly `bytes` bytes. */
export function textOfSize(bytes: number): string {
  const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// Until the tab of `path` shows its editor: answers the page time (Date.now) of the paint after it.
export async function paintedAt(driver: WebDriver, path: string): Promise<number> {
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
export async function openStartedAt(driver: WebDriver, path: string): Promise<number> {
  return driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'open:start' && x.detail === arguments[0]).pop();
     return e ? Date.parse(e.t) : NaN;`,
    path,
  );
}

// How long the read took (host read and transfer), from the page's "open:read" timing.
export async function readTook(driver: WebDriver, name: string): Promise<number> {
  return driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'open:read' && (x.detail || '').startsWith('txt:' + arguments[0] + ';')).pop();
     const m = e && /(\\d+)ms$/.exec(e.detail);
     return m ? Number(m[1]) : NaN;`,
    name,
  );
}

export async function closeActive(driver: WebDriver) {
  await driver.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true }));`);
  await delay(200);
}

// Keystroke-to-paint of KEYS typed characters in the active editor: from the key press to the frame
// after the one in which the character is in the caret's line (checked, not assumed); a key whose
// character never shows is counted and fails the run.
export async function typingLatency(driver: WebDriver, keys = KEYS): Promise<number[]> {
  await driver.execute(`
    const content = document.querySelector('#ql-main-content .cm-content');
    content.focus();
    window.__qlLat = [];
    window.__qlMissed = 0;
    if (window.__qlLatListening) return;
    window.__qlLatListening = true;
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
  for (let i = 0; i < keys; i++) {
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
  await driver.waitFor(
    `return window.__qlLat.length + window.__qlMissed === ${keys}`,
    "every key to be painted or missed",
    10000,
  );
  const missed = await driver.execute<number>(`return window.__qlMissed;`);
  if (missed > 0) throw new Error(`${missed} of ${keys} typed characters were never painted`);
  return driver.execute<number[]>(`return window.__qlLat;`);
}
