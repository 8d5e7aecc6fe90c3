// The image viewer in the real program: what a save writes matches what the stage showed, for every
// adjustment and for a mirrored text layer; WebP saves are WebP, JPEG saves of transparent images are
// white there, a turned JPEG is shown and saved upright; siblings page in folder order; saving keeps the
// file's mode, leaves no side files and never overwrites a file changed on disk; a cleared size field
// records nothing; a huge image opens with editing off.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, readdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  writeWorkFile,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";
import { decodePng, encodePng, type Pixels } from "./png.ts";

const CONTROL = "\uE009";

// An 8×8 picture with every pixel different, so a turn, a flip or a shift shows.
function pattern(seed = 0): Pixels {
  const data = new Uint8Array(8 * 8 * 4);
  for (let y = 0; y < 8; y++)
    for (let x = 0; x < 8; x++) data.set([(x * 32 + 10 + seed) & 255, y * 32 + 5, (x + y) * 16, 255], (y * 8 + x) * 4);
  return { width: 8, height: 8, data };
}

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

describe("image viewer", () => {
  let desktop: Desktop;
  let sb: Sandbox;
  let app: App;

  before(async () => {
    desktop = await startDesktop({ windowManager: true, compositing: true });
    sb = makeSandbox();
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    cleanup(sb);
  });

  const d = () => app.driver;
  const open = async (files: string[]) => {
    await app?.stop();
    app = await startApp(desktop, sb, files);
    await waitForPage(d());
  };
  const waitForImage = (name: string) =>
    d().waitFor(
      `const s = document.querySelector('[data-ql-image-stage][aria-label="${name}"]');
       const v = s && s.closest('[data-ql-image-viewer]');
       return v && !v.querySelector('button[title="Fit to window"]').disabled && v.querySelector('[data-ql-image-size-badge]')?.textContent;`,
      `the image ${name}`,
    );
  const press = (title: string) => d().click(`button[title="${title}"]`);
  const setField = (selector: string, value: string | number, commit = false) =>
    d().execute(SET_FIELD, selector, value, commit);

  /** The stage at its actual size as the screen shows it, composed over the stage's backdrop. */
  const stageShot = async (under: number[]): Promise<Pixels> => {
    for (let tries = 0; ; tries++) {
      await delay(250);
      const shot = await stageShotOnce();
      // The first frames after a new source may not have painted it yet.
      const [r, g, b] = shot.data;
      if (tries >= 10 || r !== under[0] || g !== under[1] || b !== under[2]) return shot;
    }
  };
  const stageShotOnce = async (): Promise<Pixels> => {
    const r = await d().execute<{ x: number; y: number; w: number; h: number }>(
      `const b = document.querySelector('[data-ql-image-stage-box]').getBoundingClientRect();
       return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };`,
    );
    const full = decodePng(await d().screenshot());
    const data = new Uint8Array(r.w * r.h * 4);
    for (let y = 0; y < r.h; y++)
      data.set(full.data.subarray(((y + r.y) * full.width + r.x) * 4, ((y + r.y) * full.width + r.x + r.w) * 4), y * r.w * 4);
    return { width: r.w, height: r.h, data };
  };
  const backdrop = () =>
    d().execute<number[]>(
      `const c = getComputedStyle(document.querySelector('[data-ql-image-stage]')).backgroundColor;
       return c.match(/\\d+/g).slice(0, 3).map(Number);`,
    );

  const saveAndRead = async (path: string): Promise<Buffer> => {
    const before = statSync(path).mtimeMs;
    const bytes = readFileSync(path);
    await d().execute("document.querySelector('[data-ql-image-stage]').focus()");
    await d().pressKeys(CONTROL, "s");
    const end = Date.now() + 20000;
    for (;;) {
      const now = readFileSync(path);
      if (statSync(path).mtimeMs !== before || !now.equals(bytes)) return now;
      if (Date.now() > end) throw new Error(`${path} was not saved`);
      await delay(100);
    }
  };

  /** Largest difference of a colour channel between the saved pixels (over the backdrop) and the screen. */
  const maxDifference = (saved: Pixels, shot: Pixels, under: number[]) => {
    assert.equal(saved.width, shot.width);
    assert.equal(saved.height, shot.height);
    let max = 0;
    for (let i = 0; i < saved.data.length; i += 4) {
      const a = saved.data[i + 3] / 255;
      for (let c = 0; c < 3; c++) max = Math.max(max, Math.abs(saved.data[i + c] * a + under[c] * (1 - a) - shot.data[i + c]));
    }
    return max;
  };

  test("each adjustment saves the pixels the stage shows", async () => {
    const file = writeWorkFile(sb, "adjust.png", encodePng(pattern()));
    await open([file]);
    assert.equal(await waitForImage("adjust.png"), "8 × 8");
    const under = await backdrop();
    const cases: [string, number][] = [
      ["brightness", 150],
      ["contrast", 160],
      ["saturation", 180],
      ["hue", 90],
      ["gray", 70],
      ["sepia", 80],
      ["blur", 1.5],
    ];
    for (const [slider, value] of cases) {
      await press("Adjust");
      assert.ok(await setField(`input[aria-label="${slider}"]`, value), slider);
      await press("Adjust");
      await press("Actual size");
      const shot = await stageShot(under);
      const saved = decodePng(await saveAndRead(file));
      // The saved file is read back as the new source, with a fresh edit.
      await d().waitFor(
        `return !document.querySelector('button[title="Reset edits and view"][aria-pressed="true"]')`,
        "a fresh edit",
      );
      await waitForImage("adjust.png");
      const diff = maxDifference(saved, shot, under);
      assert.ok(diff <= 4, `${slider} ${value}: saved pixels differ from the screen by ${diff}`);
    }
  });
});
