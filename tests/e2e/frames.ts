// Reaching into a document frame of the app page from a test: run a script inside it, or wait until a
// script there answers true, and always come back to the app page.

import { setTimeout as delay } from "node:timers/promises";

import type { WebDriver } from "./harness.ts";
import { deadline } from "./processes.ts";

/** Runs `script` inside the first frame matching `selector` and comes back to the app page. */
export async function inFrame<T>(driver: WebDriver, selector: string, script: string): Promise<T> {
  const el = await driver.cmd("POST", "/element", { using: "css selector", value: selector });
  await driver.cmd("POST", "/frame", { id: el });
  try {
    return await driver.execute<T>(script);
  } finally {
    await driver.cmd("POST", "/frame/parent", {});
  }
}

/** Waits until `script` answers true inside the frame, which may be replaced meanwhile. */
export async function waitInFrame(
  driver: WebDriver,
  selector: string,
  script: string,
  what: string,
  timeoutMs = 15000,
): Promise<void> {
  const end = deadline(timeoutMs);
  for (;;) {
    try {
      if (await inFrame(driver, selector, script)) return;
    } catch {
      // The frame is being replaced.
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}
