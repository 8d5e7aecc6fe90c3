// Find and replace in the real program: the find bar counts and steps through a tab's matches, the
// search over all tabs steps into the next tab and stays there, and Replace writes exactly the
// expected bytes, also after a lengthened character and after typing before the match.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

import { deadline, sharedProgram, writeWorkFile } from "./harness.ts";

const CTRL = "\uE009";
const SHIFT = "\uE008";
const ENTER = "\uE007";
const HOME = "\uE011";
const F3 = "\uE033";

describe("find and replace", () => {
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
    await run.driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
    await run.driver.cmd("DELETE", "/actions");
  };
  const counterIs = (text: string) =>
    run.driver.waitFor(
      `return document.querySelector('.ql-find-count')?.textContent === ${JSON.stringify(text)}`,
      `the counter to show ${text}`,
    );
  const activePath = () =>
    run.driver.execute<string | null>(
      `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlTabPath ?? null`,
    );
  const activate = async (path: string) => {
    await run.driver.execute(
      `document.querySelector('[data-ql-tab-path=' + JSON.stringify(arguments[0]) + ']').click()`,
      path,
    );
    await run.driver.waitFor(
      `return document.querySelector('#ql-main-content .cm-editor') !== null &&
        document.querySelector('[aria-current="page"]')?.dataset.qlTabPath === ${JSON.stringify(path)}`,
      `${path} to be the active tab`,
    );
  };
  const focusQuery = () => run.driver.execute(`document.querySelector('[aria-label="Find text"]').select()`);
  const savedAs = async (file: string, bytes: string) => {
    const end = deadline(10000);
    while (readFileSync(file, "utf8") !== bytes && Date.now() < end) await delay(100);
    assert.deepEqual(readFileSync(file), Buffer.from(bytes, "utf8"));
  };

  const run = sharedProgram({
    prepare: (sb) => {
      first = writeWorkFile(sb, "first.txt", "needle one\nthe second needle\nneedle three\n");
      second = writeWorkFile(sb, "second.txt", "haystack needle\n");
      turkish = writeWorkFile(sb, "turkish.txt", "İx needle\n");
      return [first, second, turkish];
    },
  });
  before(async () => {
    await run.driver.waitFor(
      `return document.querySelectorAll('[data-ql-tab-path]').length === 3`,
      "the three files in tabs",
    );
    // Every tab's viewer renders once it has been in front.
    for (const path of [turkish, second, first]) await activate(path);
  });

  test("Ctrl+F counts the tab's matches; Enter and Shift+F3 step", async () => {
    await keys([CTRL, "f"]);
    await run.driver.waitFor(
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
    await run.driver.click('[aria-label="Search this tab only"]');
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
    await run.driver.click('[aria-label="Searching all tabs"]');
    await run.driver.click('[aria-label="Close find"]');
  });

  test("Replace after a lengthened character, then Ctrl+S, writes exactly the expected bytes", async () => {
    await activate(turkish);
    await keys([CTRL, "h"]);
    await keys("needle");
    await counterIs("1 / 1");
    await run.driver.execute(`document.querySelector('[aria-label="Replace with"]').focus()`);
    await keys("pin");
    await run.driver.click('[title="Replace current match"]');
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
    await run.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus()`);
    await keys([CTRL, HOME], "xy");
    await run.driver.execute(`document.querySelector('[aria-label="Replace with"]').select()`);
    await keys("pin");
    await run.driver.click('[title="Replace current match"]');
    await counterIs("0 / 0");
    await keys([CTRL, "s"]);
    await savedAs(second, "xyhaystack pin\n");
  });
});
