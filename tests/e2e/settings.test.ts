// A setting changed in the page survives a restart of the program through the host's copy, even when
// the page's own local storage is gone.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";

import { deadline, invokeFromPage, sharedDesktop, startApp, waitForPage, writeWorkFile } from "./harness.ts";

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

describe("typography", () => {
  const shared = sharedDesktop();

  test("the line height chosen in Settings spaces a text document's lines and a Markdown paragraph", async () => {
    const { desktop, sb } = shared;
    const md = writeWorkFile(sb, "spaced.md", "A paragraph of prose.\n\n- a list item\n");
    const txt = writeWorkFile(sb, "spaced.txt", "a line of text\nanother line\n");
    const app = await startApp(desktop, sb, [md, txt]);
    // The line height of an element of the tab in front, as a multiple of its font size.
    const leading = (selector: string) =>
      `(() => { const el = document.querySelector('#ql-main-content ${selector}'); if (!el) return null;
        const cs = getComputedStyle(el); return parseFloat(cs.lineHeight) / parseFloat(cs.fontSize); })()`;
    try {
      await app.driver.waitFor(`return ${leading(".cm-line")} !== null;`, "the text's lines");
      await app.driver.click('button[title="Settings"]');
      await app.driver.execute(
        `[...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find((b) => b.textContent === "Typography").click();`,
      );
      await app.driver.execute(`document.querySelector('input[aria-label="Reading line height"]').focus();`);
      await app.driver.pressKeys("\uE010"); // End: the widest spacing offered
      await app.driver.waitFor(
        `return JSON.parse(localStorage.getItem("ql.settings.v1")).lineHeight === 2.1;`,
        "the line height setting",
      );
      await app.driver.pressKeys("\uE00C"); // Escape closes the settings
      await app.driver.waitFor(
        `return Math.abs(${leading(".cm-line")} - 2.1) < 0.02;`,
        "the text's lines spaced",
      );
      await app.driver.waitFor(
        `return !document.querySelector('[aria-label="Settings"][role="dialog"]');`,
        "the settings closed",
      );
      await app.driver.click(`[data-ql-tab-path="${md}"]`);
      await app.driver.waitFor(
        `return Math.abs(${leading(".ql-pm-markdown-doc p")} - 2.1) < 0.02;`,
        "the Markdown paragraph spaced",
      );
    } finally {
      await app.stop();
    }
  });
});
