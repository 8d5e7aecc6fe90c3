// The workspace in the real program: the window is revealed, its own title bar buttons minimise and
// maximise it, dragging the title bar moves it and its edge resizes it, a keyboard command works, and
// screenshots of the workspace in a light and a dark theme are kept in artifacts/.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  invokeFromPage,
  painted,
  reloadPage,
  sharedProgram,
  visibleWindow,
  windowGeometry,
  windowId,
  writeWorkFile,
  xdotool,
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
  const end = deadline(timeoutMs);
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
  let win: string;

  const maximized = async () => (await invokeFromPage(run.driver, "shell:window.isMaximized")).value === true;
  const geometry = () => windowGeometry(run.app.env, win);

  const run = sharedProgram({
    windowManager: true,
    compositing: true,
    prepare: (sb) => {
      const notes = writeWorkFile(
        sb,
        "notes.txt",
        "Quillet keeps local files local.\n\nThis window draws its own title bar, and the tab list on the left.\n",
      );
      return [notes];
    },
  });

  test("the hidden window is revealed in its theme colour", async () => {
    await until("a visible window", () => visibleWindow(run.app.env, "Quillet"));
    win = windowId(run.app.env, "Quillet")!;
    assert.ok(win);
    const ink = await run.driver.execute<string>(
      "return getComputedStyle(document.documentElement).getPropertyValue('--ink').trim()",
    );
    assert.match(ink, /^#[0-9a-f]{6}$/i);
    // The window's frame is where the window is: the document's editor, made as the page starts,
    // brought its caret into view and once scrolled the frame itself, title bar and all, out of place.
    const top = await run.driver.execute<number>(
      "return document.querySelector('[data-ql-titlebar]').getBoundingClientRect().top",
    );
    assert.equal(top, 0);
  });

  // A click of the real pointer in the middle of an element. WebDriver's own click waits until the page
  // has drawn after the event, which a window that this very click minimises may never do.
  const pointerClick = async (selector: string) => {
    const at = await run.driver.execute<{ x: number; y: number }>(
      `const b = document.querySelector(arguments[0]).getBoundingClientRect();
       return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`,
      selector,
    );
    const g = geometry();
    xdotool(run.app.env, "mousemove", String(g.x + at.x), String(g.y + at.y));
    xdotool(run.app.env, "click", "1");
  };

  test("the title bar's buttons minimise and maximise the window", async () => {
    await pointerClick("[data-ql-window-control='minimize']");
    await until("the window to be minimised", () => !visibleWindow(run.app.env, "Quillet"));
    await invokeFromPage(run.driver, "shell:window.focus");
    await until("the window to come back", () => visibleWindow(run.app.env, "Quillet"));

    await run.driver.click("[data-ql-window-control='maximize']");
    await until("the window to be maximised", maximized);
    await until("the window to fill the screen", () => geometry().width >= 1300);
    await run.driver.click("[data-ql-window-control='maximize']");
    await until("the window to be restored", async () => !(await maximized()));
    await until("the window to shrink back", () => geometry().width < 1300);
  });

  test("dragging the title bar moves the window and its edge resizes it", async () => {
    const start = geometry();
    // Press in the middle of the title bar, under the document's title: away from the sidebar, the
    // document's menus and the window buttons.
    await drag(
      run.app.env,
      { x: start.x + Math.round(start.width / 2), y: start.y + 18 },
      { x: 1, y: 0.5 },
      "the window to move",
      () => {
        const g = geometry();
        return Math.abs(g.x - start.x) > 50 && g.width === start.width;
      },
    );

    const moved = geometry();
    await drag(
      run.app.env,
      { x: moved.x + moved.width - 2, y: moved.y + 300 },
      { x: -1, y: 0 },
      "the window to narrow",
      () => geometry().width < moved.width - 50,
    );
  });

  test("Ctrl+Shift+F toggles distraction-free reading", async () => {
    await run.driver.execute("document.body.focus()");
    await run.driver.pressKeys(CONTROL, SHIFT, "f");
    await run.driver.waitFor(
      "return document.querySelector('[data-ql-titlebar]') === null",
      "the title bar to hide",
    );
    const toast = await run.driver.waitFor<string>(
      "return document.querySelector('[data-ql-toast]')?.textContent ?? ''",
      "the toast",
    );
    assert.match(toast, /^Distraction-free — press Esc or Ctrl\+Shift\+F to exit/);
    await run.driver.pressKeys(ESCAPE);
    await run.driver.waitFor(
      "return document.querySelector('[data-ql-titlebar]') !== null",
      "the title bar to return",
    );
  });

  test("screenshots of the workspace in a light and a dark theme", async () => {
    const shoot = async (theme: string, file: string, mode: "light" | "dark") => {
      await reloadPage(
        run.driver,
        `localStorage.setItem("ql.settings.v1", JSON.stringify({ themeId: arguments[0], settingsVersion: 1 }))`,
        theme,
      );
      // The tab comes back with the restored session.
      await run.driver.waitFor(
        `return document.documentElement.getAttribute("data-theme") === "${mode}" &&
                document.querySelector("#ql-main-content .cm-editor") !== null`,
        `the ${mode} workspace with its document`,
      );
      await painted(run.driver);
      writeFileSync(join(ARTIFACTS, file), await run.driver.screenshot());
    };
    await shoot("quillet-paper", "workspace-light.png", "light");
    await shoot("quillet-night", "workspace-dark.png", "dark");
    const bodyInk = await run.driver.execute<string>(
      "return getComputedStyle(document.documentElement).getPropertyValue('--ink').trim()",
    );
    assert.equal(bodyInk.toLowerCase(), "#111722");
  });
});
