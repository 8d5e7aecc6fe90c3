// The sidebar in the real program, driven by the pointer through WebDriver actions: the filter, a row
// dragged to reorder the tabs, the edge resized, both kept over a restart; the rail of a narrow
// window with its floating close button; and the title bar's File menu from the keyboard.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  makeSandbox,
  setWindowGeometry,
  spyOnCalls,
  startApp,
  startDesktop,
  waitForPage,
  waitForStorageOnDisk,
  windowId,
  writeWorkFile,
  xdotool,
  type App,
  type Desktop,
  type Sandbox,
  type WebDriver,
  visibleWindow,
} from "./harness.ts";

async function until(what: string, check: () => boolean, timeoutMs = 30000): Promise<void> {
  const end = deadline(timeoutMs);
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function element(driver: WebDriver, selector: string): Promise<Record<string, string>> {
  const found = (await driver.cmd("POST", "/element", { using: "css selector", value: selector })) as Record<
    string,
    string
  >;
  return { [ELEMENT]: Object.values(found)[0] };
}

type PointerStep =
  | { type: "pointerMove"; duration?: number; origin?: unknown; x: number; y: number }
  | { type: "pointerDown" | "pointerUp"; button: number }
  | { type: "pause"; duration: number };

async function pointer(driver: WebDriver, steps: PointerStep[]): Promise<void> {
  await driver.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }],
  });
  await driver.cmd("DELETE", "/actions");
}

/** Moves in small steps, so the page sees a pointer travelling rather than jumping. */
function travel(origin: unknown, x0: number, y0: number, x1: number, y1: number, steps = 6): PointerStep[] {
  return Array.from({ length: steps }, (_, i) => ({
    type: "pointerMove" as const,
    duration: 30,
    origin,
    x: Math.round(x0 + ((x1 - x0) * (i + 1)) / steps),
    y: Math.round(y0 + ((y1 - y0) * (i + 1)) / steps),
  }));
}

// The page notes the host commands it calls.
const RECORDER = `
  const r = (window.__qlCalls = []);
  ${spyOnCalls("(cmd) => { r.push(cmd); }")}
`;

