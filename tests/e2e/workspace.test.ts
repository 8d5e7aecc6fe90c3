// The workspace in the real program: the window is revealed, its own title bar buttons minimise and
// maximise it, dragging the title bar moves it and its edge resizes it, a keyboard command works, and
// screenshots of the workspace in a light and a dark theme are kept in artifacts/.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  cleanup,
  invokeFromPage,
  makeSandbox,
  startApp,
  startDesktop,
  visibleWindow,
  waitForPage,
  windowGeometry,
  windowId,
  writeWorkFile,
  xdotool,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

const ARTIFACTS = join(import.meta.dirname, "../../artifacts");
const CONTROL = "\uE009";
const SHIFT = "\uE008";
const ESCAPE = "\uE00C";

async function until(
  what: string,
  check: () => boolean | Promise<boolean>,
  timeoutMs = 10000,
): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

// Presses the mouse at `from` and moves it step by step along `direction` until the window manager's
// answer shows in `done`, then releases it. The window manager takes the drag over only once the
// program has asked it to, which may be after the first moves, so the moves go on until it answers.
async function drag(
  env: Record<string, string>,
  from: { x: number; y: number },
  direction: { x: number; y: number },
  what: string,
  done: () => boolean,
): Promise<void> {
  let step = 0;
  xdotool(env, "mousemove", String(from.x), String(from.y));
  xdotool(env, "mousedown", "1");
  try {
    await until(what, () => {
      step = Math.min(step + 10, 400);
      xdotool(
        env,
        "mousemove",
        String(Math.round(from.x + direction.x * step)),
        String(Math.round(from.y + direction.y * step)),
      );
      return done();
    });
  } finally {
    xdotool(env, "mouseup", "1");
  }
}

describe("workspace", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;
  let win: string;

  const maximized = async () => (await invokeFromPage(app.driver, "shell:window.isMaximized")).value === true;
  const geometry = () => windowGeometry(app.env, win);

  before(async () => {
    desktop = await startDesktop({ windowManager: true, compositing: true });
    sb = makeSandbox();
    const notes = writeWorkFile(
      sb,
      "notes.txt",
      "Quillet keeps local files local.\n\nThis window draws its own title bar, and the tab list on the left.\n",
    );
    app = await startApp(desktop, sb, [notes]);
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("the hidden window is revealed in its theme colour", async () => {
    await until("a visible window", () => visibleWindow(app.env, "Quillet"));
    win = windowId(app.env, "Quillet")!;
    assert.ok(win);
    const ink = await app.driver.execute<string>(
      "return getComputedStyle(document.documentElement).getPropertyValue('--ink').trim()",
    );
    assert.match(ink, /^#[0-9a-f]{6}$/i);
  });

  test("the title bar's buttons minimise and maximise the window", async () => {
    await app.driver.click("[data-ql-window-control='minimize']");
    await until("the window to be minimised", () => !visibleWindow(app.env, "Quillet"));
    await invokeFromPage(app.driver, "shell:window.focus");
    await until("the window to come back", () => visibleWindow(app.env, "Quillet"));

    await app.driver.click("[data-ql-window-control='maximize']");
    await until("the window to be maximised", maximized);
    await until("the window to fill the screen", () => geometry().width >= 1300);
    await app.driver.click("[data-ql-window-control='maximize']");
    await until("the window to be restored", async () => !(await maximized()));
    await until("the window to shrink back", () => geometry().width < 1300);
  });

  test("dragging the title bar moves the window and its edge resizes it", async () => {
    const start = geometry();
    // Press in an empty part of the title bar, away from the window buttons.
    await drag(app.env, { x: start.x + 300, y: start.y + 18 }, { x: 1, y: 0.5 }, "the window to move", () => {
      const g = geometry();
      return Math.abs(g.x - start.x) > 50 && g.width === start.width;
    });

    const moved = geometry();
    await drag(
      app.env,
      { x: moved.x + moved.width - 2, y: moved.y + 300 },
      { x: -1, y: 0 },
      "the window to narrow",
      () => geometry().width < moved.width - 50,
    );
  });

  test("Ctrl+Shift+F toggles distraction-free reading", async () => {
    await app.driver.execute("document.body.focus()");
    await app.driver.pressKeys(CONTROL, SHIFT, "f");
    await app.driver.waitFor(
      "return document.querySelector('[data-ql-titlebar]') === null",
      "the title bar to hide",
    );
    const toast = await app.driver.waitFor<string>(
      "return document.querySelector('[data-ql-toast]')?.textContent ?? ''",
      "the toast",
    );
    assert.match(toast, /^Distraction-free — press Esc or Ctrl\+Shift\+F to exit/);
    await app.driver.pressKeys(ESCAPE);
    await app.driver.waitFor(
      "return document.querySelector('[data-ql-titlebar]') !== null",
      "the title bar to return",
    );
  });

  test("screenshots of the workspace in a light and a dark theme", async () => {
    const shoot = async (theme: string, file: string, mode: "light" | "dark") => {
      await app.driver.execute(
        `localStorage.setItem("ql.settings.v1", JSON.stringify({ themeId: arguments[0], settingsVersion: 1 }));
         location.reload();`,
        theme,
      );
      // The tab comes back with the restored session.
      await app.driver.waitFor(
        `return document.documentElement.getAttribute("data-theme") === "${mode}" &&
                document.querySelector("#ql-main-content .cm-editor") !== null`,
        `the ${mode} workspace with its document`,
      );
      await delay(500);
      writeFileSync(join(ARTIFACTS, file), await app.driver.screenshot());
    };
    await shoot("quillet-paper", "workspace-light.png", "light");
    await shoot("quillet-night", "workspace-dark.png", "dark");
    const bodyInk = await app.driver.execute<string>(
      "return getComputedStyle(document.documentElement).getPropertyValue('--ink').trim()",
    );
    assert.equal(bodyInk.toLowerCase(), "#111722");
  });
});
