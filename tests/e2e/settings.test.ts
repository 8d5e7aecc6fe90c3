// A setting changed in the page survives a restart of the program through the host's copy, even when
// the page's own local storage is gone.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";

import { deadline, invokeFromPage, sharedDesktop, startApp, waitForPage } from "./harness.ts";

const ALT = "\uE00A";
const readWrap = `try { return JSON.parse(localStorage.getItem("ql.settings.v1")).wordWrap; } catch { return undefined; }`;

describe("settings mirror", () => {
  const shared = sharedDesktop();

  test("a toggled setting comes back from the host after local storage is cleared", async () => {
    const { desktop, sb } = shared;
    let app = await startApp(desktop, sb);
    let before: boolean;
    try {
      await waitForPage(app.driver);
      const stored = await app.driver.waitFor<{ v: boolean }>(
        `const v = (() => { ${readWrap} })(); return typeof v === "boolean" ? { v } : null;`,
        "settings to be stored",
      );
      before = stored.v;
      await app.driver.execute("document.activeElement && document.activeElement.blur(); return null;");
      await app.driver.pressKeys(ALT, "z");
      await app.driver.waitFor(`return (() => { ${readWrap} })() === ${!before}`, "the toggled setting");
      // The host's copy follows.
      const end = deadline(10000);
      for (;;) {
        const r = await invokeFromPage(app.driver, "settings_get", { key: "ql.settings.v1" });
        if (r.ok && typeof r.value === "string" && JSON.parse(r.value).wordWrap === !before) break;
        if (Date.now() > end) assert.fail(`host copy not updated: ${JSON.stringify(r)}`);
        await new Promise((res) => setTimeout(res, 200));
      }
    } finally {
      await app.stop();
    }

    // The browser view's profile, local storage with it, is removed between the runs.
    rmSync(join(sb.env.XDG_STATE_HOME, "Quillet", "webview2"), { recursive: true, force: true });

    app = await startApp(desktop, sb);
    try {
      await waitForPage(app.driver);
      await app.driver.waitFor(
        `return (() => { ${readWrap} })() === ${!before}`,
        "the setting read back from the host",
      );
    } finally {
      await app.stop();
    }
  });
});
