// What the text benchmarks of the real program share: when a tab's editor is painted, when its open
// started and how long its read took (from the page's own diagnostics), closing the active tab,
// keystroke-to-paint in the active editor, and bursts of real key presses timed in the page.

import { spawnSync } from "node:child_process";
import { setTimeout as delay } from "node:timers/promises";
import type { WebDriver } from "../tests/e2e/harness.ts";

export const KEYS = 40;

/** A text of ordinary lines of exactly `bytes` bytes. */
export function textOfSize(bytes: number): string {
  const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

/** A minified JSON text of about `bytes` bytes on one line, with `blanks` blanks after its first member. */
export function minifiedJson(bytes: number, blanks = 0): string {
  const items: string[] = [];
  let length = 12;
  for (let i = 0; length < bytes; i++) {
    const item = `{"id":${i},"name":"item ${i}","tags":["alpha","beta"],"ok":true}`;
    items.push(item);
    length += item.length + 1;
  }
  return `{"v":1${" ".repeat(blanks)},"items":[${items.join(",")}]}`;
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

// ---- Bursts of real key presses ---------------------------------------------------------------------

/** One typed key as the page saw it, on the page's clock (performance.now()). */
export type KeyRecord = { pressed: number; handled: number; painted: number };

// Records every key typed into the focused editor of a page, the program's or the reference's: when
// the key was pressed (the event's own time stamp, which the engine takes from the key event it got,
// so a page that is busy when the key comes still counts the wait), when the page's handler saw it,
// and when its character was first on screen (the frame in which the caret's line first holds it has
// been drawn). Installed once per page; `window.__qlKeys` collects the records.
export const KEY_PROBE = `
  window.__qlKeys = [];
  if (window.__qlKeyProbe) return;
  window.__qlKeyProbe = true;
  const caretLine = () => {
    const node = document.getSelection()?.focusNode;
    const el = node && (node.nodeType === 1 ? node : node.parentElement);
    return el?.closest('.cm-line')?.textContent ?? '';
  };
  window.addEventListener('keydown', (e) => {
    const handled = performance.now();
    const record = { pressed: e.timeStamp, handled, painted: NaN };
    window.__qlKeys.push(record);
    const before = caretLine().length;
    const check = () => {
      if (caretLine().length > before) setTimeout(() => (record.painted = performance.now()), 0);
      else if (performance.now() - handled > 10000) record.painted = -1;
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, { capture: true });`;

/** The X window of a process (the first visible one it maps). */
export function windowOf(env: Record<string, string>, pid: number): string {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], {
    env,
    encoding: "utf8",
  });
  const id = r.stdout.trim().split("\n").pop();
  if (r.status !== 0 || !id) throw new Error(`no visible window of process ${pid}`);
  return id;
}

/** One burst's keys: as the page timed them, and from the press to the pixels on screen. */
export type Burst = { page: KeyRecord[]; screen: number[] };

/**
 * Types a burst into the window `id`, whose page has KEY_PROBE installed and its editor focused:
 * bench/key_paint presses one key, waits for it to show (it measures one character's ink), then
 * presses `keys` more `gapMs` apart as real key presses from the X server (XTest, as a keyboard
 * would), whatever the page does meanwhile, and times each from its press to its character on screen.
 * With `newLine`, the burst goes on a line of its own (End, Return first), so its characters are the
 * only ink its line gains; with `takeBack`, its characters are deleted again after it. Answers the page's records (without the first key's) and key_paint's times.
 */
export async function typeBurst(
  driver: WebDriver,
  env: Record<string, string>,
  id: string,
  keys: number,
  gapMs: number,
  opts: { keyPaint: string; newLine: boolean; takeBack?: boolean },
): Promise<Burst> {
  spawnSync("xdotool", ["windowraise", id], { env });
  spawnSync("xdotool", ["windowfocus", "--sync", id], { env });
  if (opts.newLine) {
    spawnSync("xdotool", ["key", "End", "Return"], { env });
    await delay(300);
  }
  // The focused editor's visible area without its scroll bars (drawn over the text, the engine's fade
  // in as the text grows), in the window's pixels (the page fills the window).
  const area = await driver.execute<number[]>(`
    window.__qlKeys = [];
    const s = document.activeElement.closest('.cm-editor').querySelector('.cm-scroller');
    const r = s.getBoundingClientRect();
    return [r.left, r.top, s.clientWidth - 16, s.clientHeight - 16].map(Math.round);`);
  const run = spawnSync(opts.keyPaint, [id, String(gapMs), String(keys), "m", ...area.map(String)], {
    env,
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`key_paint: ${run.stderr}`);
  const screen = run.stdout.trim().split("\n").map(Number);
  await driver.waitFor(
    `return window.__qlKeys.length === ${keys + 1} && window.__qlKeys.every((k) => !Number.isNaN(k.painted))`,
    "every key of the burst to be painted",
    30000,
  );
  const page = await driver.execute<KeyRecord[]>(`return window.__qlKeys.slice(1);`);
  // A line that is typed into again and again (the long one) gets back its own text, so that the next
  // burst's characters are not pushed out of view by this one's.
  if (opts.takeBack)
    spawnSync("xdotool", ["key", "--delay", "20", ...Array(keys + 1).fill("BackSpace")], { env });
  if (page.some((k) => k.painted < 0)) throw new Error("a typed character was never painted");
  return { page, screen };
}
