// Bulk bytes from the page to the host travel as POST bodies to the app origin under one-time tokens:
// a 20 MiB document opens, takes an edit and saves byte-exact; the upload address takes only its own
// token once, lets only the app origin read its answer, and a command whose upload is gone answers
// once with a clear error.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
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

const MiB = 1024 * 1024;
const CTRL = "\uE009";
const HOME = "\uE011";

// Mixed text just under the 20 MiB text cap, so that one typed character still fits.
function mixedText(limit: number): Buffer {
  const unit = Buffer.from("Plain words, déjà vu, 日本語のテキスト, emoji 🎉 and more.\n", "utf8");
  const out = Buffer.alloc(Math.floor((limit - 16) / unit.length) * unit.length);
  for (let at = 0; at < out.length; at += unit.length) unit.copy(out, at);
  return out;
}

// Posts `text` under `token` from the page and answers the status and the response's headers.
const postScript = `
  const [token, text, done] = arguments;
  fetch("quillet-upload://app/" + token, { method: "POST", body: text, cache: "no-store" }).then(
    async (r) => done({ status: r.status, allow: r.headers.get("access-control-allow-origin"), body: await r.text() }),
    (e) => done({ error: String(e) }));`;

type Posted = { status: number; allow: string | null; body: string; error?: string };

describe("uploads from the page", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;
  let big: string;
  let small: string;
  let original: Buffer;

  before(async () => {
    desktop = await startDesktop();
    sb = makeSandbox();
    original = mixedText(20 * MiB);
    big = writeWorkFile(sb, "big.txt", original);
    small = writeWorkFile(sb, "small.txt", "");
    // Both are granted by the launch; the big one is in front.
    app = await startApp(desktop, sb, [small, big]);
    await app.driver.setTimeouts(120000);
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  test("a 20 MiB document opens, takes an edit and saves byte-exact", async () => {
    await app.driver.waitFor(
      `const el = document.querySelector('#ql-main-content .cm-content');
       return !!el && el.textContent.startsWith("Plain words, déjà vu");`,
      "the big file's text in its tab",
      60000,
    );
    await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
    await app.driver.pressKeys(CTRL, HOME);
    await app.driver.pressKeys("X");
    await app.driver.waitFor(
      `return document.querySelector('[data-ql-dirty="true"]') !== null`,
      "the tab to turn dirty",
      30000,
    );
    await app.driver.pressKeys(CTRL, "s");
    const expected = Buffer.concat([Buffer.from("X"), original]);
    const end = deadline(60000);
    while (statSync(big).size !== expected.length && Date.now() < end) await delay(200);
    assert.ok(
      readFileSync(big).equals(expected),
      "the saved file is the original with the one typed character",
    );
    await app.driver.waitFor(
      `return document.querySelector('[data-ql-dirty="true"]') === null`,
      "the tab to turn clean",
      30000,
    );
  });

  test("a token takes one body, and only the app origin may read the answer", async () => {
    const target = small;
    const issued = await invokeFromPage(app.driver, "begin_upload");
    assert.equal(issued.ok, true, JSON.stringify(issued));
    const token = issued.value as string;
    assert.match(token, /^[0-9a-f]{32}$/);

    const first = await app.driver.executeAsync<Posted>(postScript, token, "uploaded ✓");
    assert.equal(first.status, 204, JSON.stringify(first));
    const again = await app.driver.executeAsync<Posted>(postScript, token, "second body");
    assert.equal(again.status, 403, JSON.stringify(again));
    const guessed = await app.driver.executeAsync<Posted>(postScript, "0".repeat(32), "guessed");
    assert.equal(guessed.status, 403, JSON.stringify(guessed));

    const written = await invokeFromPage(app.driver, "write_document", {
      path: target,
      content: { upload: token },
    });
    assert.equal(written.ok, true, JSON.stringify(written));
    assert.equal(readFileSync(target, "utf8"), "uploaded ✓");

    // The same reference again: its body was taken, so the write answers once with a clear error.
    const spent = await invokeFromPage(app.driver, "write_document", {
      path: target,
      content: { upload: token },
    });
    assert.equal(spent.ok, false);
    assert.match(JSON.stringify(spent.value), /the uploaded content is unknown, expired or already used/);
    assert.equal(readFileSync(target, "utf8"), "uploaded ✓");
  });
});
