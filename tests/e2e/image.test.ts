// The image viewer in the real program: what a save writes matches what the stage showed, for every
// adjustment and for a mirrored text layer; WebP saves are WebP, JPEG saves of transparent images are
// white there, a turned JPEG is shown and saved upright; a photo keeps its EXIF (a camera-like one made
// here and a phone's own) and a lossless WebP stays lossless, and none is written by a save without an edit; siblings page in folder order; saving keeps
// the file's mode, leaves no side files and never overwrites a file changed on disk; a cleared size field
// records nothing; a huge image opens with editing off.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  chmodSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  makeSandbox,
  reloadPage,
  startApp,
  startDesktop,
  until,
  waitForPage,
  windowId,
  writeWorkFile,
  xdotool,
  type App,
  type Desktop,
  type Sandbox,
} from "./harness.ts";
import { CONTROL, imagePage } from "./imagePage.ts";
import { decodePng, encodePng, flatGreyPng, type Pixels } from "./png.ts";

// An 8×8 picture with every pixel different, so a turn, a flip or a shift shows.
function pattern(seed = 0): Pixels {
  const data = new Uint8Array(8 * 8 * 4);
  for (let y = 0; y < 8; y++)
    for (let x = 0; x < 8; x++)
      data.set([(x * 32 + 10 + seed) & 255, y * 32 + 5, (x + y) * 16, 255], (y * 8 + x) * 4);
  return { width: 8, height: 8, data };
}

// One display for the whole file; each group of checks starts the program on its own files.
let desktop: Desktop;
let sb: Sandbox;
let app: App | undefined;

before(async () => {
  desktop = await startDesktop({ windowManager: true, compositing: true });
  sb = makeSandbox();
});
after(async () => {
  await app?.stop();
  await desktop?.stop();
  cleanup(sb);
});

