// A 24-megapixel photo (6000 × 4000 JPEG of about 8 MB, made with cjpeg) from launching with it on the
// command line to its pixels on screen, in Quillet beside eog (the desktop's image viewer; install it by
// hand: apt-get install eog), by turns, each run with fresh home and XDG folders. Both are timed the same
// way by bench/first_paint, which grabs the windows' pixels until the photo's red band shows. Beside
// them, the engine's floor: the same JPEG in an <img> fitted to a bare WebKitGTK window, decoded and
// drawn by the engine (bench/floors.mts).
// Run (build first): bench/in_app.sh photo_first_paint.mts [build-dir]; QUILLET_BENCH_ROUNDS sets the
// runs of each (default 5). Target: at most 1.3× eog.

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { cleanup, makeSandbox, startDesktop, writeWorkFile } from "../tests/e2e/harness.ts";
import { photoFloor } from "./floors.mts";

const runs = Number(process.env.QUILLET_BENCH_ROUNDS ?? 5);
const quillet = process.env.QUILLET_BIN ?? join(import.meta.dirname, "../build/app/quillet");
const firstPaint = join(dirname(dirname(quillet)), "bench/first_paint");
const haveEog = spawnSync("sh", ["-c", "command -v eog"]).status === 0;

// A photo-like picture: smooth gradients with grain (so it compresses as a photo does), and a red band
// across its upper third that first_paint looks for.
function photo(width: number, height: number): Buffer {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const grain = (seed >> 16) % 24;
      const i = (y * width + x) * 3;
      if (y > height / 3 && y < height / 2) {
        pixels[i] = 230;
        pixels[i + 1] = grain;
        pixels[i + 2] = grain;
      } else {
        pixels[i] = (x * 200) / width + grain;
        pixels[i + 1] = (y * 200) / height + grain;
        pixels[i + 2] = 120 + grain;
      }
    }
  }
  const jpeg = spawnSync("cjpeg", ["-quality", "90"], {
    input: Buffer.concat([header, pixels]),
    maxBuffer: 1 << 28,
  });
  if (jpeg.status !== 0) throw new Error(`cjpeg failed: ${jpeg.stderr}`);
  return jpeg.stdout;
}

const jpeg = photo(6000, 4000);
// `args`: the program's arguments, given the photo's path.
type Case = { name: string; program: string; args?: (file: string) => string[] };
const floorDir = mkdtempSync(join(tmpdir(), "quillet-photo-floor-"));
const floorArgs = photoFloor(floorDir, jpeg);
const cases: Case[] = [
  { name: "quillet", program: quillet },
  ...(haveEog ? [{ name: "eog", program: "eog" }] : []),
  { name: "bare img", program: join(dirname(dirname(quillet)), "bench/bare_webview"), args: () => floorArgs },
];

const desktop = await startDesktop();
const times = new Map<string, number[]>(cases.map((c) => [c.name, []]));
try {
  const once = (c: Case): number => {
    const sb = makeSandbox();
    try {
      const file = writeWorkFile(sb, "photo.jpg", jpeg);
      const env = { ...process.env, ...desktop.env, ...sb.env } as Record<string, string>;
      const args = c.args ? c.args(file) : [file];
      const r = spawnSync(firstPaint, ["60000", "--", c.program, ...args], { env, encoding: "utf8" });
      const ms = Number(r.stdout.trim());
      if (r.status !== 0 || !Number.isFinite(ms)) throw new Error(`${c.name}: ${r.stdout}${r.stderr}`);
      return ms;
    } finally {
      cleanup(sb);
    }
  };
  for (const c of cases) once(c); // warm-up: the same files cached for every program
  for (let i = 0; i < runs; i++)
    for (const c of i % 2 === 0 ? cases : [...cases].reverse()) times.get(c.name)!.push(once(c));
} finally {
  await desktop.stop();
  rmSync(floorDir, { recursive: true, force: true });
}

const ratioOf = (a: string, b: string) => {
  const x = times.get(a)!;
  const y = times.get(b)!;
  return `min ${(min(x) / min(y)).toFixed(2)}  median ${(median(x) / median(y)).toFixed(2)}`;
};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const min = (xs: number[]) => Math.min(...xs);
console.log(`a 6000 × 4000 JPEG of ${(jpeg.length / 1e6).toFixed(1)} MB`);
for (const c of cases) {
  const t = times.get(c.name)!;
  console.log(`${c.name.padEnd(8)} min ${min(t)} ms  median ${median(t)} ms  (${t.join(", ")})`);
}
if (haveEog) {
  const q = times.get("quillet")!;
  const e = times.get("eog")!;
  console.log(
    `Quillet / eog: min ${(min(q) / min(e)).toFixed(2)}  median ${(median(q) / median(e)).toFixed(2)}  (target: at most 1.3)`,
  );
  console.log(`the floor, bare img / eog: ${ratioOf("bare img", "eog")}`);
} else console.log("eog is not installed: apt-get install eog, then run again for the comparison");
console.log(`Quillet / bare img: ${ratioOf("quillet", "bare img")}`);
