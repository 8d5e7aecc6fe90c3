// A database the program cannot use (write-locked by another process, read-only) costs no more than a
// moment at start-up: the window comes up as fast as a normal start, and says once that this run keeps
// nothing, and why.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";

import {
  endOwned,
  readFirstLine,
  sharedDesktop,
  spawnOwned,
  startApp,
  waitForPage,
  type WebDriver,
} from "./harness.ts";

const NOTICE = "Recent files, the session and settings will not be kept this time";

// Starts the program, waits for its workspace, and answers how long that took and what it said.
async function timedStart(
  shared: ReturnType<typeof sharedDesktop>,
  look: (driver: WebDriver) => Promise<string>,
): Promise<{ ms: number; said: string }> {
  const began = Date.now();
  const app = await startApp(shared.desktop, shared.sb);
  try {
    await waitForPage(app.driver);
    const ms = Date.now() - began;
    return { ms, said: await look(app.driver) };
  } finally {
    await app.stop();
  }
}

const toasts =
  "return [...document.querySelectorAll('[data-ql-toast]')].map((t) => t.textContent).join('\\n')";

describe("a database the program cannot use", () => {
  const shared = sharedDesktop();

  test("locked by another process, then read-only: the window is up as fast and says so once", async () => {
    // A normal start makes the database and is the measure.
    const normal = await timedStart(shared, async (d) => {
      await d.execute("return null"); // the page answers
      return (await d.execute(toasts)) as string;
    });
    assert.ok(!normal.said.includes(NOTICE), normal.said);
    const db = join(shared.sb.env.XDG_DATA_HOME, "Quillet", "quillet.db");
    assert.ok(existsSync(db), "the first start made the database");

    const noticeShown = async (d: WebDriver) => {
      await d.waitFor(
        `return [...document.querySelectorAll('[data-ql-toast]')].some((t) => t.textContent.includes(${JSON.stringify(NOTICE)}))`,
        "the storage notice",
      );
      return (await d.execute(toasts)) as string;
    };

    // Another process holds the write lock for as long as the program runs.
    const holder = spawnOwned(
      "python3",
      [
        "-c",
        "import sqlite3, sys\n" +
          "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n" +
          "c.execute('BEGIN IMMEDIATE')\n" +
          "print('locked', flush=True)\n" +
          "sys.stdin.read()\n",
        db,
      ],
      { stdio: ["pipe", "pipe", "inherit"] },
    );
    try {
      assert.equal(await readFirstLine(holder, "stdout"), "locked");
      const locked = await timedStart(shared, noticeShown);
      assert.ok(locked.ms <= normal.ms + 3000, `locked start ${locked.ms} ms, normal ${normal.ms} ms`);
      assert.match(locked.said, /in use by another program/);
    } finally {
      await endOwned(holder);
    }

    // A file the program may only read: made immutable, which holds even for the superuser.
    execFileSync("chattr", ["+i", db]);
    try {
      const readOnly = await timedStart(shared, noticeShown);
      assert.ok(readOnly.ms <= normal.ms + 3000, `read-only start ${readOnly.ms} ms, normal ${normal.ms} ms`);
      assert.match(readOnly.said, /read-only|could not be opened/);
      assert.equal(readOnly.said.split(NOTICE).length - 1, 1, "said once");
    } finally {
      execFileSync("chattr", ["-i", db]);
    }
  });
});
