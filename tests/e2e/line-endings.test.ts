// A file's own form survives editing in the real program: a file with CRLF line endings keeps them
// (a typed line break included), and a UTF-8 file's byte-order mark stays first whatever is typed.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  writeWorkFile,
  type Desktop,
  type WebDriver,
} from "./harness.ts";

const CTRL = "\uE009";
const HOME = "\uE011";
const ENTER = "\uE007";

async function press(driver: WebDriver, keys: string[][]): Promise<void> {
  // Each inner list is pressed together: modifiers first, released in reverse.
  const actions = keys.flatMap((group) => [
    ...group.map((value) => ({ type: "keyDown", value })),
    ...[...group].reverse().map((value) => ({ type: "keyUp", value })),
  ]);
  await driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  await driver.cmd("DELETE", "/actions");
}

const typed = (text: string) => [...text].map((k) => [k]);

async function waitForLines(driver: WebDriver, lines: string[], what: string): Promise<void> {
  await driver.waitFor(
    `const el = document.querySelector('#ql-main-content .cm-editor');
     return !!el && JSON.stringify([...el.querySelectorAll('.cm-line')].map((l) => l.textContent)) === ${JSON.stringify(JSON.stringify(lines))};`,
    what,
  );
}

async function waitForBytes(file: string, expected: Buffer, what: string): Promise<void> {
  const end = deadline(10000);
  while (!readFileSync(file).equals(expected) && Date.now() < end) await delay(100);
  assert.deepEqual(readFileSync(file), expected, what);
}

async function saveAndWaitClean(driver: WebDriver): Promise<void> {
  await driver.waitFor(
    `return document.querySelector('[data-ql-dirty="true"]') !== null`,
    "the tab to turn dirty",
  );
  await press(driver, [[CTRL, "s"]]);
  await driver.waitFor(
    `return document.querySelector('[data-ql-dirty="true"]') === null`,
    "the tab to turn clean",
  );
}

describe("line endings and the byte-order mark", () => {
  let desktop: Desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await desktop?.stop();
  });

  test("a CRLF file keeps CRLF after typing, a new line and Ctrl+S", async () => {
    const sb = makeSandbox();
    const file = writeWorkFile(sb, "windows.txt", "first line\r\nsecond line\r\nthird\r\n");
    const app = await startApp(desktop, sb, [file]);
    try {
      await waitForLines(app.driver, ["first line", "second line", "third", ""], "the file's lines");
      await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
      await press(app.driver, [[CTRL, HOME], ...typed("Z"), [ENTER]]);
      await saveAndWaitClean(app.driver);
      await waitForBytes(file, Buffer.from("Z\r\nfirst line\r\nsecond line\r\nthird\r\n"), "the saved bytes");
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });

  test("the byte-order mark stays first after typing at the start and after select all and replace", async () => {
    const sb = makeSandbox();
    const bom = Buffer.from([0xef, 0xbb, 0xbf]);
    const file = writeWorkFile(sb, "marked.txt", Buffer.concat([bom, Buffer.from("with a mark\n")]));
    const app = await startApp(desktop, sb, [file]);
    try {
      await waitForLines(app.driver, ["with a mark", ""], "the file's lines");
      await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
      await press(app.driver, [[CTRL, HOME], ...typed("Z")]);
      await saveAndWaitClean(app.driver);
      await waitForBytes(file, Buffer.concat([bom, Buffer.from("Zwith a mark\n")]), "typed at the start");
      await press(app.driver, [[CTRL, "a"], ...typed("new")]);
      await saveAndWaitClean(app.driver);
      await waitForBytes(file, Buffer.concat([bom, Buffer.from("new")]), "all replaced");
    } finally {
      await app.stop();
      cleanup(sb);
    }
  });
});
