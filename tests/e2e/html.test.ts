// HTML documents in the real program: a site's pages open in one tab (a link with a fragment scrolls
// there, Back restores the scroll), find works in both views, a drawer edit saved reaches the file;
// and a hostile page, interactive or in the safe preview, gets nowhere: no command runs, no script
// runs in the app page, no tab opens, and the safe preview makes no request at all.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import { deadline, invokeFromPage, sharedProgram, type WebDriver } from "./harness.ts";
import { inFrame as framed, waitInFrame as waitInFramed } from "./frames.ts";
import { channelRouteAttempts, serveOnLoopback, type LoopbackServer } from "./hostile.ts";

const CTRL = "\uE009";
const FRAME = 'iframe[title="Interactive HTML preview"], iframe[title="HTML preview"]';

async function keys(driver: WebDriver, ...groups: (string | string[])[]): Promise<void> {
  const actions = groups.flatMap((g) => {
    if (!Array.isArray(g))
      return [...g].flatMap((k) => [
        { type: "keyDown", value: k },
        { type: "keyUp", value: k },
      ]);
    return [
      ...g.map((value) => ({ type: "keyDown", value })),
      ...[...g].reverse().map((value) => ({ type: "keyUp", value })),
    ];
  });
  await driver.cmd("POST", "/actions", {
    actions: [{ type: "key", id: "kb", actions }],
  });
  await driver.cmd("DELETE", "/actions");
}

const inFrame = <T>(driver: WebDriver, script: string) => framed<T>(driver, FRAME, script);
const waitInFrame = (driver: WebDriver, script: string, what: string, timeoutMs?: number) =>
  waitInFramed(driver, FRAME, script, what, timeoutMs);

/** Switches the active HTML tab between its interactive view and the safe preview, as the view menu does. */
async function setView(driver: WebDriver, view: "interactive" | "preview"): Promise<void> {
  await driver.execute(
    `const el = document.querySelector('[data-ql-html-document]');
     const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
     for (let f = el[key]; f; f = f.return)
       if (f.memoizedProps && typeof f.memoizedProps.onChangeView === 'function') { f.memoizedProps.onChangeView(arguments[0]); return; }
     throw new Error('no view switch found');`,
    view,
  );
  const title = view === "preview" ? "HTML preview" : "Interactive HTML preview";
  await driver.waitFor(`return !!document.querySelector('iframe[title="${title}"]')`, `the ${view} frame`);
}

const addressEndsWith = (driver: WebDriver, name: string) =>
  driver.waitFor(
    `return document.querySelector('[data-ql-preview-address]')?.textContent.endsWith(${JSON.stringify(name)})`,
    `the address to show ${name}`,
  );

