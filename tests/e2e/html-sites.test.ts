// Real documentation and live pages in the real program: Python's HTML documentation (Debian's
// python3.11-doc) searched with a common letter while the app keeps answering, its root-relative links
// and its search box; a site's two edited pages saved with Ctrl+S from the source drawer (asked
// first); an outside change to the entry page; and a live page that answers one click with a burst of
// new windows.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  invokeFromPage,
  sharedProgram,
  visibleWindow,
  windowGeometry,
  windowId,
  xdotool,
  type WebDriver,
} from "./harness.ts";
import { inFrame as framed, waitInFrame as waitInFramed } from "./frames.ts";
import { serveOnLoopback, type LoopbackServer } from "./hostile.ts";

const CTRL = "\uE009";
const ENTER = "\uE007";
const FRAME = 'iframe[title="Interactive HTML preview"]';
const LIVE = 'iframe[title="Live URL preview"]';
const PYTHON_DOCS = "/usr/share/doc/python3.11/html";

const inFrame = <T>(driver: WebDriver, script: string) => framed<T>(driver, FRAME, script);
const waitInFrame = (driver: WebDriver, script: string, what: string, timeoutMs?: number) =>
  waitInFramed(driver, FRAME, script, what, timeoutMs);

async function keys(driver: WebDriver, ...groups: (string | string[])[]): Promise<void> {
  const actions = groups.flatMap((g) =>
    Array.isArray(g)
      ? [
          ...g.map((value) => ({ type: "keyDown", value })),
          ...[...g].reverse().map((value) => ({ type: "keyUp", value })),
        ]
      : [...g].flatMap((k) => [
          { type: "keyDown", value: k },
          { type: "keyUp", value: k },
        ]),
  );
  await driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  await driver.cmd("DELETE", "/actions");
}

const tabCount = (driver: WebDriver) =>
  driver.execute<number>("return document.querySelectorAll('[data-ql-tab-path]').length");

