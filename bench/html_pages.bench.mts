// HTML pages of a real documentation set (Debian's python3.11-doc) in the program beside a bare
// WebKitGTK view of the same files (bench/bare_webview under WebDriver), runs alternating, medians:
//   open: a page shown afresh, from the ask to its content on screen (the program: a later launch
//     hands it the file, which opens in a tab; the bare view: a navigation to the file);
//   follow a link: a click on a link of the page shown, to the linked page's content on screen;
//   the longest the app page did not answer (its own 10 ms timer's longest gap) while each ran;
//   find "e" on os.html: from the query to the counter's final answer, and the longest gap meanwhile;
//   a drawer edit: from the key typed in the source drawer to the page showing it.
// Each side's "on screen" is polled through WebDriver the same way (a look every 10 ms), so both pay
// the same for the looking.
// Targets: open and follow within 2× the bare view; no gap over about 100 ms; a drawer edit within
// 300 ms.
// Run: bench/in_app.sh html_pages.bench.mts [build-dir [RUNS]]   (default 5 runs)

import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  BIN,
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  type WebDriver,
} from "../tests/e2e/harness.ts";
import { median } from "./pageCalls.mts";

const runs = Number(process.argv[2] ?? 5);
const bare = join(dirname(BIN), "../bench/bare_webview");
const DOCS = "/usr/share/doc/python3.11/html";
const INDEX = join(DOCS, "index.html");
const OS = join(DOCS, "library", "os.html");
// The frame of the tab in front (the tabs behind stay mounted, hidden).
const FRAME = '[data-ql-tab]:not([aria-hidden="true"]) iframe[title="Interactive HTML preview"]';
const TIMEOUT_MS = 60000;

async function inFrame<T>(driver: WebDriver, script: string, ...args: unknown[]): Promise<T> {
  const el = await driver.cmd("POST", "/element", { using: "css selector", value: FRAME });
  await driver.cmd("POST", "/frame", { id: el });
  try {
    return await driver.execute<T>(script, ...args);
  } finally {
    await driver.cmd("POST", "/frame/parent", {});
  }
}

