// Saves through the page, beside the plain tools doing the same byte work, in one run, alternating:
// - write_document of 10 MB of text, as the page's bridge sends it (an upload, then the command),
//   timed inside the page, against `cp` + `sync` of a file of the same bytes;
// - a no-op command answered while a 60 MB setup-recovery snapshot is being saved, against the same
//   no-op's idle round trip, both timed inside the page.
// - Ctrl+S of a 10 MB text file through the window, as a user saves: a program started with the file,
//   a real key typed into it, then Ctrl+S pressed as a real key, timed from the press until the file
//   on disk holds the typed text; the first save of the program's life and the one after it, each
//   against `cp` + `sync` of the same bytes, by turns.
// Prints the medians and the ratios. Run: bench/in_app.sh saves.bench.mts [build-dir [runs]]
// (QUILLET_BENCH_ONLY=ctrl-s for the Ctrl+S part alone).

import { spawnSync } from "node:child_process";
import { setTimeout as delay } from "node:timers/promises";
import { performance } from "node:perf_hooks";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  cleanup,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  writeWorkFile,
  type Desktop,
} from "../tests/e2e/harness.ts";
import { PAGE_CALLS, median } from "./pageCalls.mts";
import { paintedAt, windowOf } from "./textTyping.mts";

const runs = Number(process.argv[2] ?? 5);
const MB = 1_000_000;

const only = process.env.QUILLET_BENCH_ONLY ?? "";
const unit = "Ten megabytes of text, déjà vu, 日本語.\n";
const tenMegabytes = unit.repeat(Math.ceil((10 * MB) / Buffer.byteLength(unit))).slice(0, 10 * MB);

// `cp` + `sync` of `from` to `to`, timed as a process started for it.
function copyAndSync(from: string, to: string): number {
  const t0 = performance.now();
  const cp = spawnSync("sh", ["-c", 'cp "$1" "$2" && sync "$2"', "sh", from, to]);
  if (cp.status !== 0) throw new Error(`cp + sync failed: ${cp.stderr}`);
  return performance.now() - t0;
}

// Presses Ctrl+S in the window and waits until the file has `size` bytes; answers the milliseconds.
async function ctrlS(env: Record<string, string>, file: string, size: number): Promise<number> {
  const t0 = performance.now();
  spawnSync("xdotool", ["key", "ctrl+s"], { env });
  for (;;) {
    try {
      if (statSync(file).size === size) return performance.now() - t0;
    } catch {
      // between the old file and the new one
    }
    if (performance.now() - t0 > 60000) throw new Error("the save never reached the disk");
    await delay(1);
  }
}

// One program's life: started with a fresh 10 MB file, a key typed, Ctrl+S; again. Answers both saves.
async function saveByKeys(desktop: Desktop): Promise<[number, number]> {
  const sb = makeSandbox();
  const file = writeWorkFile(sb, "ten.txt", tenMegabytes);
  const app = await startApp(desktop, sb, [file]);
  try {
    await waitForPage(app.driver);
    await paintedAt(app.driver, file);
    await app.driver.execute(`document.querySelector('#ql-main-content .cm-content').focus();`);
    const id = windowOf(app.env, app.pid);
    spawnSync("xdotool", ["windowfocus", "--sync", id], { env: app.env });
    await delay(1000);
    const saves: number[] = [];
    let size = Buffer.byteLength(tenMegabytes);
    for (let i = 0; i < 2; i++) {
      spawnSync("xdotool", ["key", "m"], { env: app.env });
      size += 1;
      await delay(150);
      saves.push(await ctrlS(app.env, file, size));
      await delay(1000);
    }
    if (!readFileSync(file, "utf8").startsWith("mm")) throw new Error("the saved file lacks the typed text");
    return [saves[0], saves[1]];
  } finally {
    await app.stop();
    cleanup(sb);
  }
}

async function keySaves(desktop: Desktop) {
  const sb = makeSandbox();
  try {
    const reference = writeWorkFile(sb, "reference.txt", tenMegabytes);
    const copy = join(sb.work, "copy.txt");
    const first: number[] = [];
    const second: number[] = [];
    const copies: number[] = [];
    for (let run = 0; run < runs; run++) {
      if (run % 2 === 0) copies.push(copyAndSync(reference, copy));
      const [a, b] = await saveByKeys(desktop);
      first.push(a);
      second.push(b);
      if (run % 2 === 1) copies.push(copyAndSync(reference, copy));
    }
    const c = median(copies);
    const show = (name: string, xs: number[]) =>
      `${name} median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}), ratio to cp + sync ${(median(xs) / c).toFixed(2)}`;
    console.log(
      `Ctrl+S of 10 MB through the window: ${show("first save", first)}; ${show("the next", second)}; ` +
        `cp + sync median ${c.toFixed(0)} ms (min ${Math.min(...copies).toFixed(0)}) (target at most 2)`,
    );
  } finally {
    cleanup(sb);
  }
}