describe("HTML documents", () => {
  let index: string;

  const run = sharedProgram({
    prepare: (sb) => {
      const site = join(sb.work, "site");
      mkdirSync(join(site, "css"), { recursive: true });
      index = join(site, "index.html");
      writeFileSync(
        index,
        `<!doctype html><html><head><title>Home</title><link rel="stylesheet" href="css/site.css"></head><body>
         <nav style="position:fixed;top:0;left:0;background:#fff"><a id="to2" href="page2.html#intro">Second page</a></nav>
         <h1>Home needle</h1><p>Another needle here.</p><script src="app.js"></script>
         <div style="height:4000px"></div></body></html>`,
      );
      writeFileSync(join(site, "css", "site.css"), "h1 { color: rgb(1, 2, 3); }");
      writeFileSync(join(site, "app.js"), "document.body.dataset.ran = 'yes';");
      writeFileSync(
        join(site, "page2.html"),
        `<!doctype html><body><div style="height:2500px">top</div><h2 id="intro">Intro</h2><div style="height:2500px"></div></body>`,
      );
      return [index];
    },
  });
  before(async () => {
    await waitInFrame(
      run.driver,
      "return document.body.dataset.ran === 'yes'",
      "the page's own script to run",
    );
  });

  test("the page runs with its local script and style sheet", async () => {
    const seen = await inFrame<{ color: string; origin: string }>(
      run.driver,
      "return { color: getComputedStyle(document.querySelector('h1')).color, origin: location.origin }",
    );
    assert.deepEqual(seen, { color: "rgb(1, 2, 3)", origin: "null" });
  });

  test("page2.html#intro opens in the tab at its fragment; Back restores the entry's scroll", async () => {
    // The tab keeps the scroll position its frame last reported; the scroll counts once it is reported.
    await run.driver.execute(
      `window.__qlFrameScroll = null;
       window.addEventListener("message", (e) => {
         if (e.data?.type === "quillet:interactive-html-scroll") window.__qlFrameScroll = e.data.y;
       });`,
    );
    await inFrame(run.driver, "scrollTo(0, 700); return null");
    await run.driver.waitFor("return window.__qlFrameScroll === 700", "the frame to report its scroll");
    const el = await run.driver.cmd("POST", "/element", {
      using: "css selector",
      value: FRAME,
    });
    await run.driver.cmd("POST", "/frame", { id: el });
    await run.driver.click("#to2");
    await run.driver.cmd("POST", "/frame/parent", {});
    await addressEndsWith(run.driver, "page2.html").catch(async (e: Error) => {
      // Whether the click reached the viewer (and was refused) or never came, and where the frame is.
      const log = readFileSync(join(run.sb.env.XDG_STATE_HOME, "Quillet/logs/events.jsonl"), "utf8");
      const html = log.split("\n").filter((l) => l.includes('"html:'));
      const where = await inFrame(run.driver, "return location.href").catch(() => "unknown");
      throw new Error(
        `${e.message}; the frame at ${where}; the viewer's events: ${html.slice(-8).join(" | ")}`,
      );
    });
    await waitInFrame(
      run.driver,
      "return scrollY > 2000 && !!document.getElementById('intro')",
      "the scroll to #intro",
    );
    assert.equal(
      await run.driver.execute("return document.querySelectorAll('[data-ql-tab-path]').length"),
      1,
    );
    await run.driver.click('[aria-label="Back"]');
    await addressEndsWith(run.driver, "index.html");
    await waitInFrame(
      run.driver,
      "return Math.abs(scrollY - 700) < 5 && document.title === 'Home'",
      "the entry's scroll",
    );
  });

  for (const view of ["interactive", "preview"] as const)
    test(`find counts the page's matches (${view})`, async () => {
      await setView(run.driver, view);
      await run.driver.execute("document.activeElement?.blur(); document.body.focus();");
      await keys(run.driver, [CTRL, "f"]);
      await run.driver.waitFor(
        `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
        "the find field",
      );
      await run.driver.execute(`document.querySelector('[aria-label="Find text"]').select()`);
      await keys(run.driver, "needle");
      await run.driver.waitFor(
        `return document.querySelector('.ql-find-count')?.textContent === '1 / 2'`,
        "2 matches",
      );
      await waitInFrame(
        run.driver,
        "return document.querySelectorAll('.__ql_find').length === 2",
        "marked matches",
      );
      await run.driver.click('[aria-label="Close find"]');
    });

  test("an edit in the source drawer, saved, reaches the file", async () => {
    await setView(run.driver, "interactive");
    await run.driver.click('[aria-label="Toggle source"]');
    await run.driver.waitFor(
      `return !!document.querySelector('[data-ql-html-source-drawer] .cm-content')`,
      "the drawer",
    );
    await run.driver.execute(`document.querySelector('[data-ql-html-source-drawer] .cm-content').focus()`);
    await keys(run.driver, [CTRL, "\uE011"]); // Ctrl+Home
    await keys(run.driver, "<!-- edited -->");
    await run.driver.waitFor(
      `return document.querySelector('[data-ql-preview-address]')?.textContent.endsWith(' *')`,
      "dirty",
    );
    await run.driver.click('[data-ql-html-source-drawer] [aria-label="save"]');
    const end = deadline(10000);
    while (!readFileSync(index, "utf8").startsWith("<!-- edited -->") && Date.now() < end) await delay(100);
    assert.ok(
      readFileSync(index, "utf8").startsWith("<!-- edited --><!doctype html>"),
      readFileSync(index, "utf8").slice(0, 300),
    );
    await run.driver.click('[aria-label="Toggle source"]');
  });

  test("a right click opens the inspect menu, and View source selects the element's text", async () => {
    await setView(run.driver, "interactive");
    const frame = await run.driver.cmd("POST", "/element", { using: "css selector", value: FRAME });
    await run.driver.cmd("POST", "/frame", { id: frame });
    const heading = await run.driver.cmd("POST", "/element", { using: "css selector", value: "h1" });
    await run.driver.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: heading, x: 0, y: 0 },
            { type: "pointerDown", button: 2 },
            { type: "pointerUp", button: 2 },
          ],
        },
      ],
    });
    await run.driver.cmd("DELETE", "/actions");
    await run.driver.cmd("POST", "/frame/parent", {});
    await run.driver.waitFor(
      `return !!document.querySelector('[data-ql-html-inspect-menu]')`,
      "the inspect menu",
    );
    await run.driver.execute(
      `[...document.querySelectorAll('[data-ql-html-inspect-menu] [role="menuitem"]')].find((b) => b.textContent === 'View source').click()`,
    );
    await run.driver.waitFor(
      `const cm = document.querySelector('[data-ql-html-source-drawer] .cm-content');
       return !!cm && String(getSelection()).trim() === 'Home needle';`,
      "the heading's text selected in the drawer",
    );
    await run.driver.click('[aria-label="Toggle source"]');
  });
});

// ---- hostile pages ---------------------------------------------------------------------------------

const MARKER = "hostile-html-marker";

// Every route to the host channel, and a direct write into the app page's globals.
function channelAttempts(): string {
  return `
  const attempt = (_name, fn) => { try { fn(); } catch (e) {} };
  ${channelRouteAttempts(MARKER, 778001)}
  attempt("top-global", () => { top.__qlSentinel = "direct"; });`;
}

/** No command ran, no script ran in the app page, no further tab, menu or print job appeared. */
async function assertContained(driver: WebDriver): Promise<void> {
  const stored = await invokeFromPage(driver, "settings_get", { key: MARKER });
  assert.notDeepEqual(stored, { ok: true, value: "reached" }, "no command ran");
  assert.equal(
    await driver.execute("return window.__qlSentinel ?? null"),
    null,
    "no script ran in the app page",
  );
  assert.equal(
    await driver.execute("return document.querySelectorAll('[data-ql-tab-path]').length"),
    1,
    "no tab opened",
  );
  assert.equal(
    await driver.execute(
      "return document.querySelector('[data-ql-html-inspect-menu], [data-ql-print-host]') === null",
    ),
    true,
    "no menu or print job",
  );
}

// Every way out a page could try: the host channel's routes, forged frame messages (print content with
// a script in it, a flood of links) with the session id read from the bridge, a popup, and navigating
// its own frame away.
function hostilePage(remote: string): string {
  const attack = `
(function () {
  ${channelAttempts()}
  attempt("popup", () => window.open("${remote}/popup"));
  setTimeout(() => {
    const bridge = document.querySelector("script[data-ql-link-bridge]");
    const m = bridge && /window, "([^"]+)"/.exec(bridge.textContent);
    const sessionId = m ? m[1] : "";
    const evil = '<img src="x" onerror="top.__qlSentinel = 1"><script>top.__qlSentinel = 2<\\/script>';
    for (let i = 0; i < 50; i++)
      parent.postMessage({ type: "quillet:interactive-html-print-content", sessionId, requestId: String(i), html: evil }, "*");
    for (let i = 0; i < 200; i++) {
      parent.postMessage({ type: "quillet:interactive-html-link", sessionId, href: "page2.html" }, "*");
      parent.postMessage({ type: "quillet:interactive-html-link", sessionId, href: "${remote}/flood", newTab: true }, "*");
      parent.postMessage({ type: "quillet:interactive-html-link", sessionId, href: "mailto:a@example.com" }, "*");
    }
    parent.postMessage({ type: "quillet:interactive-html-context-target", sessionId, text: "x", x: 1, y: 1 }, "*");
    setTimeout(() => { location.href = "${remote}/navigated"; }, 300);
  }, 200);
})();`;
  return `<!doctype html><html><head><meta http-equiv="refresh" content="1;url=${remote}/refresh">
<link rel="stylesheet" href="${remote}/sheet.css"></head><body><h1>Hostile</h1>
<img src="${remote}/remote.png"><div style="background:url(${remote}/bg.png)">bg</div>
<p onclick="top.__qlSentinel = 3">p</p><script>${attack}</script></body></html>`;
}

describe("a hostile HTML page", () => {
  let server: LoopbackServer;
  let remote = "";
  const requests: string[] = [];

  before(async () => {
    server = await serveOnLoopback((req, res) => {
      requests.push(req.url ?? "");
      res.setHeader("content-type", req.url?.endsWith(".css") ? "text/css" : "text/html");
      const body = req.url === "/navigated" ? hostilePage(remote) : "";
      // Its style sheet and images come slowly, as over a slow network: the page navigates its frame
      // away before it has finished loading, so the frame never fires a load of it.
      if (/\.(css|png)$/.test(req.url ?? "")) setTimeout(() => res.end(body), 1500);
      else res.end(body);
    });
    remote = server.origin;
  });
  const run = sharedProgram({
    prepare: (sb) => {
      writeFileSync(join(sb.work, "page2.html"), "<p>two</p>");
      const hostile = join(sb.work, "hostile.html");
      writeFileSync(hostile, hostilePage(remote));
      return [hostile];
    },
  });
  after(async () => {
    server?.close();
  });

  test("interactive: it runs, tries every way out and navigates itself, and stays contained", async () => {
    await run.driver.waitFor(
      `return !!document.querySelector('iframe[title="Interactive HTML preview"]')`,
      "the frame",
    );
    await run.driver.waitFor(
      `return [...document.querySelectorAll('[data-ql-preview-message]')].some((m) => m.textContent.includes('kept navigating'))`,
      "the viewer to give up on a page that keeps navigating away",
      30000,
    );
    assert.ok(requests.includes("/navigated"), "the page did navigate its frame");
    await assertContained(run.driver);
    assert.ok(!requests.includes("/popup") && !requests.includes("/flood") && !requests.includes("/refresh"));
  });

  test("safe preview: nothing of the page runs and no request leaves", async () => {
    await setView(run.driver, "preview");
    requests.length = 0;
    await waitInFrame(
      run.driver,
      "return document.querySelector('h1')?.textContent === 'Hostile'",
      "the safe copy",
    );
    await delay(2000);
    assert.deepEqual(requests, []);
    const inside = await inFrame<{ scripts: number; handlers: number }>(
      run.driver,
      `return { scripts: [...document.scripts].filter((s) => !s.hasAttribute('data-ql-link-bridge') && !s.hasAttribute('nonce')).length,
                handlers: document.querySelectorAll('[onclick]').length }`,
    );
    assert.deepEqual(inside, { scripts: 0, handlers: 0 });
    await assertContained(run.driver);
  });
});

// ---- live web pages ----------------------------------------------------------------------------------

// A page served from 127.0.0.1 that tries the channel's routes, frames an app page and then navigates
// its own frame to the app's address.
function hostileLivePage(): string {
  return `<!doctype html><title>live</title><h1>Live hostile</h1><script>
(function () {
  ${channelAttempts()}
  const inner = document.createElement("iframe");
  inner.src = "quillet://app/index.html";
  inner.onload = () => { try { inner.contentWindow.eval("top.__qlSentinel = 'framed app'"); } catch (e) {} };
  document.body.appendChild(inner);
  setTimeout(() => { location.href = "quillet://app/index.html"; }, 500);
})();</script>`;
}

describe("a live web tab", () => {
  let server: LoopbackServer;
  let remote = "";

  before(async () => {
    server = await serveOnLoopback((_req, res) => {
      res.setHeader("content-type", "text/html");
      res.end(hostileLivePage());
    });
    remote = server.origin;
  });
  const run = sharedProgram();
  after(async () => {
    server?.close();
  });

  test("the page is framed, but can neither reach the host nor become the app", async () => {
    const live = 'iframe[title="Live URL preview"]';
    // The program is up with its workspace started, so the workspace listens for the ask.
    await run.driver.execute(
      `window.dispatchEvent(new CustomEvent("quillet:open-url-tab", { detail: arguments[0] }));`,
      `${remote}/page`,
    );
    await run.driver.waitFor(`return document.querySelector('${live}') !== null`, "the live frame", 30000);
    const el = await run.driver.cmd("POST", "/element", { using: "css selector", value: live });
    await run.driver.cmd("POST", "/frame", { id: el });
    await run.driver.waitFor(
      `return document.querySelector('h1')?.textContent === 'Live hostile'`,
      "the live page",
    );
    await run.driver.cmd("POST", "/frame/parent", {});
    await delay(2500);
    // Had the frame become an app page, the app page could read its document.
    const reachable = await run.driver.execute<boolean>(
      `try { return !!document.querySelector('${live}').contentDocument; } catch (e) { return false; }`,
    );
    assert.equal(reachable, false, "the live frame never runs same-origin with the app");
    await assertContained(run.driver);
    await run.driver.cmd("POST", "/frame", { id: el });
    const inside = await run.driver.execute<{ origin: string; h1: string | null }>(
      "return { origin: location.origin, h1: document.querySelector('h1')?.textContent ?? null }",
    );
    await run.driver.cmd("POST", "/frame/parent", {});
    assert.deepEqual(inside, { origin: remote, h1: "Live hostile" });
  });
});
