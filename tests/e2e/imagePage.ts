// Driving the image viewer of a running program, for its end-to-end tests and its benchmark: waiting for
// an image to be shown, pressing its buttons, setting its fields as a user would, and saving with
// Ctrl+S until the file on disk changes.

import { readFileSync, statSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

import type { WebDriver } from "./harness.ts";
import { deadline } from "./processes.ts";

export const CONTROL = "\uE009";

/** Sets a range or number field the way typing or dragging would, so the page's handlers hear it. */
const SET_FIELD = `
  const [selector, value, commit] = arguments;
  const el = document.querySelector(selector);
  if (!el) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, String(value));
  el.dispatchEvent(new Event("input", { bubbles: true }));
  if (commit) el.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  el.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
  return true;`;

/** The viewer of whichever program `driver` answers now. */
export function imagePage(driver: () => WebDriver) {
  const d = driver;
  return {
    /** Waits until the named image is shown with its toolbar ready; answers the size badge. */
    waitForImage: (name: string, timeoutMs?: number) =>
      d().waitFor<string>(
        `const s = document.querySelector('[data-ql-image-stage][aria-label="${name}"]');
         const v = s && s.closest('[data-ql-image-viewer]');
         return v && !v.querySelector('button[title="Fit to window"]').disabled && v.querySelector('[data-ql-image-size-badge]')?.textContent;`,
        `the image ${name}`,
        timeoutMs,
      ),
    press: (title: string) => d().click(`button[title="${title}"]`),
    setField: (selector: string, value: string | number, commit = false) =>
      d().execute<boolean>(SET_FIELD, selector, value, commit),
    /** Ctrl+S on the stage; answers the file's new bytes once it has changed on disk. */
    async saveAndRead(path: string, pollMs = 100, timeoutMs = 20000): Promise<Buffer> {
      const before = statSync(path).mtimeMs;
      const bytes = readFileSync(path);
      await d().execute("document.querySelector('[data-ql-image-stage]').focus()");
      await d().pressKeys(CONTROL, "s");
      const end = deadline(timeoutMs);
      for (;;) {
        if (statSync(path).mtimeMs !== before) return readFileSync(path);
        const now = readFileSync(path);
        if (!now.equals(bytes)) return now;
        if (Date.now() > end) throw new Error(`${path} was not saved`);
        await delay(pollMs);
      }
    },
  };
}