const desktop = await startDesktop();
if (only === "ctrl-s") {
  try {
    await keySaves(desktop);
  } finally {
    await desktop.stop();
  }
  process.exit(0);
}
const sb = makeSandbox();
const target = writeWorkFile(sb, "saved.txt", "");
const app = await startApp(desktop, sb, [target]); // the launch grants the target
try {
  await waitForPage(app.driver);
  await app.driver.setTimeouts(300000);
  const text = tenMegabytes;
  const reference = join(sb.work, "reference.txt");
  const copy = join(sb.work, "copy.txt");
  writeFileSync(reference, text);

  const writeInPage = `${PAGE_CALLS}
    const [path, text, done] = arguments;
    (async () => {
      const t0 = performance.now();
      const content = await upload(text);
      const r = await call("write_document", { path, content });
      done(r.ok ? performance.now() - t0 : "write failed: " + JSON.stringify(r.value));
    })().catch((e) => done(String(e)));`;

  // The page's clock ticks in whole milliseconds, far coarser than one round trip, so the idle round
  // trip is the mean of batches of no-ops one after another (the median batch's), and the busy one the
  // mean of the no-ops issued one after another while the save runs (its span over their count), beside
  // the worst of them.
  const noopDuringSave = `${PAGE_CALLS}
    const [size, batch, samples, done] = arguments;
    (async () => {
      for (let i = 0; i < 20; i++) await call("is_setup_restore_active");
      const idle = [];
      for (let s = 0; s < samples; s++) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) await call("is_setup_restore_active");
        idle.push((performance.now() - t0) / batch);
      }
      const snapshot = JSON.stringify({ version: 1, documents: [{ document: { path: "untitled:bench" }, content: "x".repeat(size) }] });
      let saving = true;
      const saved = (async () => call("save_setup_recovery", { snapshot: await upload(snapshot) }))().finally(() => (saving = false));
      let count = 0;
      let worst = 0;
      const start = performance.now();
      let end = start;
      while (saving) {
        const t0 = performance.now();
        await call("is_setup_restore_active");
        end = performance.now();
        worst = Math.max(worst, end - t0);
        count++;
      }
      const r = await saved;
      await call("clear_setup_recovery");
      done(r.ok ? { idle: median(idle), busy: (end - start) / count, worst, count }
                : "save failed: " + JSON.stringify(r.value));
    })().catch((e) => done(String(e)));`;

  const writes: number[] = [];
  const copies: number[] = [];
  const idle: number[] = [];
  const busy: number[] = [];
  const worst: number[] = [];
  for (let run = 0; run < runs; run++) {
    const t0 = performance.now();
    const cp = spawnSync("sh", ["-c", 'cp "$1" "$2" && sync "$2"', "sh", reference, copy]);
    if (cp.status !== 0) throw new Error(`cp + sync failed: ${cp.stderr}`);
    copies.push(performance.now() - t0);

    const ms = await app.driver.executeAsync<number | string>(writeInPage, target, text);
    if (typeof ms !== "number") throw new Error(ms);
    if (statSync(target).size !== Buffer.byteLength(text) || readFileSync(target, "utf8") !== text)
      throw new Error("the saved file differs from the text");
    writes.push(ms);

    const during = await app.driver.executeAsync<{ idle: number; busy: number; worst: number } | string>(
      noopDuringSave,
      60 * MB,
      200,
      5,
    );
    if (typeof during !== "object") throw new Error(during);
    idle.push(during.idle);
    busy.push(during.busy);
    worst.push(during.worst);
  }
  const w = median(writes);
  const c = median(copies);
  const wMin = Math.min(...writes);
  const cMin = Math.min(...copies);
  console.log(
    `write_document of 10 MB: median ${w.toFixed(1)} ms (min ${wMin.toFixed(1)}); cp + sync: median ${c.toFixed(1)} ms ` +
      `(min ${cMin.toFixed(1)}); ratio of medians ${(w / c).toFixed(2)}, of minimums ${(wMin / cMin).toFixed(2)}`,
  );
  const i = median(idle);
  const b = median(busy);
  const iMin = Math.min(...idle);
  const bMin = Math.min(...busy);
  console.log(
    `no-op during a 60 MB save: mean median ${(b * 1000).toFixed(0)} µs (min ${(bMin * 1000).toFixed(0)}; worst, median ` +
      `of runs ${median(worst).toFixed(1)} ms); idle median ${(i * 1000).toFixed(0)} µs (min ${(iMin * 1000).toFixed(0)}); ` +
      `ratio of medians ${(b / i).toFixed(2)}, of minimums ${(bMin / iMin).toFixed(2)}, worst/idle ${(median(worst) / i).toFixed(1)}`,
  );
  await app.stop();
  await keySaves(desktop);
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