async function waitFor(what: string, check: () => boolean, timeoutMs = 15000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

/** A real click (through the display server, as a user's) at the middle of an element of a frame. */
async function clickInFrame(
  run: { driver: WebDriver; app: { env: Record<string, string> } },
  frame: string,
  selector: string,
): Promise<void> {
  const frameAt = await run.driver.execute<{ x: number; y: number }>(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left, y: r.top };`,
    frame,
  );
  const el = await run.driver.cmd("POST", "/element", { using: "css selector", value: frame });
  await run.driver.cmd("POST", "/frame", { id: el });
  // Where the element is once the frame holds still: a page still settling (its scripts, fonts and
  // sidebars) can move it between the measure and the click, which then lands on something else.
  let at: { x: number; y: number } | null = null;
  const end = deadline(15000);
  for (;;) {
    const now = await run.driver.executeAsync<{ x: number; y: number; hit: boolean }>(
      `const [selector, done] = arguments;
       const el = document.querySelector(selector);
       el.scrollIntoView({ block: "center", behavior: "instant" });
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const r = el.getBoundingClientRect();
         const x = r.left + r.width / 2, y = r.top + r.height / 2;
         const hit = document.elementFromPoint(x, y);
         done({ x, y, hit: !!hit && (hit === el || el.contains(hit)) });
       }));`,
      selector,
    );
    const same = at !== null && Math.abs(at.x - now.x) < 1 && Math.abs(at.y - now.y) < 1;
    at = now.hit ? { x: now.x, y: now.y } : null;
    if ((same && now.hit) || Date.now() > end) break;
    await delay(100);
  }
  if (!at) throw new Error(`${selector} is not to be clicked in its frame`);
  await run.driver.cmd("POST", "/frame/parent", {});
  const win = windowId(run.app.env, "Quillet")!;
  const g = windowGeometry(run.app.env, win);
  xdotool(run.app.env, "windowactivate", "--sync", win);
  xdotool(
    run.app.env,
    "mousemove",
    "--sync",
    String(g.x + Math.round(frameAt.x + at.x)),
    String(g.y + Math.round(frameAt.y + at.y)),
  );
  xdotool(run.app.env, "click", "1");
}

describe("Python's documentation", () => {
  const os = join(PYTHON_DOCS, "library", "os.html");
  const run = sharedProgram({ windowManager: true, prepare: () => [os] });
  before(async () => {
    await waitInFrame(
      run.driver,
      "return !!document.getElementById('os-miscellaneous-operating-system-interfaces') || document.querySelectorAll('dl').length > 50",
      "os.html in its frame",
      60000,
    );
  });

  test('find "e" on os.html: the app answers within 100 ms throughout and the counter is right', async () => {
    const expected = await inFrame<number>(
      run.driver,
      `const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
       let text = "";
       for (let n = walker.nextNode(); n; n = walker.nextNode())
         if (!/^(script|style|noscript|title)$/i.test(n.parentElement?.tagName ?? "")) text += n.nodeValue;
       return text.toLowerCase().split("e").length - 1;`,
    );
    assert.ok(expected > 5000, `os.html has ${expected} of them`);
    await run.driver.execute("document.activeElement?.blur(); document.body.focus();");
    await keys(run.driver, [CTRL, "f"]);
    await run.driver.waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the find field",
    );
    // From the query on, the app page's own timer ticks every 10 ms: its longest gap is the longest the
    // app did not answer. The same is measured for a query found nowhere on the page, by turns: the
    // bar, the key and the machine's own load without any marking. The find of "e" must stay under
    // 100 ms, or (on a machine so loaded that the page alone is held longer) within half again of
    // that reference. A find that held the page itself (seconds, as one that marked every match at
    // once did) fails every try.
    const measure = async (query: string, count: string) => {
      await run.driver.execute(`document.querySelector('[aria-label="Find text"]').select()`);
      await keys(run.driver, "\uE003"); // Backspace: an empty query clears the count
      await run.driver.waitFor(
        `return document.querySelector('.ql-find-count')?.textContent === '0 / 0'`,
        "the count cleared",
      );
      await run.driver.execute(
        `window.__qlGap = { last: performance.now(), max: 0 };
         clearInterval(window.__qlGapTimer);
         window.__qlGapTimer = setInterval(() => {
           const now = performance.now();
           window.__qlGap.max = Math.max(window.__qlGap.max, now - window.__qlGap.last);
           window.__qlGap.last = now;
         }, 10);`,
      );
      await keys(run.driver, query);
      await run.driver.waitFor(
        `return document.querySelector('.ql-find-count')?.textContent === ${JSON.stringify(count)}`,
        `the counter at ${count}`,
        60000,
      );
      if (count !== "0 / 0") {
        await keys(run.driver, ENTER);
        await run.driver.waitFor(
          `return document.querySelector('.ql-find-count')?.textContent === '2 / ${expected}'`,
          "Enter to step to the second match",
        );
      } else {
        // The frame's answer of no match, once it has come.
        await delay(600);
      }
      return run.driver.execute<number>("clearInterval(window.__qlGapTimer); return window.__qlGap.max;");
    };
    const tries: { find: number; reference: number }[] = [];
    const passes = (t: { find: number; reference: number }) => t.find < 100 || t.find <= 1.5 * t.reference;
    for (let attempt = 0; attempt < 3 && !tries.some(passes); attempt++) {
      const reference = await measure("zqxjv", "0 / 0");
      tries.push({ find: await measure("e", `1 / ${expected}`), reference });
    }
    assert.ok(
      tries.some(passes),
      `the app stopped answering for ${tries.map((t) => `${Math.round(t.find)} (a query found nowhere: ${Math.round(t.reference)})`).join(", ")} ms`,
    );
    const marks = await inFrame<{ marks: number; active: string }>(
      run.driver,
      `return { marks: document.querySelectorAll('span.__ql_find').length,
                active: document.querySelector('span.__ql_find_active')?.textContent ?? '' }`,
    );
    assert.ok(marks.marks > 0 && marks.marks <= 100, `${marks.marks} marks drawn`);
    assert.equal(marks.active.toLowerCase(), "e");
    await run.driver.click('[aria-label="Close find"]');
  });

  test("the page says its styles are above the folder it was opened from", async () => {
    await run.driver.waitFor(
      `return [...document.querySelectorAll('[data-ql-preview-notice]')].some((n) => n.textContent.includes('../_static'))`,
      "the notice about ../_static",
    );
  });

  test("a link from the site's root is the site's file, not a web address", async () => {
    await run.driver.execute(`window.__qlTabs = document.querySelectorAll('[data-ql-tab-path]').length;`);
    await clickInFrame(run, FRAME, 'a[href="/bugs.html"]');
    // The site is the folder os.html was opened from, which has no bugs.html: the linked-file prompt.
    await run.driver.waitFor(
      `return document.querySelector('[data-ql-linked-file-prompt]')?.textContent.includes('/bugs.html')`,
      "the linked-file prompt",
    );
    assert.equal(await tabCount(run.driver), 1, "no live tab opened");
    await run.driver.click("[data-ql-linked-file-prompt] button");
  });

  test("using the search box says why search is not available", async () => {
    await clickInFrame(run, FRAME, 'form.search input[name="q"], form.inline-search input[name="q"]');
    await keys(run.driver, "path", ENTER);
    await run.driver.waitFor(
      `return [...document.querySelectorAll('[data-ql-preview-notice]')].some((n) => n.textContent.includes("Search isn't available here"))`,
      "the notice about search",
    );
  });
});

describe("a site with two edited pages", () => {
  let index = "";
  let page2 = "";
  const INDEX = `<!doctype html><html><body><h1>Home</h1><a id="to2" href="page2.html">Second</a></body></html>`;
  const PAGE2 = `<!doctype html><html><body><h1>Second</h1></body></html>`;
  const run = sharedProgram({
    prepare: (sb) => {
      const site = join(sb.work, "site");
      mkdirSync(site, { recursive: true });
      index = join(site, "index.html");
      page2 = join(site, "page2.html");
      writeFileSync(index, INDEX);
      writeFileSync(page2, PAGE2);
      return [index];
    },
  });
  before(async () => {
    await waitInFrame(
      run.driver,
      "return document.querySelector('h1')?.textContent === 'Home'",
      "the entry page",
    );
  });

  const typeAtStart = async (text: string) => {
    await run.driver.waitFor(
      `return !!document.querySelector('[data-ql-html-source-drawer] .cm-content')`,
      "the drawer's editor",
    );
    await run.driver.execute(`document.querySelector('[data-ql-html-source-drawer] .cm-content').focus()`);
    await keys(run.driver, [CTRL, "\uE011"]); // Ctrl+Home
    await keys(run.driver, text);
  };

  test("Ctrl+S in the drawer asks about both pages before it writes either", async () => {
    await run.driver.click('[aria-label="Toggle source"]');
    await typeAtStart("<!-- one -->");
    await run.driver.execute(`document.querySelector('[data-ql-html-source-drawer] .cm-content').blur()`);
    // The edit rebuilds the page a moment later: the click goes to whichever document is there then.
    const end = deadline(15000);
    const onPage2 = () =>
      run.driver.execute<boolean>(
        `return !!document.querySelector('[data-ql-preview-address]')?.textContent.includes('page2.html')`,
      );
    while (!(await onPage2())) {
      if (Date.now() > end) throw new Error("timed out following the link to the second page");
      try {
        const el = await run.driver.cmd("POST", "/element", { using: "css selector", value: FRAME });
        await run.driver.cmd("POST", "/frame", { id: el });
        await run.driver.click("#to2");
      } catch {
        // the frame was being replaced
      } finally {
        await run.driver.cmd("POST", "/frame/parent", {});
      }
      await delay(300);
    }
    await typeAtStart("<!-- two -->");
    await run.driver.waitFor(
      `return document.querySelector('[data-ql-preview-address]')?.textContent.endsWith(' *')`,
      "the second page unsaved",
    );
    await keys(run.driver, [CTRL, "s"]);
    await run.driver.waitFor(
      `return [...document.querySelectorAll('[data-ql-dirty-pages] li')].map((l) => l.textContent).join(',') === 'index.html *,page2.html *'`,
      "the question listing both pages",
    );
    assert.equal(readFileSync(index, "utf8"), INDEX, "index.html not written before the answer");
    assert.equal(readFileSync(page2, "utf8"), PAGE2, "page2.html not written before the answer");
    await run.driver.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click()`,
    );
    await delay(500);
    assert.equal(readFileSync(page2, "utf8"), PAGE2, "Cancel writes nothing");
    await run.driver.execute(`document.querySelector('[data-ql-html-source-drawer] .cm-content').focus()`);
    await keys(run.driver, [CTRL, "s"]);
    await run.driver.waitFor(
      `return !!document.querySelector('[data-ql-dirty-pages]')`,
      "the question again",
    );
    await run.driver.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Save all').click()`,
    );
    await waitFor(
      "both pages written",
      () =>
        readFileSync(index, "utf8").startsWith("<!-- one -->") &&
        readFileSync(page2, "utf8").startsWith("<!-- two -->"),
    );
    await run.driver.click('[aria-label="Back"]');
    await run.driver.click('[aria-label="Toggle source"]');
  });

  test("an outside change to the entry page shows in the page", async () => {
    await waitInFrame(
      run.driver,
      "return document.querySelector('h1')?.textContent === 'Home'",
      "the entry page",
    );
    writeFileSync(index, INDEX.replace("<h1>Home</h1>", "<h1>Changed outside</h1>"));
    await waitInFrame(
      run.driver,
      "return document.querySelector('h1')?.textContent === 'Changed outside'",
      "the page to show the file's new text",
    );
  });
});

