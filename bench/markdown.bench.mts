// Markdown benchmark in the real program, three parts in one run:
// 1. opening a 1 MB Markdown document to its first rendered screen, beside opening the same bytes in
//    the source editor (as a text file), taken in turns;
// 2. keystroke-to-paint in a paragraph of the editable preview, 1 MB document beside 10 KB;
// 3. keystroke-to-paint in the source drawer, 1 MB document beside 10 KB;
// 4. the longest time the page does not answer while the rest of a 1 MB document fills in after its
//    first screen, beside the longest while the page is idle as long (the target: about 100 ms).
// Prints min and median of each and the ratios (the targets: at most 2). Run: node --import tsx
// bench/markdown.bench.mts [rounds] (build first; uses QUILLET_BIN or build/app/quillet). tsx comes
// from tests/e2e/node_modules.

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

const ROUNDS = Number(process.argv[2] ?? 5);
const KEYS = 30;

/** A Markdown document of about `bytes`: sections of headings, paragraphs, lists, code and tables. */
function markdownOfSize(bytes: number): string {
  const section = (i: number) =>
    [
      `## Section ${i}`,
      "",
      `Paragraph ${i} tells of *opening* and **reviewing** a document, with \`code\` and a [link](https://example.com/${i}).`,
      "It runs on to a second line so that it wraps like real prose does in a long file.",
      "",
      "- first point",
      "- second point",
      "",
      "```js",
      `const section = ${i};`,
      "```",
      "",
      "| name | value |",
      "| ---- | ----: |",
      `| row | ${i} |`,
      "",
    ].join("\n");
  let text = "# Benchmark\n\nThe opening paragraph to type in.\n\n```text\nsource jump\n```\n\n";
  for (let i = 0; text.length < bytes; i++) text += section(i) + "\n";
  return text;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const min = (xs: number[]) => Math.min(...xs);

// The start of the most recent open of the path, from the page's own diagnostics.
async function openStartedAt(driver: WebDriver, path: string): Promise<number> {
  return driver.execute<number>(
    `const list = JSON.parse(localStorage.getItem('ql.diagnostics') || '[]');
     const e = list.filter((x) => x.msg === 'open:start' && x.detail === arguments[0]).pop();
     return e ? Date.parse(e.t) : NaN;`,
    path,
  );
}

// Until the tab of `path` shows `selector`: answers the page time of the paint after it.
async function paintedAt(driver: WebDriver, path: string, selector: string): Promise<number> {
  return driver.executeAsync<number>(
    `const [path, selector, done] = arguments;
     const ready = () => {
       const button = [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath === path);
       const active = button && (button.getAttribute('aria-current') === 'page' || button.getAttribute('aria-selected') === 'true');
       return active && document.querySelector('#ql-main-content ' + selector);
     };
     const poll = () => (ready() ? requestAnimationFrame(() => setTimeout(() => done(Date.now()), 0)) : setTimeout(poll, 2));
     poll();`,
    path,
    selector,
  );
}

async function closeActive(driver: WebDriver) {
  await driver.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true }));`);
  await delay(300);
}

// Keystroke-to-paint of KEYS typed characters where the caret is: from the key press to the frame
// that shows it.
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
    await delay(60);
  }
  await driver.cmd("DELETE", "/actions");
  await delay(500);
  return driver.execute<number[]>(`return window.__qlLat;`);
}

// The caret after the first occurrence of `needle` in the elements under `root`.
async function caretAfter(driver: WebDriver, root: string, needle: string) {
  await driver.execute(
    `const [root, needle] = arguments;
     const el = document.querySelector('#ql-main-content ' + root);
     el.closest('[contenteditable]').focus();
     const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const at = n.data.indexOf(needle);
       if (at < 0) continue;
       const r = document.createRange();
       r.setStart(n, at + needle.length);
       r.collapse(true);
       getSelection().removeAllRanges();
       getSelection().addRange(r);
       return;
     }
     throw new Error('no such text: ' + needle);`,
    root,
    needle,
  );
  await delay(200);
}

async function main() {
  const desktop = await startDesktop();
  const sb = makeSandbox();
  const small = join(sb.work, "small.md");
  const big = join(sb.work, "big.md");
  const bigSource = join(sb.work, "big-source.txt");
  const bigText = markdownOfSize(1024 * 1024);
  writeFileSync(small, markdownOfSize(10 * 1024));
  writeFileSync(big, bigText);
  writeFileSync(bigSource, bigText);
  const app = await startApp(desktop, sb);
  const d = app.driver;
  try {
    await d.waitFor(`return document.querySelector('[data-ql-app]') !== null`, "the page");
    const opens: Record<string, number[]> = { md: [], txt: [] };
    for (let r = 0; r < ROUNDS; r++) {
      for (const [kind, file, selector] of [
        ["md", big, ".ql-pm-markdown-doc > *"],
        ["txt", bigSource, ".cm-line"],
      ] as const) {
        launchDirect(app.env, [file]);
        const painted = await paintedAt(d, file, selector);
        opens[kind].push(painted - (await openStartedAt(d, file)));
        await closeActive(d);
      }
    }

    // A timer that should run every 5 ms: the longest wait between two of its runs is the longest
    // time the page did not answer.
    const startBeat = () =>
      d.execute(
        `const g = (window.__qlBeat = { last: performance.now(), max: 0, stop: false });
         const tick = () => { const n = performance.now(); g.max = Math.max(g.max, n - g.last); g.last = n; if (!g.stop) setTimeout(tick, 5); };
         setTimeout(tick, 5);`,
      );
    const stopBeat = () => d.execute<number>(`window.__qlBeat.stop = true; return window.__qlBeat.max;`);
    const stalls: number[] = [];
    const idle: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      launchDirect(app.env, [big]);
      await paintedAt(d, big, ".ql-pm-markdown-doc > *");
      const began = Date.now();
      await startBeat();
      await d.waitFor(`return !document.querySelector(".ql-md-pending")`, "the whole document", 600000);
      stalls.push(await stopBeat());
      const took = Date.now() - began;
      await closeActive(d);
      await delay(500);
      await startBeat();
      await delay(took);
      idle.push(await stopBeat());
    }

    const preview: Record<string, number[]> = {};
    const drawer: Record<string, number[]> = {};
    for (const file of [small, big]) {
      launchDirect(app.env, [file]);
      await paintedAt(d, file, ".ql-pm-markdown-doc > *");
      await d.waitFor(`return !document.querySelector(".ql-md-pending")`, "the whole document", 600000);
      await delay(1000);
      // A long document holds its blocks in groups: the paragraph is not a child of the editor itself.
      await caretAfter(d, ".ql-pm-markdown-doc p", "type in");
      preview[file] = await typingLatency(d);
      // A double-click on a protected block opens the source drawer.
      await d.execute(
        `document.querySelector('#ql-main-content [data-ql-protected-block="code"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`,
      );
      await d.waitFor(`return !!document.querySelector('#ql-main-content .cm-content')`, "the drawer", 30000);
      await delay(1000);
      await caretAfter(d, ".cm-content", "type in");
      // The edited tab stays open (closing it would ask about saving); the next one opens beside it.
      drawer[file] = await typingLatency(d);
    }

    const line = (what: string, a: number[], b: number[], an: string, bn: string) => {
      console.log(
        `${what}: ${an} min ${min(a).toFixed(1)} / median ${median(a).toFixed(1)} ms, ` +
          `${bn} min ${min(b).toFixed(1)} / median ${median(b).toFixed(1)} ms; ` +
          `ratio (median) ${(median(b) / Math.max(median(a), 0.1)).toFixed(2)}`,
      );
    };
    line("open to first screen", opens.txt, opens.md, "source editor", "Markdown preview");
    line("keystroke to paint, preview", preview[small], preview[big], "10 KB", "1 MB");
    line("keystroke to paint, source drawer", drawer[small], drawer[big], "10 KB", "1 MB");
    line("longest time the page does not answer", idle, stalls, "idle", "1 MB filling in");
  } finally {
    await app.stop();
    await desktop.stop();
    cleanup(sb);
  }
}

await main();