// Polls `check` every 10 ms until it answers true; the moment it did, in ms since `t0`.
async function pollUntil(check: () => Promise<boolean>, t0: number, what: string): Promise<number> {
  const end = Date.now() + TIMEOUT_MS;
  for (;;) {
    try {
      if (await check()) return performance.now() - t0;
    } catch {
      // the frame or page is being replaced
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(10);
  }
}

const GAP_START = `window.__qlGap = { last: performance.now(), max: 0 };
  clearInterval(window.__qlGapTimer);
  window.__qlGapTimer = setInterval(() => {
    const now = performance.now();
    window.__qlGap.max = Math.max(window.__qlGap.max, now - window.__qlGap.last);
    window.__qlGap.last = now;
  }, 10);`;
const GAP_END = "clearInterval(window.__qlGapTimer); return window.__qlGap.max;";

const hasHeading = (id: string) => `return !!document.getElementById(${JSON.stringify(id)})`;
// os.html's and library/index.html's first headings.
const OS_ID = "module-os";
const LIBRARY_ID = "the-python-standard-library";

const desktop = await startDesktop();
const sb = makeSandbox();
const env = { ...process.env, ...desktop.env, ...sb.env } as Record<string, string>;
const app = await startApp(desktop, sb, [INDEX]);
const ref = await startApp(desktop, sb, [], bare);

type Side = { open: number[]; follow: number[]; gap: number[] };
const ours: Side = { open: [], follow: [], gap: [] };
const theirs: Side = { open: [], follow: [], gap: [] };
const find: { ms: number[]; gap: number[] } = { ms: [], gap: [] };
const edits: number[] = [];

async function programRound(): Promise<void> {
  const d = app.driver;
  // Open: a later launch hands os.html over; its tab shows it.
  await d.execute(GAP_START);
  let t0 = performance.now();
  const launch = spawnSync(BIN, [OS], { env, timeout: 30000 });
  if (launch.status !== 0) throw new Error("the later launch failed");
  ours.open.push(await pollUntil(() => inFrame<boolean>(d, hasHeading(OS_ID)), t0, "os.html"));
  ours.gap.push(await d.execute<number>(GAP_END));
  // Close it again, so the next round opens it afresh.
  await d.execute(
    `const tab = [...document.querySelectorAll('[data-ql-tab-path]')].find((t) => t.dataset.qlTabPath === arguments[0]);
     tab.querySelector('[aria-label^="Close"]').click();`,
    OS,
  );
  await d.waitFor(
    `return ![...document.querySelectorAll('[data-ql-tab-path]')].some((t) => t.dataset.qlTabPath === ${JSON.stringify(OS)})`,
    "os.html's tab to close",
    TIMEOUT_MS,
  );
  // Follow: index.html's link to the library's index, in the same tab; then back.
  await pollUntil(
    () => inFrame<boolean>(d, `return !!document.querySelector('a[href="library/index.html"]')`),
    0,
    "index.html",
  );
  await d.execute(GAP_START);
  t0 = performance.now();
  // A click as WebDriver makes it (a user's gesture, which the page's links need), inside the frame.
  {
    const el = await d.cmd("POST", "/element", { using: "css selector", value: FRAME });
    await d.cmd("POST", "/frame", { id: el });
    await d.click('a[href="library/index.html"]');
    await d.cmd("POST", "/frame/parent", {});
  }
  ours.follow.push(
    await pollUntil(() => inFrame<boolean>(d, hasHeading(LIBRARY_ID)), t0, "library/index.html"),
  );
  ours.gap.push(await d.execute<number>(GAP_END));
  await d.click('[aria-label="Back"]');
  await pollUntil(
    () => inFrame<boolean>(d, `return !!document.querySelector('a[href="library/index.html"]')`),
    0,
    "back at index.html",
  );
}

async function bareRound(): Promise<void> {
  const d = ref.driver;
  await d.cmd("POST", "/url", { url: "about:blank" });
  let t0 = performance.now();
  // The navigation's answer comes once the page has loaded; the heading is then there.
  await d.cmd("POST", "/url", { url: `file://${OS}` });
  theirs.open.push(await pollUntil(() => d.execute<boolean>(hasHeading(OS_ID)), t0, "os.html"));
  await d.cmd("POST", "/url", { url: `file://${INDEX}` });
  t0 = performance.now();
  await d.click('a[href="library/index.html"]');
  theirs.follow.push(
    await pollUntil(() => d.execute<boolean>(hasHeading(LIBRARY_ID)), t0, "library/index.html"),
  );
}

async function findAndEdit(): Promise<void> {
  const d = app.driver;
  const launch = spawnSync(BIN, [OS], { env, timeout: 30000 });
  if (launch.status !== 0) throw new Error("the later launch failed");
  await pollUntil(() => inFrame<boolean>(d, hasHeading(OS_ID)), 0, "os.html");
  for (let i = 0; i < runs; i++) {
    await d.execute(
      `document.activeElement?.blur(); window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true }));`,
    );
    await d.waitFor(`return !!document.querySelector('[aria-label="Find text"]')`, "the find bar");
    await d.execute(GAP_START);
    const t0 = performance.now();
    await d.execute(
      `const f = document.querySelector('[aria-label="Find text"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
       set.call(f, "e"); f.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    find.ms.push(
      await pollUntil(
        async () =>
          /^1 \/ \d{4,}$/.test(
            (await d.execute<string>(`return document.querySelector('.ql-find-count')?.textContent ?? ''`)) ??
              "",
          ),
        t0,
        "the find's count",
      ),
    );
    find.gap.push(await d.execute<number>(GAP_END));
    await d.click('[aria-label="Close find"]');
    await delay(300);
  }
  await d.click('[data-ql-tab]:not([aria-hidden="true"]) [aria-label="Toggle source"]');
  await d.waitFor(
    `return !!document.querySelector('[data-ql-html-source-drawer] .cm-content')`,
    "the drawer",
  );
  for (let i = 0; i < runs; i++) {
    const word = `Edited${i}x`;
    // The caret right after the page's first heading tag, then one key typed as a user types it.
    await d.execute(
      `const cm = document.querySelector('[data-ql-html-source-drawer] .cm-content');
       const view = cm.cmTile?.root?.view ?? cm.cmView?.rootView?.view;
       const at = view.state.doc.toString().indexOf('<h1>') + 4;
       view.dispatch({ selection: { anchor: at } });
       view.dispatch(view.state.replaceSelection(arguments[0].slice(0, -1)));
       view.focus();`,
      word,
    );
    // The page shows the text so far before the key that is timed.
    await pollUntil(
      () => inFrame<boolean>(d, `return document.body.textContent.includes(arguments[0])`, word.slice(0, -1)),
      0,
      "the text before the key",
    );
    const t0 = performance.now();
    await d.cmd("POST", "/actions", {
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
    edits.push(
      await pollUntil(
        () => inFrame<boolean>(d, `return document.body.textContent.includes(arguments[0])`, word),
        t0,
        "the edit in the page",
      ),
    );
  }
}

try {
  await waitForPage(app.driver);
  await pollUntil(
    () => inFrame<boolean>(app.driver, `return !!document.querySelector('a[href="library/index.html"]')`),
    0,
    "index.html",
  );
  // One warm-up round of each, so both read the files from the cache.
  // (QUILLET_BENCH_ONLY=find skips the open and follow rounds.)
  const only = process.env.QUILLET_BENCH_ONLY;
  if (only !== "find") await programRound();
  if (only !== "find") await bareRound();
  ours.open.length = ours.follow.length = ours.gap.length = theirs.open.length = theirs.follow.length = 0;
  for (let i = 0; i < runs && only !== "find"; i++) {
    if (i % 2) {
      await bareRound();
      await programRound();
    } else {
      await programRound();
      await bareRound();
    }
  }
  const ms = (xs: number[]) => `${Math.round(median(xs))} ms (min ${Math.round(Math.min(...xs))})`;
  const ratio = (a: number[], b: number[]) => (median(a) / median(b)).toFixed(2);
  console.log(`medians of ${runs} alternating runs, Python's documentation`);
  console.log(
    `open os.html: quillet ${ms(ours.open)}, bare view ${ms(theirs.open)}; ratio ${ratio(ours.open, theirs.open)}`,
  );
  console.log(
    `follow a link to library/index.html: quillet ${ms(ours.follow)}, bare view ${ms(theirs.follow)}; ratio ${ratio(ours.follow, theirs.follow)}`,
  );
  console.log(
    `longest the app did not answer while a page opened or loaded: ${Math.round(Math.max(...ours.gap))} ms (median ${Math.round(median(ours.gap))})`,
  );
  await findAndEdit();
  console.log(
    `find "e" on os.html: ${ms(find.ms)} to the count; longest the app did not answer ${Math.round(Math.max(...find.gap))} ms (median ${Math.round(median(find.gap))})`,
  );
  console.log(
    `a drawer edit to the page showing it: ${ms(edits)}; ratio to the 300 ms target ${(median(edits) / 300).toFixed(2)}`,
  );
} finally {
  await ref.stop();
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
