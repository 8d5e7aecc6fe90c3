// Keystroke-to-paint in the active text editor of the real program, shared by the typing benchmarks.

import { setTimeout as delay } from "node:timers/promises";
import type { WebDriver } from "../tests/e2e/harness.ts";

// Keystroke-to-paint of `keys` typed characters in the active editor: from the key press to the frame
// after the one in which the character is in the caret's line (checked, not assumed); a key whose
// character never shows is counted and fails the run.
export async function typingLatency(driver: WebDriver, keys: number): Promise<number[]> {
  await driver.execute(`
    const content = document.querySelector('#ql-main-content .cm-content');
    content.focus();
    window.__qlLat = [];
    window.__qlMissed = 0;
    // One listener for the page, however many times this runs.
    if (window.__qlLatListening) return;
    window.__qlLatListening = true;
    const caretLine = () => {
      const node = document.getSelection()?.focusNode;
      const el = node && (node.nodeType === 1 ? node : node.parentElement);
      return el?.closest('.cm-line')?.textContent ?? '';
    };
    window.addEventListener('keydown', () => {
      const t0 = performance.now();
      const before = caretLine().length;
      const check = () => {
        if (caretLine().length > before)
          requestAnimationFrame(() => setTimeout(() => window.__qlLat.push(performance.now() - t0), 0));
        else if (performance.now() - t0 > 5000) window.__qlMissed++;
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, { capture: true });`);
  for (let i = 0; i < keys; i++) {
    await driver.cmd("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "kb",
          actions: [
            { type: "keyDown", value: "x" },
            { type: "keyUp", value: "x" },
          ],
        },
      ],
    });
    await delay(30);
  }
  await driver.cmd("DELETE", "/actions");
  await driver.waitFor(
    `return window.__qlLat.length + window.__qlMissed === ${keys}`,
    "every key to be painted or missed",
    10000,
  );
  const missed = await driver.execute<number>(`return window.__qlMissed;`);
  if (missed > 0) throw new Error(`${missed} of ${keys} typed characters were never painted`);
  return driver.execute<number[]>(`return window.__qlLat;`);
}
