// A file named on a later launch's command line reaches the running program as "open-file" with its
// path key, the name taken from the later launch's own working folder; a launch fired while the running
// program quits does not hand its file to the window that is going away but starts a program of its own.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  invokeFromPage,
  launchDirect,
  processGone,
  recordHostEvents,
  sharedProgram,
  startDirect,
  visibleWindow,
  writeWorkFile,
} from "./harness.ts";

describe("second launch", () => {
  const run = sharedProgram();

  test("a later launch's file arrives as open-file with its path key", async () => {
    // Listen the way the page's channel delivers events, then take the launch queue as the page does,
    // so later launches pass straight through.
    await recordHostEvents(run.driver, "open-file");
    const taken = await invokeFromPage(run.driver, "initial_open_paths");
    assert.equal(taken.ok, true, JSON.stringify(taken.value));

    const file = writeWorkFile(run.sb, "later notes.md", "# later\n");
    mkdirSync(join(run.sb.work, "docs"));
    symlinkSync(file, join(run.sb.work, "docs", "alias.md"));
    const r = launchDirect(run.app.env, ["docs/./alias.md"], 20000, run.sb.work);
    assert.equal(r.status, 0, r.stderr);

    const seen = await run.driver.waitFor<string[]>(
      "const seen = (window.__qlRecorded || {})['open-file'] || []; return seen.length > 0 && seen;",
      "the open-file event",
    );
    assert.deepEqual(seen, [realpathSync(file)]);

    // The key is a grant: the page may read the file.
    const doc = await invokeFromPage(run.driver, "file_fingerprint", { path: seen[0] });
    assert.equal(doc.ok, true, JSON.stringify(doc.value));
  });

  test("a later launch's folder and missing file are reported to the user by name and why", async () => {
    mkdirSync(join(run.sb.work, "a folder"));
    const r = launchDirect(run.app.env, ["a folder", "gone.md"], 20000, run.sb.work);
    assert.equal(r.status, 0, r.stderr);
    const message = await run.driver.waitFor<string>(
      `const m = document.querySelector('[data-ql-error-message]')?.textContent ?? '';
       return m.includes('gone.md') && m.includes('a folder') && m;`,
      "the notice naming both",
    );
    const folder = join(realpathSync(run.sb.work), "a folder");
    const gone = join(realpathSync(run.sb.work), "gone.md");
    assert.equal(
      message,
      `a folder: “${folder}” is a folder, not a file.\ngone.md: “${gone}” does not exist.`,
    );
    await run.driver.click('button[aria-label="Close error"]');
  });

  // Last in this file: it ends the program the others share.
  test("a launch fired while the running program quits starts a program of its own", async () => {
    const file = writeWorkFile(run.sb, "while quitting.txt", "late\n");
    // The page's own window close, then at once a later launch with a file.
    await run.driver
      .execute(
        // In a task of its own, so that this script has answered first.
        `setTimeout(() => window.dispatchEvent(new CustomEvent("quillet-ipc:call", { detail: "1\\nshell:window.destroy\\n{}" })));`,
      )
      .catch((e: Error) => {
        // The script's answer and the window's end travel apart: on a busy machine the window can be
        // gone before the answer reaches the driver, which then has none to read. The close is what
        // was asked for; whether it happened is checked below.
        if (!/Could not parse script result/.test(e.message)) throw e;
      });
    const later = startDirect(run.app.env, [file], run.sb.work);
    try {
      assert.ok(await processGone(run.app.pid, 30000), "the first program did not end");
      let status: number | null | undefined;
      void later.exited.then((code) => (status = code));
      const end = deadline(30000);
      let outcome = "";
      while (!outcome) {
        if (status !== undefined)
          outcome = `the launch ended (status ${status}) instead of starting a program`;
        else if (visibleWindow(run.app.env, "Quillet")) outcome = "window";
        else if (Date.now() > end) outcome = "no window in time";
        else await delay(100);
      }
      assert.equal(outcome, "window");
    } finally {
      await later.stop();
    }
  });
});
