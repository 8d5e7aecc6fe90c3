// Find and replace in the real program: the find bar counts and steps through a tab's matches, the
// search over all tabs steps into the next tab and stays there, and Replace writes exactly the
// expected bytes, also after a lengthened character and after typing before the match.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

import {
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  writeWorkFile,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

const CTRL = "\uE009";
const SHIFT = "\uE008";
const ENTER = "\uE007";
const HOME = "\uE011";
const F3 = "\uE033";

describe("find and replace", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;
  let first: string;
  let second: string;
  let turkish: string;

  /** Key presses in order; a chord is pressed down together and released in reverse. */
  const keys = async (...groups: (string | string[])[]) => {
    const actions = groups.flatMap((g) => {
      const chord = Array.isArray(g) ? g : [...g];
      if (!Array.isArray(g))
        return chord.flatMap((k) => [
          { type: "keyDown", value: k },
          { type: "keyUp", value: k },
        ]);
      return [
        ...chord.map((value) => ({ type: "keyDown", value })),
        ...[...chord].reverse().map((value) => ({ type: "keyUp", value })),
      ];
    });
    await app.driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
    await app.driver.cmd("DELETE", "/actions");
  };
  const counterIs = (text: string) =>
    app.driver.waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === ${JSON.stringify(text)}`,
      `the counter to show ${text}`,
    );
  const activePath = () =>
    app.driver.execute<string | null>(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath ?? null`,
    );
  const activate = async (path: string) => {
    await app.driver.execute(
      `document.querySelector('[data-ql-tab-path=' + JSON.stringify(arguments[0]) + ']').click()`,
      path,
    );
    await app.driver.waitFor(
      `return document.querySelector('#ql-main-content .cm-editor') !== null &&
        document.querySelector('[aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(path)}`,
      `${path} to be the active tab`,
    );
  };
  const focusQuery = () => app.driver.execute(`document.querySelector('[aria-label="Find text"]').select()`);
  const savedAs = async (file: string, bytes: string) => {
    const end = Date.now() + 10000;
    while (readFileSync(file, "utf8") !== bytes && Date.now() < end) await delay(100);
    assert.deepEqual(readFileSync(file), Buffer.from(bytes, "utf8"));
  };

  before(async () => {
    desktop = await startDesktop();
    sb = makeSandbox();
    first = writeWorkFile(sb, "first.txt", "needle one\nthe second needle\nneedle three\n");
    second = writeWorkFile(sb, "second.txt", "haystack needle\n");
    turkish = writeWorkFile(sb, "turkish.txt", "İx needle\n");
    app = await startApp(desktop, sb, [first, second, turkish]);
    await waitForPage(app.driver);
    await app.driver.waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === 3`,
      "the three files in tabs",
    );
    // Every tab's viewer renders once it has been in front.
    for (const path of [turkish, second, first]) await activate(path);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("Ctrl+F counts the tab's matches; Enter and Shift+F3 step", async () => {
    await keys([CTRL, "f"]);
    await app.driver.waitFor(
      `return document.activeElement?.getAttribute('aria-label') === 'Find text'`,
      "the query field to take the focus",
    );
    await keys("needle");
    await counterIs("1 / 3");
    await keys(ENTER);
    await counterIs("2 / 3");
    await keys([SHIFT, F3]);
    await counterIs("1 / 3");
  });

  test("the search over all tabs steps past the first tab's last match into the next, which stays in front", async () => {
    await app.driver.click('[aria-label="Search this tab only"]');
    await counterIs("1 / 5");
    assert.equal(await activePath(), first);
    await focusQuery();
    await keys(F3, F3, F3);
    await counterIs("4 / 5");
    assert.equal(await activePath(), second);
    // Nothing searches again and goes back to the first tab.
    await delay(800);
    assert.equal(await activePath(), second);
    await counterIs("4 / 5");
    await keys(F3, F3);
    await counterIs("1 / 5");
    assert.equal(await activePath(), first);
    await app.driver.click('[aria-label="Searching all tabs"]');
    await app.driver.click('[aria-label="Close find"]');
  });

  test("Replace after a lengthened character, then Ctrl+S, writes exactly the expected bytes", async () => {
    await activate(turkish);
    await keys([CTRL, "h"]);
    await keys("needle");
    await counterIs("1 / 1");
    await app.driver.execute(`document.querySelector('[aria-label="Replace with"]').focus()`);
    await keys("pin");
    await app.driver.click('[title="Replace current match"]');
    await counterIs("0 / 0");
    await keys([CTRL, "s"]);
    await savedAs(turkish, "İx pin\n");
  });

  test("typing before a match and then Replace changes only the match", async () => {
    await activate(second);
    await keys([CTRL, "h"]);
    await focusQuery();
    await keys("needle");
    await counterIs("1 / 1");
    await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus()`);
    await keys([CTRL, HOME], "xy");
    await app.driver.execute(`document.querySelector('[aria-label="Replace with"]').select()`);
    await keys("pin");
    await app.driver.click('[title="Replace current match"]');
    await counterIs("0 / 0");
    await keys([CTRL, "s"]);
    await savedAs(second, "xyhaystack pin\n");
  });
});
