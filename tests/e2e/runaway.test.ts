// A document whose script never ends freezes the page it runs in, and every document frame runs in the
// app page's web process. The host notices, asks, and stopping the document brings the workspace back
// in the same window: the other tabs with their unsaved edits (a text draft, an HTML drawer edit), and
// the runaway document held back until the user asks for it.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

import {
  activateTab,
  running,
  sharedProgram,
  until,
  waitForStorageOnDisk,
  webProcessOf,
  writeWorkFile,
  xdotool,
  type WebDriver,
} from "./harness.ts";

const CTRL = "\uE009";
const HOME = "\uE011";
const FRAME = 'iframe[title="Interactive HTML preview"], iframe[title="HTML preview"]';

async function keys(driver: WebDriver, ...groups: (string | string[])[]): Promise<void> {
  const actions = groups.flatMap((g) =>
    Array.isArray(g)
      ? [
          ...g.map((value) => ({ type: "keyDown", value })),
          ...[...g].reverse().map((value) => ({ type: "keyUp", value })),
        ]
      : [...g].flatMap((k) => [
          { type: "keyDown", value: k },
          { type: "keyUp", value: k },
        ]),
  );
  await driver.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  await driver.cmd("DELETE", "/actions");
}

/** Puts the active HTML tab in its interactive view, as the view menu does. */
async function interactive(driver: WebDriver): Promise<void> {
  await driver.execute(
    `const el = document.querySelector('[data-ql-html-document]');
     const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
     for (let f = el[key]; f; f = f.return)
       if (f.memoizedProps && typeof f.memoizedProps.onChangeView === 'function') { f.memoizedProps.onChangeView('interactive'); return; }
     throw new Error('no view switch found');`,
  );
  await driver.waitFor(
    `return !!document.querySelector('iframe[title="Interactive HTML preview"]')`,
    "the interactive frame",
  );
}

describe("a document script that never ends", () => {
  let notes = "";
  let site = "";
  let loop = "";
  const run = sharedProgram({
    prepare: (sb) => {
      notes = writeWorkFile(sb, "notes.txt", "plain notes\n");
      site = writeWorkFile(sb, "site.html", "<!doctype html><h1>Site</h1>\n");
      loop = writeWorkFile(
        sb,
        "loop.html",
        `<!doctype html><p id="ready">ready</p><script>addEventListener("message", (e) => { if (e.data === "spin") for (;;) {} });</script>\n`,
      );
      return [notes, site, loop];
    },
  });

  test("is stopped on the user's word and the workspace comes back with its unsaved edits", async () => {
    const { driver } = run;
    // An edit in the HTML drawer, and a typed draft.
    await activateTab(driver, site);
    await interactive(driver);
    await driver.click('[aria-label="Toggle source"]');
    await driver.waitFor(
      `return !!document.querySelector('[data-ql-html-source-drawer] .cm-content')`,
      "the drawer",
    );
    await driver.execute(`document.querySelector('[data-ql-html-source-drawer] .cm-content').focus()`);
    await keys(driver, [CTRL, HOME], "<!-- drawer edit -->");
    await activateTab(driver, notes);
    await driver.waitFor(
      `return document.querySelector('#ql-main-content .cm-content')?.textContent.startsWith('plain notes')`,
      "the text editor",
    );
    await driver.execute(`document.querySelector('#ql-main-content .cm-content').focus()`);
    await keys(driver, [CTRL, HOME], "typed before the freeze ");

    await activateTab(driver, loop);
    await interactive(driver);
    // The workspace as it stands has been kept, with the runaway document in front.
    await driver.waitFor(
      `const r = localStorage.getItem('ql.workspace.live') || '';
       return r.includes('typed before the freeze') && r.includes('drawer edit') && JSON.parse(r).activePath === ${JSON.stringify(loop)};`,
      "the live record",
    );
    // Every document frame gets the word; only the runaway document acts on it.
    await driver.execute(
      `window.__qlFrozenPage = true;
       // A moment later, so that this call has its answer before the page freezes.
       setTimeout(() => {
         for (const f of document.querySelectorAll(${JSON.stringify(FRAME)})) f.contentWindow.postMessage("spin", "*");
       }, 300);`,
    );

    // The host asks; the user stops the document.
    const env = run.desktop.env;
    let dialog = "";
    const asked = await until(() => {
      const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Not responding$"], {
        env,
        encoding: "utf8",
      });
      dialog = r.stdout.trim().split("\n")[0] ?? "";
      return dialog !== "";
    }, 20000);
    assert.ok(asked, "the host asked whether to stop the document");
    xdotool(env, "windowactivate", "--sync", dialog);
    xdotool(env, "key", "alt+s");

    // The driver's session ends with the page's web process; the page loaded again is seen by what it
    // keeps in the browser view's storage, which reaches the disk a moment after it is written: the
    // other tabs, the typed draft laid back over its tab, and the runaway document held back, not open.
    const json = (v: string) => JSON.stringify(v);
    await waitForStorageOnDisk(
      run.sb,
      `"tabs":[{"path":${json(notes)}},{"path":${json(site)}}],"snapshot":{"version":1,"activePath":${json(notes)},` +
        `"documents":[{"document":{"path":${json(notes)}`,
      "the workspace put back without the runaway document",
    );
    await waitForStorageOnDisk(
      run.sb,
      `"held":[{"tab":{"path":${json(loop)}},"entry":null}]`,
      "the runaway document held back",
    );
    await waitForStorageOnDisk(
      run.sb,
      `"editedText":"typed before the freeze plain notes`,
      "the typed draft",
    );
    await waitForStorageOnDisk(
      run.sb,
      `"editedText":"<!-- drawer edit --><!doctype html><h1>Site</h1>`,
      "the drawer edit",
    );
    assert.ok(running(run.app.pid), "the program itself ran on");

    // A web process that ends by itself (killed, as the system does when memory runs out) is followed
    // by the page loaded again: the tab in front is held back now too, the runaway one still is.
    process.kill(webProcessOf(run.app.pid), "SIGKILL");
    await waitForStorageOnDisk(
      run.sb,
      `"tabs":[{"path":${json(site)}}],"snapshot":{"version":1,"activePath":${json(site)},`,
      "the workspace put back after the crash",
    );
    await waitForStorageOnDisk(
      run.sb,
      `"held":[{"tab":{"path":${json(notes)}},"entry":{`,
      "the front tab held back",
    );
    await waitForStorageOnDisk(
      run.sb,
      `{"tab":{"path":${json(loop)}},"entry":null}]`,
      "the runaway one still held",
    );
    assert.ok(running(run.app.pid), "the program itself ran on after the crash");
  });
});