describe("a live page", () => {
  let server: LoopbackServer;
  let remote = "";
  const opened: string[] = [];
  before(async () => {
    server = await serveOnLoopback((req, res) => {
      if (req.url?.startsWith("/popup")) opened.push(req.url);
      res.setHeader("content-type", "text/html");
      res.end(
        req.url === "/page"
          ? `<!doctype html><title>burst</title><body style="margin:0">
             <button id="burst" style="width:200px;height:60px">open</button>
             <a id="blank" href="/popup/link" target="_blank" style="display:block;width:200px;height:40px">link</a>
             <script>document.getElementById("burst").onclick = () => {
               for (let i = 0; i < 40; i++) window.open("/popup/" + i, "_blank");
             };</script></body>`
          : "<p>popup</p>",
      );
    });
    remote = server.origin;
  });
  const run = sharedProgram({ windowManager: true });
  after(() => server?.close());

  test("one click opens one tab, and the page shows on white", async () => {
    await waitFor("the program's window", () => visibleWindow(run.app.env, "Quillet"));
    await run.driver.execute(
      `window.dispatchEvent(new CustomEvent("quillet:open-url-tab", { detail: arguments[0] }));`,
      `${remote}/page`,
    );
    await run.driver.waitFor(`return document.querySelector('${LIVE}') !== null`, "the live frame", 30000);
    await waitInFramed(run.driver, LIVE, "return !!document.getElementById('burst')", "the live page");
    assert.equal(
      await run.driver.execute<string>(
        `return getComputedStyle(document.querySelector('${LIVE}')).backgroundColor`,
      ),
      "rgb(255, 255, 255)",
    );
    await clickInFrame(run, LIVE, "#burst");
    await run.driver.waitFor(
      "return document.querySelectorAll('[data-ql-tab-path]').length >= 2",
      "a tab for the click",
    );
    // Whatever the click set off has reached the workspace by the time a command comes back.
    await invokeFromPage(run.driver, "is_setup_restore_active");
    await delay(1000);
    assert.equal(await tabCount(run.driver), 2, "one tab for one click");
    // A link with a target is one click too, and opens one more.
    await run.driver.execute(
      `[...document.querySelectorAll('[data-ql-tab-path]')].find((t) => t.dataset.qlTabPath.endsWith('/page')).click()`,
    );
    await run.driver.waitFor(`return document.querySelector('${LIVE}') !== null`, "the live frame again");
    await waitInFramed(run.driver, LIVE, "return !!document.getElementById('blank')", "the live page again");
    await clickInFrame(run, LIVE, "#blank");
    await run.driver.waitFor(
      "return document.querySelectorAll('[data-ql-tab-path]').length >= 3",
      "a tab for the link",
    );
    await invokeFromPage(run.driver, "is_setup_restore_active");
    await delay(1000);
    assert.equal(await tabCount(run.driver), 3);
  });
});
