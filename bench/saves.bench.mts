// Saves through the page, beside the plain tools doing the same byte work, in one run, alternating:
// - write_document of 10 MB of text, as the page's bridge sends it (an upload, then the command),
//   timed inside the page, against `cp` + `sync` of a file of the same bytes;
// - a no-op command answered while a 60 MB setup-recovery snapshot is being saved, against the same
//   no-op's idle round trip, both timed inside the page.
// Prints the medians and the ratios. Run: node --import tsx bench/saves.bench.mts [runs] (build first;
// uses QUILLET_BIN or build/app/quillet). tsx comes from tests/e2e/node_modules.

import { spawnSync } from "node:child_process";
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
} from "../tests/e2e/harness.ts";
import { PAGE_CALLS, median } from "./pageCalls.mts";

const runs = Number(process.argv[2] ?? 5);
const MB = 1_000_000;

const desktop = await startDesktop();
const sb = makeSandbox();
const target = writeWorkFile(sb, "saved.txt", "");
const app = await startApp(desktop, sb, [target]); // the launch grants the target
try {
  await waitForPage(app.driver);
  await app.driver.setTimeouts(300000);
  const unit = "Ten megabytes of text, déjà vu, 日本語.\n";
  const text = unit.repeat(Math.ceil((10 * MB) / Buffer.byteLength(unit))).slice(0, 10 * MB);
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
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
