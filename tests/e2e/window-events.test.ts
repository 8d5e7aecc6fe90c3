// The window as a user meets it: files dragged from another program's window with the pointer open in
// tabs of their own (a folder among them is skipped) while the app page and the editor under the
// pointer stay as they were; a page asking for a new window gets a tab instead; nothing the page or the
// keyboard does takes the app page away from its address or reloads it.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, realpathSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  BIN,
  endOwned,
  invokeFromPage,
  programWindows,
  recordHostEvents,
  recordedEvents,
  sharedProgram,
  spawnOwned,
  until,
  visibleWindow,
  windowGeometry,
  windowId,
  writeWorkFile,
  xdotool,
} from "./harness.ts";

const DRAG_SOURCE = process.env.QUILLET_DRAG_SOURCE ?? join(dirname(BIN), "../tests/quillet-drag-source");

async function waitUntil(what: string, check: () => boolean, timeoutMs = 15000): Promise<void> {
  if (!(await until(check, timeoutMs))) throw new Error(`timed out waiting for ${what}`);
}

const NOTES = "Notes that a drop must not change.\n";

describe("window events", () => {
  let notes = "";
  let a = "";
  let b = "";
  let folder = "";
  const run = sharedProgram({
    windowManager: true,
    prepare: (sb) => {
      notes = realpathSync(writeWorkFile(sb, "notes.txt", NOTES));
      a = realpathSync(writeWorkFile(sb, "a.md", "# A\n"));
      b = realpathSync(writeWorkFile(sb, "b.txt", "bee\n"));
      folder = join(realpathSync(sb.work), "folder");
      mkdirSync(folder);
      return [notes];
    },
  });
  const tabPaths = () =>
    run.driver.execute<string[]>(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].map((t) => t.dataset.qlTabPath)`,
    );
  const editorText = () =>
    run.driver.execute<string>(
      `return document.querySelector('#ql-main-content .cm-content')?.innerText ?? ''`,
    );

  let win = "";
  before(async () => {
    await waitUntil("the program's window", () => visibleWindow(run.app.env, "Quillet"));
    win = windowId(run.app.env, "Quillet")!;
    await run.driver.waitFor(
      `return document.querySelector('#ql-main-content .cm-content')?.innerText.includes('Notes that')`,
      "the notes in the editor",
    );
    await run.driver.execute("window.__qlMarker = 'kept'; return null;");
  });

  test("files dragged from another window open in tabs; the folder is skipped", async () => {
    const env = run.app.env;
    await recordHostEvents(run.driver, "drop-debug");
    const source = spawnOwned(DRAG_SOURCE, [a, folder, b], { env, stdio: "ignore" });
    try {
      await waitUntil("the drag source window", () => visibleWindow(env, "quillet-drag-source"));
      const from = windowGeometry(env, windowId(env, "quillet-drag-source")!);
      const to = windowGeometry(env, win);
      const start = { x: from.x + Math.floor(from.width / 2), y: from.y + Math.floor(from.height / 2) };
      const over = { x: to.x + Math.floor(to.width / 2), y: to.y + Math.floor(to.height / 2) };
      const overlayShown = () =>
        run.driver.execute<boolean>("return document.querySelector('[data-ql-drop-overlay]') !== null");
      xdotool(env, "mousemove", "--sync", String(start.x), String(start.y));
      xdotool(env, "mousedown", "1");
      // The pointer moves in steps, as a hand does, so that the toolkit starts the drag and every
      // window under the way hears of it; it keeps moving over the editor until the page shows the drop.
      const steps = 12;
      for (let i = 1; i <= steps; i++) {
        const x = start.x + Math.round(((over.x - start.x) * i) / steps);
        const y = start.y + Math.round(((over.y - start.y) * i) / steps);
        xdotool(env, "mousemove", String(x), String(y));
        await delay(30);
      }
      const end = deadline(15000);
      for (let i = 0; !(await overlayShown()); i++) {
        if (Date.now() > end) throw new Error("the page never showed its drop overlay");
        xdotool(env, "mousemove", String(over.x + (i % 2 ? 3 : -3)), String(over.y));
        await delay(50);
      }
      xdotool(env, "mouseup", "1");
      await run.driver.waitFor(
        `const paths = [...document.querySelectorAll('[data-ql-tab-path]')].map((t) => t.dataset.qlTabPath);
         return paths.includes(${JSON.stringify(a)}) && paths.includes(${JSON.stringify(b)});`,
        "the dropped files in tabs",
      );
    } finally {
      xdotool(env, "mouseup", "1");
      await endOwned(source);
    }
    assert.deepEqual(await tabPaths(), [notes, a, b], "one tab per file, in drop order; the folder skipped");
    assert.equal(
      await run.driver.execute("return document.querySelector('[data-ql-drop-overlay]') !== null"),
      false,
    );
    const traces = await recordedEvents<string>(run.driver, "drop-debug");
    assert.equal(traces[0], "enter: 3 path(s)");
    assert.equal(traces.at(-1), "DROP: 3 path(s)");
    assert.equal(await run.driver.execute("return location.href"), "quillet://app/index.html");
    assert.equal(await run.driver.execute("return window.__qlMarker"), "kept");
    // The editor the files were dropped on took none of their text.
    await run.driver.execute(
      `[...document.querySelectorAll('[data-ql-tab-path]')].find((t) => t.dataset.qlTabPath === arguments[0]).click()`,
      notes,
    );
    await run.driver.waitFor(
      `return document.querySelector('#ql-main-content .cm-content')?.innerText.includes('Notes that')`,
      "the notes again",
    );
    assert.equal((await editorText()).trim(), NOTES.trim());
  });

  test("a frame's new window on a web address becomes a tab request, and no window", async () => {
    const before = programWindows(run.app.env);
    await recordHostEvents(run.driver, "quillet:open-url");
    // The engine lets a page open windows only from a user's own click, as a browser does.
    const at = await run.driver.execute<{ x: number; y: number }>(
      `const b = document.createElement("button");
       b.id = "ql-test-open";
       b.style.cssText = "position:fixed;top:200px;left:200px;width:80px;height:30px;z-index:99999";
       b.textContent = "open";
       // From a frame: the app page's own window.open is the workspace's, which hands addresses to the
       // desktop's browser before the engine sees them.
       b.onclick = () => {
         const f = document.createElement("iframe");
         document.body.append(f);
         window.__qlOpened = f.contentWindow.open("https://example.invalid/from-open", "_blank");
         b.remove();
       };
       document.body.append(b);
       const r = b.getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    );
    const frame = windowGeometry(run.app.env, win);
    xdotool(run.app.env, "windowactivate", "--sync", win);
    xdotool(
      run.app.env,
      "mousemove",
      "--sync",
      String(frame.x + Math.round(at.x)),
      String(frame.y + Math.round(at.y)),
    );
    xdotool(run.app.env, "click", "1");
    await run.driver.waitFor(
      `return (window.__qlRecorded["quillet:open-url"] || []).includes("https://example.invalid/from-open")`,
      "the open-url event",
    );
    assert.equal(await run.driver.execute("return window.__qlOpened"), null, "no window object came back");
    // A link with a target asks for a window too.
    await run.driver.execute(
      `const l = document.createElement("a");
       l.id = "ql-test-link";
       l.href = "https://example.invalid/from-link";
       l.target = "_blank";
       l.textContent = "link";
       l.style.cssText = "position:fixed;top:260px;left:200px;z-index:99999";
       document.body.append(l);`,
    );
    // A real click, as the first: a page opens a window only in answer to a press the view itself got.
    const link = await run.driver.execute<{ x: number; y: number }>(
      `const r = document.getElementById("ql-test-link").getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    );
    xdotool(
      run.app.env,
      "mousemove",
      "--sync",
      String(frame.x + Math.round(link.x)),
      String(frame.y + Math.round(link.y)),
    );
    xdotool(run.app.env, "click", "1");
    await run.driver.waitFor(
      `return (window.__qlRecorded["quillet:open-url"] || []).includes("https://example.invalid/from-link")`,
      "the link's open-url event",
    );
    await run.driver.execute(`document.getElementById("ql-test-link").remove();`);
    assert.deepEqual(programWindows(run.app.env), before, "no window of its own opened");
  });

  test("navigations and reload keys leave the app page where it is", async () => {
    await run.driver.execute("window.__qlMarker = 'still here'; return null;");
    await run.driver.execute(
      `location.href = arguments[0]; setTimeout(() => { location.href = "https://example.invalid/away"; }, 0); return null;`,
      `file://${notes}`,
    );
    xdotool(run.app.env, "windowactivate", "--sync", win);
    await run.driver.execute(`document.activeElement?.blur(); window.__qlKeysSeen = 0;
      window.addEventListener("keydown", (e) => { if (e.key === "F5" || e.key === "r") window.__qlKeysSeen++; });`);
    xdotool(run.app.env, "key", "F5");
    xdotool(run.app.env, "key", "ctrl+r");
    await run.driver.waitFor("return window.__qlKeysSeen === 2", "both keys in the page");
    // A round trip through the host after both: whatever the engine was going to do with them is done.
    assert.equal((await invokeFromPage(run.driver, "is_setup_restore_active")).ok, true);
    assert.equal(await run.driver.execute("return location.href"), "quillet://app/index.html");
    assert.equal(await run.driver.execute("return window.__qlMarker"), "still here");
  });
});
