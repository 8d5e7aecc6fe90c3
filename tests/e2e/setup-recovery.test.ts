// Unsaved work across an installer update, in the real program: the palette saves the active
// document; a later launch with --prepare-setup makes the running program keep its unsaved work in
// a private snapshot and end; the next start with --restore-setup brings the work back, still unsaved,
// and removes the snapshot.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  launchDirect,
  processGone,
  sharedDesktop,
  startApp,
  waitForPage,
  writeWorkFile,
  type WebDriver,
} from "./harness.ts";

const CTRL = "\uE009";
const SHIFT = "\uE008";
const END = "\uE010";
const ENTER = "\uE007";

async function typeKeys(driver: WebDriver, keys: string): Promise<void> {
  const actions = [...keys].flatMap((k) => [
    { type: "keyDown", value: k },
    { type: "keyUp", value: k },
  ]);
  await driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  await driver.cmd("DELETE", "/actions");
}

async function typeAtEnd(driver: WebDriver, text: string): Promise<void> {
  await driver.execute(`document.querySelector('#ql-main-content .ProseMirror').focus();`);
  await driver.pressKeys(CTRL, END);
  await typeKeys(driver, text);
}

const dirty = (driver: WebDriver, want: boolean) =>
  driver.waitFor(
    `return document.querySelector('[data-ql-dirty="true"]') ${want ? "!==" : "==="} null`,
    want ? "the tab to turn dirty" : "the tab to turn clean",
  );

async function until(check: () => boolean, ms: number): Promise<boolean> {
  const end = deadline(ms);
  while (!check()) {
    if (Date.now() > end) return false;
    await delay(100);
  }
  return true;
}

describe("setup hand-over", () => {
  const shared = sharedDesktop();

  test("the palette saves; --prepare-setup keeps the unsaved text and --restore-setup brings it back", async () => {
    const { desktop, sb } = shared;
    const file = writeWorkFile(sb, "notes.md", "# Notes\n\nfirst\n");
    const snapshot = join(sb.env.XDG_RUNTIME_DIR, "Quillet", "setup-recovery-v1.json");
    const first = await startApp(desktop, sb, [file]);
    try {
      await waitForPage(first.driver);
      await first.driver.waitFor(
        `return document.querySelector('#ql-main-content .ProseMirror')?.textContent.includes('first')`,
        "the Markdown text",
      );

      await typeAtEnd(first.driver, " saved");
      await dirty(first.driver, true);
      await first.driver.pressKeys(CTRL, SHIFT, "p");
      await first.driver.waitFor(`return !!document.querySelector('[data-ql-palette] input')`, "the palette");
      await typeKeys(first.driver, "sv");
      await first.driver.waitFor(
        `return document.querySelector('[data-ql-palette-item][aria-selected="true"]')?.dataset.qlPaletteItem === 'cmd:save'`,
        "Save to be the first match",
      );
      await first.driver.pressKeys(ENTER);
      assert.ok(
        await until(() => readFileSync(file, "utf8").includes("saved"), 15000),
        "the palette did not save",
      );
      await dirty(first.driver, false);

      await typeAtEnd(first.driver, " unsaved words");
      await dirty(first.driver, true);
      const later = launchDirect(first.env, ["--prepare-setup"], 30000, sb.work);
      assert.equal(later.status, 0, later.stderr);
      assert.ok(
        await processGone(first.pid, 30000),
        "the running program did not end after keeping its work",
      );
    } finally {
      await first.stop();
    }
    assert.ok(existsSync(snapshot), "no snapshot was left");
    assert.equal(statSync(snapshot).mode & 0o777, 0o600);
    assert.match(readFileSync(snapshot, "utf8"), /unsaved words/);
    assert.doesNotMatch(readFileSync(file, "utf8"), /unsaved words/);

    const next = await startApp(desktop, sb, ["--restore-setup"]);
    try {
      await waitForPage(next.driver);
      // The tab is back (and unsaved) while the window still waits, hidden, for the installer's launch.
      await dirty(next.driver, true);
      // The installer's later launch brings the window forward, and the document is drawn.
      const bring = launchDirect(next.env, [], 30000, sb.work);
      assert.equal(bring.status, 0, bring.stderr);
      await next.driver.waitFor(
        `return document.querySelector('#ql-main-content .ProseMirror')?.textContent.includes('unsaved words')`,
        "the kept text to come back",
      );
      assert.ok(await until(() => !existsSync(snapshot), 15000), "the snapshot was not removed");
    } finally {
      await next.stop();
    }
  });
});
