// The keyboard in the real program, pressed through the display server as a user's keyboard would
// (xdotool), not synthesised by the driver: every workspace shortcut reaches its command as the engine
// reports real presses (Ctrl+Shift+Tab arrives with no key name of its own). The same run starts with
// several files at once, one of them refused, and the refusal is reported.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

import {
  waitUntil,
  newProgramWindow,
  programWindows,
  sharedProgram,
  spyOnCalls,
  visibleWindow,
  windowGeometry,
  windowId,
  writeWorkFile,
  xdotool,
} from "./harness.ts";

// The page notes every key press that reaches the window after the workspace has seen it, the host
// commands it calls, and the in-page events the workspace fires for its viewers.
const RECORDER = `
  const r = (window.__qlKeys = { presses: [], calls: [], events: [] });
  window.addEventListener("keydown", (e) => {
    r.presses.push({ key: e.key, code: e.code, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, taken: e.defaultPrevented });
  });
  ${spyOnCalls("(cmd) => { r.calls.push(cmd); }")}
  for (const name of ["quillet:toggle-sidebar", "quillet:find-step"])
    window.addEventListener(name, (e) => r.events.push(name + " " + JSON.stringify(e.detail ?? null)));
`;

describe("keyboard shortcuts pressed on the display", () => {
  let win = "";
  let notes = "";
  let a = "";
  let b = "";
  let printed = "";

  const run = sharedProgram({
    windowManager: true,
    prepare: (sb) => {
      mkdirSync(join(sb.work, "out"));
      printed = join(sb.work, "out", "printed.pdf");
      sb.env.QUILLET_PRINT_TO_FILE = printed;
      const refused = writeWorkFile(sb, "report.exe", "MZ");
      notes = writeWorkFile(sb, "notes.md", "# Notes\n\nSome notes.\n");
      a = writeWorkFile(sb, "a.txt", "alpha text\n");
      b = writeWorkFile(sb, "b.txt", "beta text\n");
      return [refused, notes, a, b];
    },
  });
  before(async () => {
    await waitUntil("a visible window", () => visibleWindow(run.app.env, "Quillet"));
    win = windowId(run.app.env, "Quillet")!;
  });
  const app = {
    get driver() {
      return run.driver;
    },
    get env() {
      return run.app.env;
    },
  };

  const activePath = () =>
    app.driver.execute<string | null>(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath ?? null`,
    );
  const tabPaths = () =>
    app.driver.execute<string[]>(
      `return [...document.querySelectorAll('[data-ql-tab-path]')].map((t) => t.dataset.qlTabPath)`,
    );

  // Leaves the keyboard focus on the page itself, outside any field or editor.
  const focusPage = async () => {
    xdotool(app.env, "windowactivate", "--sync", win);
    await app.driver.execute(`document.activeElement?.blur(); document.body.focus();`);
  };

  const calls = () => app.driver.execute<string[]>("return window.__qlKeys.calls");
  const events = () => app.driver.execute<string[]>("return window.__qlKeys.events");
  const clearRecord = () =>
    app.driver.execute("const r = window.__qlKeys; r.presses = []; r.calls = []; r.events = [];");

  // Presses the keys on the display and waits until the workspace has taken the press from the
  // browser and `done` (an expression evaluated in the page) holds.
  async function press(keys: string, done: string, what: string): Promise<void> {
    await clearRecord();
    xdotool(app.env, "key", keys);
    try {
      await app.driver.waitFor(
        `const p = window.__qlKeys.presses.filter((x) => !/^(Control|Shift|Alt|Meta)$/.test(x.key));
         return p.length > 0 && p.every((x) => x.taken) && (${done});`,
        `${keys}: ${what}`,
      );
    } catch (e) {
      const seen = await app.driver.execute("return window.__qlKeys");
      throw new Error(`${(e as Error).message}; the page saw ${JSON.stringify(seen)}`, { cause: e });
    }
  }
  // Conditions in the page, as expressions.
  const called = (name: string) => `window.__qlKeys.calls.includes(${JSON.stringify(name)})`;
  const fired = (event: string) => `window.__qlKeys.events.includes(${JSON.stringify(event)})`;
  const activeIs = (path: string) =>
    `document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(path)}`;
  const tabCount = (n: number) => `document.querySelectorAll('[data-ql-tab-path]').length === ${n}`;
  const settingIs = (key: string, value: unknown) =>
    `JSON.parse(localStorage.getItem("ql.settings.v1") || "{}")[${JSON.stringify(key)}] === ${JSON.stringify(value)}`;
  const findOpen = (open: boolean) =>
    `(document.querySelector('input[aria-label="Find text"]') !== null) === ${open}`;
  const holds = (expr: string, what: string) => app.driver.waitFor(`return ${expr};`, what);

  test("a refused file among several opened at once is reported, and the rest open", async () => {
    const message = await app.driver.waitFor<string>(
      "return document.querySelector('[data-ql-error-message]')?.textContent ?? ''",
      "the open error",
    );
    assert.match(message, /^Quillet can't open EXE files yet\./);
    await holds(`${tabCount(3)} && ${activeIs(b)}`, "the readable files in tabs, the last in front");
    assert.deepEqual(await tabPaths(), [notes, a, b]);
    await app.driver.click('button[aria-label="Close error"]');
    await holds("document.querySelector('[data-ql-error-message]') === null", "the notice to go");
    await app.driver.execute(RECORDER);
  });

  test("tabs: Ctrl+1..9, Ctrl+Tab and Ctrl+Shift+Tab", async () => {
    await focusPage();
    for (const [keys, path] of [
      ["ctrl+1", notes],
      ["ctrl+9", b],
      ["ctrl+2", a],
      ["ctrl+Tab", b],
      ["ctrl+shift+Tab", a],
      ["ctrl+shift+Tab", notes],
      ["ctrl+shift+Tab", b],
      ["ctrl+3", b],
    ])
      await press(keys, activeIs(path), `the tab of ${path} in front`);
  });

  test("window-wide toggles: sidebar, palette, distraction-free, word wrap, reading size", async () => {
    await focusPage();
    await press("ctrl+e", fired("quillet:toggle-sidebar null"), "the sidebar event");
    // The palette opens, takes the focus into its field, and its own key closes it again.
    const paletteUp = `document.querySelector('[data-ql-palette]') !== null`;
    await press(
      "ctrl+shift+p",
      `${paletteUp} && document.activeElement?.tagName === "INPUT"`,
      "the palette opens",
    );
    await press("ctrl+shift+p", `!(${paletteUp})`, "the palette closes");
    await press("ctrl+shift+f", "document.querySelector('[data-ql-titlebar]') === null", "distraction-free");
    xdotool(app.env, "key", "Escape");
    await holds("document.querySelector('[data-ql-titlebar]') !== null", "the title bar back");

    await press("alt+z", settingIs("wordWrap", false), "word wrap off");
    await press("alt+z", settingIs("wordWrap", true), "word wrap on");

    // Ctrl+wheel over the document makes its text larger; Ctrl+0 puts both sizes back.
    const box = windowGeometry(app.env, win);
    xdotool(app.env, "mousemove", String(box.x + box.width / 2), String(box.y + box.height / 2));
    xdotool(app.env, "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl");
    await holds(
      `!(${settingIs("fontSizePx", 16)}) || !(${settingIs("sourceFontSizePx", 12)})`,
      "a larger text size",
    );
    await focusPage();
    await press(
      "ctrl+0",
      `${settingIs("fontSizePx", 16)} && ${settingIs("sourceFontSizePx", 12)}`,
      "the sizes reset",
    );
  });

  test("find: Ctrl+F, F3, Shift+F3, Ctrl+G, Ctrl+H", async () => {
    await focusPage();
    await press("ctrl+1", activeIs(notes), "a document with find in front");
    await press("ctrl+f", findOpen(true), "the find bar");
    await press("F3", fired('quillet:find-step {"dir":1}'), "the next match");
    await press("shift+F3", fired('quillet:find-step {"dir":-1}'), "the previous match");
    for (const keys of ["ctrl+g", "F3"]) {
      await app.driver.click('button[aria-label="Close find"]');
      await holds(findOpen(false), "the find bar closed");
      await focusPage();
      await press(keys, findOpen(true), "the find bar");
    }
    await app.driver.click('button[aria-label="Close find"]');
    await focusPage();
    await press("ctrl+2", activeIs(a), "a text document in front");
    await press("ctrl+h", `document.querySelector('input[aria-label="Replace with"]') !== null`, "replace");
    await app.driver.click('button[aria-label="Close find"]');
  });

  test("host commands: reload, developer tools, clipboard", async () => {
    await focusPage();
    for (const [keys, command] of [
      ["F5", "file_fingerprint"],
      ["ctrl+r", "file_fingerprint"],
      ["F12", "open_devtools"],
      ["ctrl+shift+i", "open_devtools"],
      ["ctrl+alt+i", "open_devtools"],
      ["ctrl+v", "read_clipboard_content"],
      ["ctrl+shift+v", "read_clipboard_content"],
    ])
      await press(keys, called(command), `the page asks ${command}`);
  });

  test("documents: new, close, reopen", async () => {
    await focusPage();
    await press("ctrl+n", tabCount(4), "a new document");
    await press("ctrl+shift+n", tabCount(5), "another");
    await focusPage();
    await press("ctrl+w", tabCount(4), "one closed");
    await focusPage();
    await press("ctrl+w", tabCount(3), "the other closed");
    await focusPage();
    await press("ctrl+2", activeIs(a), "a.txt in front");
    await press(
      "ctrl+w",
      `${tabCount(2)} && !document.querySelector('[data-ql-tab-path="${a}"]')`,
      "a.txt closed",
    );
    await focusPage();
    await press("ctrl+shift+t", activeIs(a), "a.txt reopened in front");
  });

  test("dialogs, saving and printing: Ctrl+O, Ctrl+S, Ctrl+Shift+S, Ctrl+P", async () => {
    // A native dialog shows over the window and goes with Escape, answering nothing.
    const dismissDialog = async (before: string[]) => {
      const dialog = await newProgramWindow(app.env, before);
      xdotool(app.env, "windowactivate", "--sync", dialog);
      xdotool(app.env, "key", "Escape");
      await waitUntil("the dialog to close", () => !programWindows(app.env).includes(dialog));
    };

    await focusPage();
    let windows = programWindows(app.env);
    await press("ctrl+o", called("open_file_dialog"), "the open dialog");
    await dismissDialog(windows);

    await focusPage();
    // a.txt, reopened, is the last tab.
    await press("ctrl+9", activeIs(a), "a.txt in front");
    await app.driver.execute(`document.querySelector("#ql-main-content .cm-content").focus();`);
    xdotool(app.env, "windowactivate", "--sync", win);
    xdotool(app.env, "key", "End");
    xdotool(app.env, "type", "--delay", "20", "Z");
    await holds(`document.querySelector('[data-ql-dirty="true"]') !== null`, "a.txt edited");
    await press("ctrl+s", called("write_document"), "the save");
    await waitUntil("the saved text on disk", () => readFileSync(a, "utf8").includes("Z"));

    await focusPage();
    windows = programWindows(app.env);
    await press("ctrl+shift+s", called("save_file_dialog"), "the save dialog");
    await dismissDialog(windows);

    await focusPage();
    await press("ctrl+p", called("open_print_preview_window"), "the print preview");
    await waitUntil("the printed file", () => existsSync(printed) && statSync(printed).size > 0, 30000);
    await waitUntil(
      "the preview window to close itself",
      () => !visibleWindow(app.env, "Quillet Print"),
      30000,
    );
  });

  test("? shows the keyboard shortcuts", async () => {
    await focusPage();
    await press("question", "true", "the shortcuts");
    assert.deepEqual(
      (await app.driver.execute<{ key: string }[]>("return window.__qlKeys.presses"))
        .map((p) => p.key)
        .filter((k) => k !== "Shift"),
      ["?"],
    );
    assert.equal(await activePath(), a);
    assert.deepEqual(await calls(), []);
    assert.deepEqual(await events(), []);
  });
});
