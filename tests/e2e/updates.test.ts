// The update check and download in the real program, against a test server on 127.0.0.1 whose
// release is signed with minisign: a newer release shows as available; an artefact changed after
// signing fails verification and leaves no file; a stopped server makes the check fail.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";

import {
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

function minisign(sb: Sandbox, args: string[]): void {
  const r = spawnSync("minisign", args, {
    env: { ...process.env, ...sb.env },
    encoding: "utf8",
    timeout: 30000,
  });
  assert.equal(r.status, 0, r.stderr);
}

const stateOf = (app: App) =>
  app.driver.execute<string | null>(
    `return document.querySelector('[data-ql-update-state]')?.dataset.qlUpdateState ?? null;`,
  );

async function stateBecomes(app: App, wanted: string): Promise<void> {
  await app.driver.waitFor(
    `return document.querySelector('[data-ql-update-state]')?.dataset.qlUpdateState === ${JSON.stringify(wanted)}`,
    `the update state "${wanted}"`,
    30000,
  );
}

async function clickButton(app: App, text: string): Promise<void> {
  await app.driver.execute(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim().startsWith(arguments[0]));
     if (!b) throw new Error('no button ' + arguments[0]);
     b.click();`,
    text,
  );
}

describe("updates", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let server: Server;
  let app: App;
  let artefact: Buffer;

  before(async () => {
    desktop = await startDesktop();
    sb = makeSandbox();
    const dir = join(sb.work, "release");
    spawnSync("mkdir", ["-p", dir]);
    minisign(sb, ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")]);
    writeFileSync(join(dir, "quillet_9.0.0_amd64.deb"), "a release package\n");
    minisign(sb, [
      "-S",
      "-s",
      join(dir, "key.sec"),
      "-t",
      "quillet 9.0.0",
      "-m",
      join(dir, "quillet_9.0.0_amd64.deb"),
    ]);
    const signature = readFileSync(join(dir, "quillet_9.0.0_amd64.deb.minisig"), "utf8");
    // What is served is changed after signing: it must never verify.
    artefact = Buffer.from("a release package, changed\n");
    server = createServer((req, res) => {
      if (req.url?.startsWith("/latest.json")) {
        const port = (server.address() as AddressInfo).port;
        res.setHeader("content-type", "application/json");
        res.end(
          JSON.stringify({
            version: "9.0.0",
            url: `http://127.0.0.1:${port}/quillet_9.0.0_amd64.deb`,
            signature,
          }),
        );
      } else if (req.url === "/quillet_9.0.0_amd64.deb") {
        res.setHeader("content-length", String(artefact.length));
        res.end(artefact);
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = (server.address() as AddressInfo).port;
    sb.env.QUILLET_UPDATE_ENDPOINT = `http://127.0.0.1:${port}/latest.json?platform={{target}}`;
    sb.env.QUILLET_UPDATE_PUBLIC_KEY = readFileSync(join(dir, "key.pub"), "utf8");
    app = await startApp(desktop, sb);
    await waitForPage(app.driver);
  });
  after(async () => {
    await app?.stop();
    server?.close();
    await desktop?.stop();
    if (sb) cleanup(sb);
  });

  test("a newer release is available; a changed artefact fails verification and leaves no file; a stopped server fails the check", async () => {
    await app.driver.pressKeys("\uE009", "\uE008", "p");
    await app.driver.waitFor(
      `return !!document.querySelector('[data-ql-palette-item="cmd:settings"]')`,
      "the palette",
    );
    await app.driver.execute(`document.querySelector('[data-ql-palette-item="cmd:settings"]').click();`);
    await app.driver.waitFor(
      `return !!document.querySelector('[aria-label="Close settings"]')`,
      "the settings dialog",
    );
    await clickButton(app, "Updates");
    await clickButton(app, "Check now");
    await stateBecomes(app, "available");

    await clickButton(app, "Download");
    await stateBecomes(app, "install-failed");
    const error = await app.driver.execute<string>(
      `return document.querySelector('[data-ql-update-error]')?.textContent ?? '';`,
    );
    assert.equal(error, "the update's signature does not verify");
    const kept = join(sb.env.XDG_RUNTIME_DIR, "Quillet", "updates");
    assert.deepEqual(existsSync(kept) ? readdirSync(kept) : [], []);

    await new Promise<void>((resolve) => server.close(() => resolve()));
    server.closeAllConnections();
    await clickButton(app, "Check now");
    await stateBecomes(app, "failed");
    assert.equal(await stateOf(app), "failed");
  });
});