{
  const d = () => app!.driver;
  const open = async (files: string[]) => {
    await app?.stop();
    app = await startApp(desktop, sb, files);
    await waitForPage(d());
  };
  const { waitForImage, press, setField, saveAndRead } = imagePage(d);

  /** The stage at its actual size as the screen shows it, composed over the stage's backdrop. */
  /** The stage's pixels once they show the image and hold still: two shots in a row alike. */
  const stageShot = async (under: number[]): Promise<Pixels> => {
    let last: Pixels | null = null;
    const end = deadline(10000);
    for (;;) {
      await delay(100);
      const shot = await stageShotOnce();
      // The first frames after a new source may not have painted it yet.
      const [r, g, b] = shot.data;
      const painted = r !== under[0] || g !== under[1] || b !== under[2];
      if (painted && last && Buffer.from(last.data).equals(Buffer.from(shot.data))) return shot;
      if (Date.now() > end) return shot;
      last = painted ? shot : null;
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
      data.set(
        full.data.subarray(((y + r.y) * full.width + r.x) * 4, ((y + r.y) * full.width + r.x + r.w) * 4),
        y * r.w * 4,
      );
    return { width: r.w, height: r.h, data };
  };
  const backdrop = () =>
    d().execute<number[]>(
      `const c = getComputedStyle(document.querySelector('[data-ql-image-stage]')).backgroundColor;
       return c.match(/\\d+/g).slice(0, 3).map(Number);`,
    );

  /** Largest difference of a colour channel between the saved pixels (over the backdrop) and the screen. */
  const maxDifference = (saved: Pixels, shot: Pixels, under: number[]) => {
    assert.equal(saved.width, shot.width);
    assert.equal(saved.height, shot.height);
    let max = 0;
    for (let i = 0; i < saved.data.length; i += 4) {
      const a = saved.data[i + 3] / 255;
      for (let c = 0; c < 3; c++)
        max = Math.max(max, Math.abs(saved.data[i + c] * a + under[c] * (1 - a) - shot.data[i + c]));
    }
    return max;
  };

  /** The pixels of the image the stage shows now, as the page decodes them. */
  const shownPixels = () =>
    d().executeAsync<{ width: number; height: number; data: number[] }>(
      `const done = arguments[0];
       const img = document.querySelector('[data-ql-image-printable]');
       const c = document.createElement('canvas');
       c.width = img.naturalWidth; c.height = img.naturalHeight;
       const ctx = c.getContext('2d');
       ctx.drawImage(img, 0, 0);
       done({ width: c.width, height: c.height, data: Array.from(ctx.getImageData(0, 0, c.width, c.height).data) });`,
    );
  /** Waits for the tab's image to be read back after a save: a fresh edit on the written pixels. */
  const reopened = async (name: string) => {
    await d().waitFor(
      `return !document.querySelector('button[title="Reset edits and view"][aria-pressed="true"]')`,
      "a fresh edit",
    );
    return waitForImage(name);
  };

  describe("saved pixels match the stage", () => {
    test("each adjustment saves the pixels the stage shows", async () => {
      const file = writeWorkFile(sb, "adjust.png", encodePng(pattern()));
      await open([file]);
      assert.equal(await waitForImage("adjust.png"), "8 × 8");
      const under = await backdrop();
      // Each slider, its value, and what the stage's filter holds once the value has reached it.
      const cases: [string, number, string][] = [
        ["brightness", 150, "brightness(150%)"],
        ["contrast", 160, "contrast(160%)"],
        ["saturation", 180, "saturate(180%)"],
        ["hue", 90, "hue-rotate(90deg)"],
        ["gray", 70, "grayscale(70%)"],
        ["sepia", 80, "sepia(80%)"],
        ["blur", 1.5, "blur(1.5px)"],
      ];
      for (const [slider, value, filter] of cases) {
        await press("Adjust");
        assert.ok(await setField(`input[aria-label="${slider}"]`, value), slider);
        await press("Adjust");
        await press("Actual size");
        // The stage still shows the last pixels until the adjustment has reached it and been drawn.
        await d().waitFor(
          `return [...document.querySelectorAll('[data-ql-image-stage-box] [style]')].some((e) => e.style.filter.includes(${JSON.stringify(filter)}))`,
          `the ${slider} on the stage`,
        );
        const shot = await stageShot(under);
        const saved = decodePng(await saveAndRead(file));
        // The saved file is read back as the new source, with a fresh edit.
        await reopened("adjust.png");
        const diff = maxDifference(saved, shot, under);
        assert.ok(diff <= 4, `${slider} ${value}: saved pixels differ from the screen by ${diff}`);
      }
    });

    test("a text layer on an image flipped sideways saves mirrored, as the stage shows it", async () => {
      const plain = {
        width: 160,
        height: 80,
        data: new Uint8Array(160 * 80 * 4),
      };
      for (let i = 0; i < plain.data.length; i += 4) plain.data.set([20, 40, 90, 255], i);
      const file = writeWorkFile(sb, "text.png", encodePng(plain));
      await open([file]);
      await waitForImage("text.png");
      await press("Add text");
      await setField('input[aria-label="Text"]', "Quill");
      await press("Flip horizontal");
      await press("Add text");
      await press("Actual size");
      const under = await backdrop();
      const shot = await stageShot(under);
      const saved = decodePng(await saveAndRead(file));
      assert.equal(saved.width, 160);
      // Text edges are drawn twice by one engine; away from a few edge pixels they are the same.
      let off = 0;
      let inked = 0;
      for (let i = 0; i < saved.data.length; i += 4) {
        if (saved.data[i] > 100) inked++;
        if (Math.max(...[0, 1, 2].map((c) => Math.abs(saved.data[i + c] - shot.data[i + c]))) > 24) off++;
      }
      assert.ok(inked > 200, `the text is drawn (${inked} light pixels)`);
      assert.ok(off <= inked * 0.05, `${off} of ${inked} text pixels differ from the screen`);
    });
  });

  describe("formats and orientation", () => {
    test("a .webp save writes WebP and reopens at its new size", async () => {
      const file = writeWorkFile(
        sb,
        "wide.webp",
        encodePng({
          width: 8,
          height: 6,
          data: new Uint8Array(8 * 6 * 4).fill(200),
        }),
      );
      await open([file]);
      assert.equal(await waitForImage("wide.webp"), "8 × 6");
      await press("Rotate right");
      const bytes = await saveAndRead(file);
      assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
      assert.equal(bytes.toString("latin1", 8, 12), "WEBP");
      assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
      assert.equal(await reopened("wide.webp"), "6 × 8");
    });

    test("a transparent PNG saved as JPEG is white where it was transparent", async () => {
      const px = new Uint8Array(8 * 8 * 4);
      for (let i = 0; i < 32 * 4; i += 4) px.set([200, 0, 0, 255], i); // the top half red, the rest transparent
      const file = writeWorkFile(sb, "clear.jpg", encodePng({ width: 8, height: 8, data: px }));
      await open([file]);
      await waitForImage("clear.jpg");
      await press("Flip vertical");
      const bytes = await saveAndRead(file);
      assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      await reopened("clear.jpg");
      const shown = await shownPixels();
      const at = (x: number, y: number) => shown.data.slice((y * 8 + x) * 4, (y * 8 + x) * 4 + 3);
      for (const v of at(3, 1)) assert.ok(v > 240, `the transparent part (now on top) is white: ${at(3, 1)}`);
      assert.ok(at(3, 6)[0] > 150 && at(3, 6)[1] < 60, `the red part is at the bottom: ${at(3, 6)}`);
    });

    test("a JPEG turned by its orientation tag is shown and saved upright, its tag set to upright", async () => {
      // A 4×2 JPEG, red on the left and blue on the right, tagged "turn a quarter right to view".
      await open([]);
      const b64 = await d().executeAsync<string>(
        `const done = arguments[0];
       const c = document.createElement('canvas'); c.width = 4; c.height = 2;
       const x = c.getContext('2d'); x.fillStyle = '#f00'; x.fillRect(0, 0, 2, 2); x.fillStyle = '#00f'; x.fillRect(2, 0, 2, 2);
       c.toBlob(async (b) => { const u = new Uint8Array(await b.arrayBuffer()); let s = ''; for (const v of u) s += String.fromCharCode(v); done(btoa(s)); }, 'image/jpeg', 0.95);`,
      );
      const jpeg = Buffer.from(b64, "base64");
      const tiff = Buffer.from([
        0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0,
      ]);
      const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
      const len = Buffer.alloc(2);
      len.writeUInt16BE(body.length + 2);
      const file = writeWorkFile(
        sb,
        "turned.jpg",
        Buffer.concat([jpeg.subarray(0, 2), Buffer.from([0xff, 0xe1]), len, body, jpeg.subarray(2)]),
      );
      await open([file]);
      assert.equal(await waitForImage("turned.jpg"), "2 × 4");
      await press("Adjust");
      await setField('input[aria-label="brightness"]', 101);
      const saved = await saveAndRead(file);
      // The EXIF is kept, its orientation now upright: the pixels are turned.
      const exif = saved.indexOf(Buffer.from("Exif\0\0", "latin1"));
      assert.ok(exif > 0, "the saved file keeps its EXIF");
      const orientation = saved.subarray(exif + 6 + 8 + 2, exif + 6 + 8 + 14);
      assert.deepEqual([...orientation.subarray(0, 2)], [0x01, 0x12]);
      assert.equal(orientation.readUInt16BE(8), 1, "the orientation tag says upright");
      assert.equal(await reopened("turned.jpg"), "2 × 4");
      const shown = await shownPixels();
      const top = shown.data.slice(0, 3);
      const bottom = shown.data.slice(3 * 2 * 4, 3 * 2 * 4 + 3);
      assert.ok(top[0] > 200 && top[2] < 60, `red on top: ${top}`);
      assert.ok(bottom[2] > 200 && bottom[0] < 60, `blue below: ${bottom}`);
    });
  });

  describe("saves keep what the file carried", () => {
    /** Runs a tool of the test machine on the sandbox's files; its output, or the failure. */
    const run = (cmd: string, ...args: string[]) => {
      const r = spawnSync(cmd, args, { cwd: sb.work, encoding: "utf8" });
      assert.equal(r.status, 0, `${cmd} ${args.join(" ")}: ${r.stderr}`);
      return r.stdout.trim();
    };
    /** A smooth 48×32 picture with every pixel different, as a binary PPM. */
    const ppm = (name: string) => {
      const w = 48;
      const h = 32;
      const px = Buffer.alloc(w * h * 3);
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) px.set([x * 5, y * 7, 100 + x + y], (y * w + x) * 3);
      return writeWorkFile(sb, name, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), px]));
    };
    const saveKey = async (win: string) => {
      await d().execute("document.querySelector('#ql-main-content [data-ql-image-stage]').focus()");
      xdotool(app!.env, "windowactivate", "--sync", win);
      xdotool(app!.env, "key", "ctrl+s");
    };

    test("a photo and a lossless WebP: Ctrl+S without an edit writes nothing; after a flip the photo keeps its EXIF and the WebP stays lossless", async () => {
      // A camera's photo: EXIF with the make, model, date, place and a quarter turn, and a colour profile.
      ppm("photo.ppm");
      writeFileSync(
        join(sb.work, "photo.jpg"),
        spawnSync("cjpeg", ["-quality", "90", "photo.ppm"], { cwd: sb.work }).stdout,
      );
      run(
        "exiftool",
        "-q",
        "-overwrite_original",
        "-Make=Canon",
        "-Model=Canon EOS 5D",
        "-DateTimeOriginal=2024:05:01 10:20:30",
        "-GPSLatitude=48.85",
        "-GPSLatitudeRef=N",
        "-GPSLongitude=2.35",
        "-GPSLongitudeRef=E",
        "-Orientation#=6",
        // A wide-gamut profile, whose colours the screen's differ from: kept wrongly, they would show.
        "-ICC_Profile<=/usr/share/color/icc/ghostscript/rommrgb.icc",
        "photo.jpg",
      );
      ppm("pic.ppm");
      run("cwebp", "-quiet", "-lossless", "pic.ppm", "-o", "pic.webp");
      assert.match(run("webpinfo", "pic.webp"), /Format: Lossless/);
      const photo = join(sb.work, "photo.jpg");
      const pic = join(sb.work, "pic.webp");
      const originals = [readFileSync(photo), readFileSync(pic)];

      await open([photo, pic]);
      const win = windowId(app!.env, "Quillet")!;
      for (const name of ["pic.webp", "photo.jpg"]) {
        await d().execute(`document.querySelector('[data-ql-tab-path$="/${name}"]').click()`);
        await waitForImage(name);
        await saveKey(win);
        await d().waitFor(
          `return [...document.querySelectorAll('[role="status"], [data-ql-toast]')].some((t) => t.textContent.includes("Nothing to save: ${name}"))`,
          `the nothing-to-save notice of ${name}`,
        );
      }
      assert.ok(readFileSync(photo).equals(originals[0]), "the photo is byte for byte as it was");
      assert.ok(readFileSync(pic).equals(originals[1]), "the WebP is byte for byte as it was");

      // The photo, shown upright (32 × 48), flipped and saved.
      assert.equal(await waitForImage("photo.jpg"), "32 × 48");
      const shownBefore = await shownPixels();
      await d().click(`#ql-main-content button[title="Flip horizontal"]`);
      await saveKey(win);
      assert.ok(await until(() => !readFileSync(photo).equals(originals[0]), 20000), "the photo is saved");
      const tags = JSON.parse(
        run(
          "exiftool",
          "-j",
          "-n",
          "-Make",
          "-Model",
          "-DateTimeOriginal",
          "-GPSLatitude",
          "-Orientation",
          "-ICC_Profile:ProfileDescription",
          "-ImageWidth",
          "-ImageHeight",
          "photo.jpg",
        ),
      )[0];
      assert.equal(tags.Make, "Canon");
      assert.equal(tags.Model, "Canon EOS 5D");
      assert.equal(tags.DateTimeOriginal, "2024:05:01 10:20:30");
      assert.ok(Math.abs(tags.GPSLatitude - 48.85) < 1e-6, `the place stays: ${tags.GPSLatitude}`);
      assert.equal(tags.Orientation, 1, "the pixels are turned, so the tag says upright");
      assert.ok(tags.ProfileDescription, "the colour profile stays");
      assert.deepEqual([tags.ImageWidth, tags.ImageHeight], [32, 48]);
      // Shown again, its colours are the mirror of what they were (within what a JPEG encoding moves).
      await reopened("photo.jpg");
      const shownAfter = await shownPixels();
      let worst = 0;
      let sum = 0;
      for (let y = 0; y < 48; y++)
        for (let x = 0; x < 32; x++)
          for (let c = 0; c < 3; c++) {
            const diff = Math.abs(
              shownBefore.data[(y * 32 + x) * 4 + c] - shownAfter.data[(y * 32 + 31 - x) * 4 + c],
            );
            worst = Math.max(worst, diff);
            sum += diff;
          }
      const mean = sum / (32 * 48 * 3);
      // Pixels taken in the screen's colours and labelled with the file's profile again would be turned
      // twice, far more than this.
      assert.ok(
        mean <= 6 && worst <= 48,
        `the colours stay as they were shown (mean difference ${mean.toFixed(2)}, largest ${worst})`,
      );

      // The WebP flipped and saved: still lossless, every pixel exactly the mirror of the original.
      await d().execute(`document.querySelector('[data-ql-tab-path$="/pic.webp"]').click()`);
      await waitForImage("pic.webp");
      await d().click(`#ql-main-content button[title="Flip horizontal"]`);
      await saveKey(win);
      assert.ok(await until(() => !readFileSync(pic).equals(originals[1]), 20000), "the WebP is saved");
      assert.match(run("webpinfo", "pic.webp"), /Format: Lossless/);
      run("dwebp", "-quiet", "pic.webp", "-ppm", "-o", "saved.ppm");
      const header = Buffer.from("P6\n48 32\n255\n");
      const before = readFileSync(join(sb.work, "pic.ppm")).subarray(header.length);
      const after = readFileSync(join(sb.work, "saved.ppm"));
      assert.ok(after.subarray(0, header.length).equals(header), "48 × 32, as before");
      const px = after.subarray(header.length);
      for (let y = 0; y < 32; y++)
        for (let x = 0; x < 48; x++) {
          const a = before.subarray((y * 48 + x) * 3, (y * 48 + x) * 3 + 3);
          const b = px.subarray((y * 48 + (47 - x)) * 3, (y * 48 + (47 - x)) * 3 + 3);
          assert.ok(a.equals(b), `pixel ${x},${y} is the exact mirror: ${[...a]} and ${[...b]}`);
        }
    });

    test("a phone's own photo: Ctrl+S without an edit leaves it as it was; flipped and saved, it keeps its camera, date and place", async () => {
      // A photo as a phone took it, shipped as a test image by an EXIF reader's npm package.
      const phone = join(import.meta.dirname, "node_modules/exif-parser/test/starfish.jpg");
      const photo = writeWorkFile(sb, "starfish.jpg", readFileSync(phone));
      const tagsOf = () =>
        JSON.parse(
          run(
            "exiftool",
            "-j",
            "-n",
            "-Make",
            "-Model",
            "-DateTimeOriginal",
            "-GPSLatitude",
            "-GPSLongitude",
            "-Orientation",
            "-ImageWidth",
            "-ImageHeight",
            "starfish.jpg",
          ),
        )[0];
      const was = tagsOf();
      assert.equal(was.Make, "Nokia", "the photo is the phone's");
      const original = readFileSync(photo);

      await open([photo]);
      const win = windowId(app!.env, "Quillet")!;
      assert.equal(await waitForImage("starfish.jpg"), "1278 × 720");
      await saveKey(win);
      await d().waitFor(
        `return [...document.querySelectorAll('[role="status"], [data-ql-toast]')].some((t) => t.textContent.includes("Nothing to save: starfish.jpg"))`,
        "the nothing-to-save notice",
      );
      assert.ok(readFileSync(photo).equals(original), "the photo is byte for byte as it was");

      await d().click(`#ql-main-content button[title="Flip horizontal"]`);
      await saveKey(win);
      assert.ok(await until(() => !readFileSync(photo).equals(original), 20000), "the photo is saved");
      const now = tagsOf();
      for (const tag of ["Make", "Model", "DateTimeOriginal", "GPSLatitude", "GPSLongitude"])
        assert.equal(now[tag], was[tag], tag);
      assert.deepEqual([now.ImageWidth, now.ImageHeight, now.Orientation], [1278, 720, 1]);
    });
  });

  describe("paging through a folder", () => {
    test("siblings page in folder order, by button, by key and by a sideways swipe", async () => {
      mkdirSync(join(sb.work, "pages"));
      const files = ["p1.png", "p2.png", "p3.png"].map((n, i) =>
        writeWorkFile(sb, `pages/${n}`, encodePng(pattern(i * 40))),
      );
      await open([files[1]]);
      await waitForImage("p2.png");
      const counter = () =>
        d().execute<string>("return document.querySelector('[data-ql-image-counter]')?.textContent ?? ''");
      await d().waitFor(
        "return document.querySelector('[data-ql-image-counter]')?.textContent === '2 / 3'",
        "the counter",
      );
      await press("Next image");
      await waitForImage("p3.png");
      assert.equal(
        await d().waitFor(
          "return document.querySelector('[data-ql-image-counter]')?.textContent === '3 / 3' && '3 / 3'",
          "the counter",
        ),
        "3 / 3",
      );
      await d().execute("document.activeElement?.blur(); document.body.focus()");
      await d().pressKeys("\uE012"); // arrow left
      await waitForImage("p2.png");
      // The swipe pages only once the folder's listing for p2 has arrived, which the counter shows.
      await d().waitFor(
        "return document.querySelector('[data-ql-image-counter]')?.textContent === '2 / 3'",
        "the counter after paging back",
      );
      // Xvfb makes no trackpad swipes: the page gets the wheel events a swipe would make.
      await d().execute(`const s = document.querySelector('[data-ql-image-stage]');
      for (const dx of [20, 20, 20]) s.dispatchEvent(new WheelEvent('wheel', { deltaX: dx, bubbles: true, cancelable: true }));`);
      await waitForImage("p3.png");
      assert.equal(await counter(), "3 / 3");
    });
  });

  describe("saving keeps the file safe", () => {
    test("Ctrl+S after a crop keeps the file's mode and leaves no side file", async () => {
      const file = writeWorkFile(sb, "crop.png", encodePng(pattern()));
      chmodSync(file, 0o640);
      const before = readdirSync(sb.work).sort();
      await open([file]);
      await waitForImage("crop.png");
      await press("Crop");
      await press("Apply crop");
      const saved = decodePng(await saveAndRead(file));
      assert.deepEqual([saved.width, saved.height], [7, 7]);
      assert.equal(statSync(file).mode & 0o777, 0o640);
      // The new bytes are renamed into place a moment before the save removes its backup and answers;
      // the tab turns clean once it has answered.
      await d().waitFor(
        `return document.querySelector('[data-ql-tab-path][aria-current="page"]')?.dataset.qlDirty === "false"`,
        "the save to answer",
      );
      assert.deepEqual(readdirSync(sb.work).sort(), before);
    });

    test("a file changed on disk after it was opened is not overwritten", async () => {
      const file = writeWorkFile(sb, "theirs.png", encodePng(pattern()));
      await open([file]);
      await waitForImage("theirs.png");
      await press("Rotate left");
      const theirs = encodePng(pattern(99));
      writeFileSync(file, theirs);
      const later = new Date(Date.now() + 5000);
      utimesSync(file, later, later);
      await d().execute("document.querySelector('[data-ql-image-stage]').focus()");
      await d().pressKeys(CONTROL, "s");
      // The save stops at the question instead of writing.
      await d().waitFor(
        `return !!document.querySelector('[role="alertdialog"][aria-label="File changed on disk"]')`,
        "the changed-on-disk question",
      );
      assert.ok(readFileSync(file).equals(theirs), "the other program's bytes stay");
    });

    test("with autosave on, a cleared export-size field writes nothing", async () => {
      const file = writeWorkFile(sb, "auto.png", encodePng(pattern()));
      const original = readFileSync(file);
      await open([file]);
      await waitForImage("auto.png");
      await reloadPage(
        d(),
        `localStorage.setItem("ql.settings.v1", JSON.stringify({ ...JSON.parse(localStorage.getItem("ql.settings.v1") || "{}"), autoSave: true, settingsVersion: 1 }))`,
      );
      await waitForImage("auto.png");
      await press("Export size");
      await d().execute(
        `const s = document.querySelector('select[aria-label="Export size mode"]');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, "width");
       s.dispatchEvent(new Event("change", { bubbles: true }));`,
      );
      await setField('input[aria-label="Export size value"]', "", true);
      // Well past the autosave delay: nothing may have been written.
      await delay(2500);
      assert.ok(readFileSync(file).equals(original), "the file is byte for byte as it was");
      // Autosave was on all along: a real edit is written by it.
      await press("Rotate right");
      const end = deadline(15000);
      while (readFileSync(file).equals(original) && Date.now() < end) await delay(200);
      assert.ok(!readFileSync(file).equals(original), "autosave writes a real edit");
    });
  });

  describe("large images", () => {
    test("a blurred image worked in several strips saves without seams", async () => {
      // 1200 × 1000 is more than one strip of the adjustment work: stripes that repeat every 32 rows,
      // so the blurred result repeats too, and a strip put a row out of place breaks the repeat.
      const [w, h, period] = [1200, 1000, 32];
      const data = new Uint8Array(w * h * 4);
      for (let y = 0; y < h; y++) {
        const v = Math.abs((y % period) - period / 2) * 15;
        for (let x = 0; x < w; x++) data.set([v, 0, 0, 255], (y * w + x) * 4);
      }
      const file = writeWorkFile(sb, "stripes.png", encodePng({ width: w, height: h, data }));
      await open([file]);
      await waitForImage("stripes.png");
      await press("Adjust");
      await setField('input[aria-label="blur"]', 2);
      await setField('input[aria-label="brightness"]', 90);
      const saved = decodePng(await saveAndRead(file));
      assert.deepEqual([saved.width, saved.height], [w, h]);
      const at = (x: number, y: number, c: number) => saved.data[(y * w + x) * 4 + c];
      // Away from the image's edges, where the blur fades out, every row matches the one a period on.
      for (let y = 12; y < h - 12 - period; y++)
        for (const x of [12, w / 2, w - 13]) {
          assert.equal(at(x, y, 3), 255, `opaque at (${x}, ${y})`);
          const [here, there] = [at(x, y, 0), at(x, y + period, 0)];
          assert.ok(Math.abs(here - there) <= 1, `row ${y} at ${x}: ${here}, a period on ${there}`);
        }
    });

    test("a 12,000 × 12,000 image opens for viewing with editing off", async () => {
      const file = join(sb.work, "huge.png");
      writeFileSync(file, await flatGreyPng(12000, 12000));
      await open([file]);
      assert.equal(await waitForImage("huge.png"), "12000 × 12000");
      const note = await d().execute<string>(
        "return document.querySelector('[data-ql-image-edit-off]')?.textContent ?? ''",
      );
      // The count is grouped as the page's locale groups digits.
      const count = await d().execute<string>("return (144000000).toLocaleString()");
      assert.ok(note.startsWith(`Editing is off: this image has ${count} pixels`), note);
      assert.equal(
        await d().execute<boolean>(`return document.querySelector('button[title="Crop"]').disabled`),
        true,
      );
      await press("Zoom in");
      assert.equal(
        await d().execute<boolean>("return !!document.querySelector('[data-ql-image-stage]')"),
        true,
      );
    });
  });
}
