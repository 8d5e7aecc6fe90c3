// A file named on a later launch's command line reaches the running program as "open-file" with its
// path key, the name taken from the later launch's own working folder; a launch fired while the running
// program quits does not hand its file to the window that is going away but starts a program of its own.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  cleanup,
  invokeFromPage,
  launchDirect,
  makeSandbox,
  processGone,
  recordHostEvents,
  startApp,
  startDesktop,
  startDirect,
  visibleWindow,
  waitForPage,
  writeWorkFile,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

describe("second launch", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;

  before(async () => {
    desktop = await startDesktop();
    sb = makeSandbox();
    app = await startApp(desktop, sb);
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("a later launch's file arrives as open-file with its path key", async () => {
    // Listen the way the page's channel delivers events, then take the launch queue as the page does,
    // so later launches pass straight through.
    await recordHostEvents(app.driver, "open-file");
    const taken = await invokeFromPage(app.driver, "initial_open_paths");
    assert.equal(taken.ok, true, JSON.stringify(taken.value));

    const file = writeWorkFile(sb, "later notes.md", "# later\n");
    mkdirSync(join(sb.work, "docs"));
    symlinkSync(file, join(sb.work, "docs", "alias.md"));
    const r = launchDirect(app.env, ["docs/./alias.md"], 20000, sb.work);
    assert.equal(r.status, 0, r.stderr);

    const seen = await app.driver.waitFor<string[]>(
      "const seen = (window.__qlRecorded || {})['open-file'] || []; return seen.length > 0 && seen;",
      "the open-file event",
    );
    assert.deepEqual(seen, [realpathSync(file)]);

    // The key is a grant: the page may read the file.
    const doc = await invokeFromPage(app.driver, "file_fingerprint", { path: seen[0] });
    assert.equal(doc.ok, true, JSON.stringify(doc.value));
  });

  // Last in this file: it ends the program the others share.
  test("a launch fired while the running program quits starts a program of its own", async () => {
    const file = writeWorkFile(sb, "while quitting.txt", "late\n");
    // The page's own window close, then at once a later launch with a file.
    await app.driver.execute(
      `window.postMessage({ "quillet-ipc": "call", id: 1, cmd: "shell:window.destroy", args: "{}" }, location.origin);`,
    );
    const later = startDirect(app.env, [file], sb.work);
    try {
      assert.ok(await processGone(app.pid, 30000), "the first program did not end");
      let status: number | null | undefined;
      void later.exited.then((code) => (status = code));
      const end = Date.now() + 30000;
      let outcome = "";
      while (!outcome) {
        if (status !== undefined)
          outcome = `the launch ended (status ${status}) instead of starting a program`;
        else if (visibleWindow(app.env, "Quillet")) outcome = "window";
        else if (Date.now() > end) outcome = "no window in time";
        else await delay(100);
      }
      assert.equal(outcome, "window");
    } finally {
      await later.stop();
    }
  });
});
