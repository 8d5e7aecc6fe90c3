// The screenshots of the AppStream metadata, taken from the real program: every screenshot that
// packaging/screenshots.txt names is shot here at 1280 × 720 with its document in the active tab, and
// kept in artifacts/screenshots/ for a release to publish.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  painted,
  setWindowGeometry,
  sharedProgram,
  windowId,
  writeWorkFile,
  type WebDriver,
} from "./harness.ts";
import { imagePage } from "./imagePage.ts";
import { decodePng, encodePng } from "./png.ts";

const OUT = join(import.meta.dirname, "../../artifacts/screenshots");
const LIST = join(import.meta.dirname, "../../packaging/screenshots.txt");
const SIZE = { width: 1280, height: 720 };

const MARKDOWN = `# Field notes

Quillet keeps every document in a tab of one window: Markdown, source files, PDF, Word and images.

## This week

- Draft the **release notes** and check the links
- Review the _layout_ of the printed handbook
- Move the photographs into one folder

| Day | Task | Done |
| --- | --- | --- |
| Monday | Outline | yes |
| Tuesday | First draft | yes |
| Wednesday | Review | no |

> Local files stay local: nothing leaves the machine.
`;

const SOURCE = `// Lays out cards in columns of equal height.
export type Card = { id: string; height: number };

export function columns(cards: Card[], count: number): Card[][] {
  const out: Card[][] = Array.from({ length: count }, () => []);
  const heights = new Array<number>(count).fill(0);
  for (const card of cards) {
    const shortest = heights.indexOf(Math.min(...heights));
    out[shortest].push(card);
    heights[shortest] += card.height;
  }
  return out;
}
`;

/** A landscape of sky, sun and hills, so the image editor has something to show. */
function landscapePng(width: number, height: number): Buffer {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const hill = height * (0.62 + 0.08 * Math.sin(x / 90) + 0.04 * Math.sin(x / 23));
      const sun = Math.hypot(x - width * 0.72, y - height * 0.3) < height * 0.09;
      const sky = y / height;
      const rgb = sun
        ? [255, 214, 102]
        : y > hill
          ? [40 + (y - hill) / 10, 120 - (y - hill) / 6, 60]
          : [92 + 120 * sky, 150 + 70 * sky, 220 - 20 * sky];
      data.set([...rgb.map((v) => Math.max(0, Math.min(255, Math.round(v)))), 255], i);
    }
  }
  return encodePng({ width, height, data });
}

type Scene = { file: string; ready: (driver: WebDriver) => Promise<unknown> };

/** Waits until the active tab's pane shows `phrase`. */
const showing = (phrase: string) => (driver: WebDriver) =>
  driver.waitFor(
    `return document.querySelector('#ql-main-content')?.innerText.includes(${JSON.stringify(phrase)});`,
    `the pane to show "${phrase}"`,
    30000,
  );

describe("screenshots for the desktop's software catalogue", () => {
  const scenes = new Map<string, Scene>();
  const program = sharedProgram({
    compositing: true,
    prepare(sb) {
      scenes.set("markdown", {
        file: writeWorkFile(sb, "Field notes.md", MARKDOWN),
        ready: showing("This week"),
      });
      scenes.set("source", {
        file: writeWorkFile(sb, "columns.ts", SOURCE),
        ready: showing("heights[shortest]"),
      });
      const image = writeWorkFile(sb, "Hills.png", landscapePng(960, 640));
      scenes.set("image", {
        file: image,
        ready: (driver) => imagePage(() => driver).waitForImage(basename(image), 30000),
      });
      return [...scenes.values()].map((s) => s.file);
    },
  });

  before(async () => {
    const env = program.app.env;
    // The window is shown once the page is ready to be seen.
    let id = windowId(env, "Quillet");
    for (const end = deadline(30000); !id && Date.now() < end; id = windowId(env, "Quillet"))
      await delay(100);
    assert.ok(id, "no Quillet window");
    await setWindowGeometry(env, id, SIZE);
    await program.driver.waitFor(
      `return innerWidth === ${SIZE.width} && innerHeight === ${SIZE.height};`,
      "the page at the screenshot size",
    );
    mkdirSync(OUT, { recursive: true });
  });

  test("each screenshot the metadata names shows its document at the catalogue's size", async () => {
    const driver = program.driver;
    const names = readFileSync(LIST, "utf8")
      .split("\n")
      .filter((line) => line && !line.startsWith("#"))
      .map((line) => line.split("\t")[0]);
    assert.ok(names.length > 0, "the list names no screenshot");
    for (const name of names) {
      const scene = scenes.get(name);
      assert.ok(scene, `no scene for the screenshot "${name}"`);
      await driver.waitFor(
        `const tab = [...document.querySelectorAll('[data-ql-tab-path]')].find((b) => b.dataset.qlTabPath.endsWith(${JSON.stringify("/" + basename(scene.file))}));
         if (tab && tab.getAttribute('aria-current') !== 'page') tab.click();
         return tab?.getAttribute('aria-current') === 'page';`,
        `the tab of ${basename(scene.file)}`,
      );
      await scene.ready(driver);
      await painted(driver);
      const shot = await driver.screenshot();
      const pixels = decodePng(shot);
      assert.deepEqual([pixels.width, pixels.height], [SIZE.width, SIZE.height], `${name}: size`);
      const colours = new Set<number>();
      for (let i = 0; i < pixels.data.length; i += 4 * 97)
        colours.add((pixels.data[i] << 16) | (pixels.data[i + 1] << 8) | pixels.data[i + 2]);
      assert.ok(colours.size > 20, `${name}: the screenshot is nearly blank (${colours.size} colours)`);
      writeFileSync(join(OUT, `${name}.png`), shot);
    }
  });
});