describe("the sidebar", () => {
  let desktop: Desktop | undefined;
  let sb: Sandbox | undefined;
  let app: App | undefined;
  let files: string[] = [];
  let printed = "";
  const driver = () => app!.driver;

  before(async () => {
    desktop = await startDesktop({ windowManager: true });
    sb = makeSandbox();
    mkdirSync(join(sb.work, "out"));
    printed = join(sb.work, "out", "printed.pdf");
    sb.env.QUILLET_PRINT_TO_FILE = printed;
    files = ["one", "two", "three", "four", "five"].map((n) => writeWorkFile(sb!, `${n}.txt`, `${n} text\n`));
    app = await startApp(desktop, sb, files);
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    if (sb) cleanup(sb);
  });

  const rowPaths = () =>
    driver().execute<string[]>(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].map((r) => r.dataset.qlTabPath)`,
    );
  const form = () =>
    driver().execute<string | null>(
      `return document.querySelector('[data-ql-sidebar]')?.dataset.qlSidebar ?? null`,
    );

  test("five files bring the filter, a dragged row reorders the tabs and the edge resizes", async () => {
    await driver().waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === 5`,
      "five rows",
    );
    assert.equal(await form(), "expanded");
    assert.ok(await driver().execute(`return document.querySelector('[data-ql-filter-input]') !== null`));
    await driver().execute(RECORDER);

    // The third row, pressed at its middle, travels up past the first row's middle and drops before it.
    const third = await element(driver(), `[data-ql-tab-path="${files[2]}"]`);
    const first = await element(driver(), `[data-ql-tab-path="${files[0]}"]`);
    await pointer(driver(), [
      { type: "pointerMove", origin: third, x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      ...travel(third, 0, 0, 0, -30),
      ...travel(first, 0, -20, 0, -8, 3),
      { type: "pointerUp", button: 0 },
    ]);
    const reordered = [files[2], files[0], files[1], files[3], files[4]];
    await driver().waitFor(`return window.__qlCalls.includes("save_session")`, "the tab session saved");
    assert.deepEqual(await rowPaths(), reordered);
    assert.equal(
      await driver().execute(
        `return document.body.style.getPropertyValue("-webkit-user-select") + document.body.style.cursor`,
      ),
      "",
    );

    // The edge, from 256 to 300 pixels, in window coordinates: the edge itself moves as it is dragged.
    const [x, y] = await driver().execute<number[]>(
      `const r = document.querySelector("[data-ql-sidebar-resize]").getBoundingClientRect();
       return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    );
    await pointer(driver(), [
      { type: "pointerMove", origin: "viewport", x, y },
      { type: "pointerDown", button: 0 },
      ...travel("viewport", x, y, x + 44, y),
      { type: "pointerUp", button: 0 },
    ]);
    assert.equal(await driver().execute(`return localStorage.getItem("ql.sidebar.width")`), "300");
    await waitForStorageOnDisk(sb!, "ql.sidebar.width", "the sidebar's width");
  });

  test("a 600-pixel window shows the rail, whose close button stays on the way to it and closes its row", async () => {
    await until("a visible window", () => visibleWindow(app!.env, "Quillet"));
    const win = windowId(app!.env, "Quillet")!;
    await setWindowGeometry(app!.env, win, { width: 600, height: 700 });
    await driver().waitFor(`return window.innerWidth <= 640`, "the page at 600 pixels");
    await driver().waitFor(
      `return document.querySelector('[data-ql-sidebar="collapsed"]') !== null`,
      "the rail",
    );

    const target = (await rowPaths())[1];
    const holder = await element(driver(), `[data-ql-collapsed-tab-row-path="${target}"]`);
    // From the row's middle, right across the rail's edge onto the button (18 pixels into its zone,
    // which starts 16 pixels into the rail): about 30 pixels to the right.
    await pointer(driver(), [
      { type: "pointerMove", origin: holder, x: -4, y: 0 },
      { type: "pause", duration: 50 },
      ...travel(holder, -4, 0, 26, 0),
      { type: "pause", duration: 150 },
    ]);
    assert.equal(
      await driver().execute(
        `return document.querySelector('[data-ql-collapsed-close-zone]')?.dataset.qlCollapsedClosePath ?? null`,
      ),
      target,
    );
    await driver().execute(RECORDER);
    await driver().click(`[data-ql-collapsed-close-zone] button`);
    await driver().waitFor(
      `return !document.querySelector('[data-ql-tab-path=${JSON.stringify(JSON.stringify(target)).slice(1, -1)}]')`,
      "the row's tab closed",
    );
    assert.equal((await rowPaths()).length, 4);
    await driver().waitFor(`return window.__qlCalls.includes("save_session")`, "the tab session saved");
    await setWindowGeometry(app!.env, win, { width: 1100, height: 750 });
    await driver().waitFor(
      `return document.querySelector('[data-ql-sidebar="expanded"]') !== null`,
      "the sidebar back",
    );
  });

  test("plain text reads in the document font and colour", async () => {
    // A probe styled with the document variables resolves them as the page does.
    const [probe, editor] = await driver().execute<string[][]>(
      `const probe = document.createElement("div");
       probe.style.cssText = "font-family: var(--doc-font); color: var(--doc-fg)";
       document.querySelector("#ql-main-content").append(probe);
       const look = (el) => [getComputedStyle(el).fontFamily, getComputedStyle(el).color];
       const editor = document.querySelector('#ql-main-content [data-ql-density="reading"] .cm-content');
       const seen = [look(probe), editor ? look(editor) : []];
       probe.remove();
       return seen;`,
    );
    assert.deepEqual(editor, probe);
  });

  test("Alt+F then p prints the document", async () => {
    const win = windowId(app!.env, "Quillet")!;
    xdotool(app!.env, "windowactivate", "--sync", win);
    await driver().execute(`document.activeElement?.blur(); document.body.focus();`);
    xdotool(app!.env, "key", "alt+f");
    await driver().waitFor(
      `return document.querySelector('[role="menu"][aria-label="File (Alt+F)"]') !== null`,
      "the File menu",
    );
    await driver().execute(RECORDER);
    xdotool(app!.env, "key", "p");
    await driver().waitFor(
      `return window.__qlCalls.includes("open_print_preview_window")`,
      "the print preview",
    );
    await until("the printed file", () => existsSync(printed) && statSync(printed).size > 0, 60000);
  });

  test("the order of the tabs and the sidebar's width survive a restart", async () => {
    const before = await rowPaths();
    await app!.stop();
    app = await startApp(desktop!, sb!, []);
    await waitForPage(app.driver);
    await driver().waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === ${before.length}`,
      "the tabs restored",
    );
    assert.deepEqual(await rowPaths(), before);
    assert.equal(
      await driver().execute(
        `return document.querySelector('[data-ql-sidebar]').getBoundingClientRect().width`,
      ),
      300,
    );
  });

  test("files a restart is given open in front, after the session's tabs, and one of the session's keeps its place", async () => {
    const before = await rowPaths();
    const added = writeWorkFile(sb!, "added.txt", "added text\n");
    await app!.stop();
    app = await startApp(desktop!, sb!, [before[1], added]);
    await waitForPage(app.driver);
    await driver().waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === ${before.length + 1} &&
              document.querySelector('[data-ql-row-active]')?.dataset.qlTabPath === ${JSON.stringify(added)}`,
      "the session's tabs and the added file in front",
    );
    await driver().waitFor(
      `return document.querySelector("#ql-main-content .cm-content")?.textContent === "added text"`,
      "the added file's text",
    );
    // Start-up arranges the tabs once the session is back; the last save of the session holds it.
    await driver().waitFor(
      `return JSON.stringify([...document.querySelectorAll('[data-ql-tab-path]')].map((r) => r.dataset.qlTabPath)) ===
              ${JSON.stringify(JSON.stringify([...before, added]))}`,
      "the session's order, the added file last",
    );
  });
});
