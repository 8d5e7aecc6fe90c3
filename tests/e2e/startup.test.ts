// The program starts, shows its page in the main window, and hands later launches to the running one.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  invokeFromPage,
  launchDirect,
  makeSandbox,
  processGone,
  startApp,
  startDesktop,
  visibleWindow,
  waitForPage,
  writeWorkFile,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

describe("start-up", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;

  before(async () => {
    desktop = await startDesktop();
    sb = makeSandbox();
    app = await startApp(desktop, sb);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("the main window appears showing the embedded page", async () => {
    await waitForPage(app.driver);
    const origin = await app.driver.execute<string>("return location.origin");
    assert.equal(origin, "quillet://app");
    const end = deadline(10000);
    while (!visibleWindow(app.env, "Quillet") && Date.now() < end) await delay(100);
    assert.ok(visibleWindow(app.env, "Quillet"), "a visible window titled Quillet");
  });

  test("a later launch with a path hands over to the running instance and ends with status 0", async () => {
    const file = writeWorkFile(sb, "later.txt", "hello\n");
    const r = launchDirect(app.env, [file]);
    assert.equal(r.status, 0, r.stderr);
    // The running instance is still there and answering.
    assert.equal(await app.driver.execute("return 1 + 1"), 2);
    // Each launch logged its own start, the later one before handing over.
    const log = readFileSync(join(sb.env.XDG_STATE_HOME, "Quillet/logs/events.jsonl"), "utf8");
    const started = log.split("\n").filter((l) => l.includes('"event":"app_started"'));
    assert.equal(started.length, 2, log);
  });

  test("the data folders are private and the database exists", () => {
    const data = join(sb.env.XDG_DATA_HOME, "Quillet");
    assert.equal(statSync(data).mode & 0o777, 0o700);
    assert.ok(statSync(join(data, "quillet.db")).isFile());
    assert.equal(statSync(join(sb.env.XDG_STATE_HOME, "Quillet/webview2")).mode & 0o777, 0o700);
  });

  // Last: it ends the program.
  test("SIGTERM ends the program through its own quit, the database checkpointed and closed", async () => {
    const db = join(sb.env.XDG_DATA_HOME, "Quillet", "quillet.db");
    const marker = `kept-through-sigterm-${process.pid}`;
    const saved = await invokeFromPage(app.driver, "settings_set", { key: "signal-check", value: marker });
    assert.deepEqual(saved, { ok: true, value: null });
    // The row is in the write-ahead log so far, not in the database file.
    assert.ok(existsSync(`${db}-wal`), "the database runs with a write-ahead log");
    assert.ok(!readFileSync(db).includes(marker));

    process.kill(app.pid, "SIGTERM");
    assert.ok(await processGone(app.pid, 30000), "the program ended");
    assert.ok(readFileSync(db).includes(marker), "the row is in the database file");
    assert.ok(!existsSync(`${db}-wal`), "no write-ahead log is left");
  });
});
