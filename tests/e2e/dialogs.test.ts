// The native open and save dialogs in the real program: the page asks, the dialog appears, the user's
// choice comes back granted (the picked file readable, the save target writable), and cancelling
// answers null. The dialog is driven with key presses, as a user would.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  answerFileDialog,
  invokeFromPage,
  newProgramWindow,
  programWindows,
  sharedProgram,
  writeWorkFile,
  xdotool,
} from "./harness.ts";

describe("open and save dialogs", () => {
  const run = sharedProgram({ windowManager: true });
  // The dialog the page's ask brings up.
  const dialogFor = async (ask: () => Promise<{ ok: boolean; value: unknown }>) => {
    const before = programWindows(run.app.env);
    const answer = ask();
    return { answer, id: await newProgramWindow(run.app.env, before) };
  };

  // The dialog's title, and the window the desktop keeps it over (none: 0).
  const titleOf = (id: string) =>
    spawnSync("xdotool", ["getwindowname", id], { env: run.app.env, encoding: "utf8" }).stdout.trim();
  const ownerOf = (id: string) => {
    const r = spawnSync("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { env: run.app.env, encoding: "utf8" });
    const hex = /window id # (0x[0-9a-f]+)/i.exec(r.stdout)?.[1];
    return hex ? String(parseInt(hex, 16)) : "0";
  };

  test("the picked file is answered and readable", async () => {
    const file = writeWorkFile(run.sb, "picked.md", "# picked\n");
    const main = programWindows(run.app.env);
    const { answer, id } = await dialogFor(() => invokeFromPage(run.driver, "open_file_dialog"));
    assert.equal(titleOf(id), "Open document");
    assert.ok(main.includes(ownerOf(id)), `the dialog is kept over the program's window (${ownerOf(id)})`);
    await answerFileDialog(run.app.env, id, file, "location");
    assert.deepEqual(await answer, { ok: true, value: file });
    const read = await invokeFromPage(run.driver, "read_document", { path: file });
    assert.equal((read.value as { content: string }).content, "# picked\n");
  });

  test("cancelling answers null", async () => {
    const { answer, id } = await dialogFor(() => invokeFromPage(run.driver, "open_file_dialog"));
    xdotool(run.app.env, "windowactivate", "--sync", id);
    xdotool(run.app.env, "key", "Escape");
    assert.deepEqual(await answer, { ok: true, value: null });
  });

  test("the save target is answered and may be written", async () => {
    const target = join(run.sb.work, "saved.md");
    const { answer, id } = await dialogFor(() =>
      invokeFromPage(run.driver, "save_file_dialog", { defaultName: "notes.md", format: "md" }),
    );
    assert.equal(titleOf(id), "Save as");
    await answerFileDialog(run.app.env, id, target, "name");
    assert.deepEqual(await answer, { ok: true, value: target });
    const write = await invokeFromPage(run.driver, "write_document", { path: target, content: "saved\n" });
    assert.equal(write.ok, true, JSON.stringify(write.value));
    assert.ok(existsSync(target));
    assert.equal(readFileSync(target, "utf8"), "saved\n");
  });
});
