// The native open and save dialogs in the real program: the page asks, the dialog appears, the user's
// choice comes back granted (the picked file readable, the save target writable), and cancelling
// answers null. The dialog is driven with key presses, as a user would.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  cleanup,
  invokeFromPage,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  writeWorkFile,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

function xdotool(env: Record<string, string>, ...args: string[]): string {
  const r = spawnSync("xdotool", args, { env, encoding: "utf8" });
  return r.status === 0 ? r.stdout.trim() : "";
}

// Waits for a visible window other than the main one and answers its id.
async function dialogWindow(env: Record<string, string>): Promise<string> {
  const end = Date.now() + 15000;
  for (;;) {
    const ids = xdotool(env, "search", "--onlyvisible", "--class", "quillet")
      .split("\n")
      .filter(Boolean);
    for (const id of ids) {
      if (xdotool(env, "getwindowname", id) !== "Quillet") return id;
    }
    if (Date.now() > end) throw new Error("no dialog appeared");
    await delay(100);
  }
}

// Types a location into the dialog and confirms it. An open dialog takes it in its location field; a
// save dialog has its name field focused, holding the suggested name, which the path replaces.
async function choose(env: Record<string, string>, id: string, path: string, save = false): Promise<void> {
  xdotool(env, "windowactivate", "--sync", id);
  xdotool(env, "key", save ? "ctrl+a" : "ctrl+l");
  await delay(200);
  xdotool(env, "type", "--delay", "5", path);
  await delay(200);
  xdotool(env, "key", "Return");
}

describe("open and save dialogs", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;

  before(async () => {
    desktop = await startDesktop({ windowManager: true });
    sb = makeSandbox();
    app = await startApp(desktop, sb);
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("the picked file is answered and readable", async () => {
    const file = writeWorkFile(sb, "picked.md", "# picked\n");
    const answer = invokeFromPage(app.driver, "open_file_dialog");
    await choose(app.env, await dialogWindow(app.env), file);
    assert.deepEqual(await answer, { ok: true, value: file });
    const read = await invokeFromPage(app.driver, "read_document", { path: file });
    assert.equal((read.value as { content: string }).content, "# picked\n");
  });

  test("cancelling answers null", async () => {
    const answer = invokeFromPage(app.driver, "open_file_dialog");
    const id = await dialogWindow(app.env);
    xdotool(app.env, "windowactivate", "--sync", id);
    xdotool(app.env, "key", "Escape");
    assert.deepEqual(await answer, { ok: true, value: null });
  });

  test("the save target is answered and may be written", async () => {
    const target = join(sb.work, "saved.md");
    const answer = invokeFromPage(app.driver, "save_file_dialog", { defaultName: "notes.md", format: "md" });
    await choose(app.env, await dialogWindow(app.env), target, true);
    assert.deepEqual(await answer, { ok: true, value: target });
    const write = await invokeFromPage(app.driver, "write_document", { path: target, content: "saved\n" });
    assert.equal(write.ok, true, JSON.stringify(write.value));
    assert.ok(existsSync(target));
    assert.equal(readFileSync(target, "utf8"), "saved\n");
  });
});
