// Channel round trip: a trivial at-once command through the real host channel in the running program
// (page → relay → host → relay → page), beside a bare script-message round trip in the same engine
// (bench/bare_webview --round-trips), both timed inside their pages. The page's clock ticks in whole
// milliseconds, far coarser than one round trip, so each sample is a batch of round trips one after
// another, timed whole and divided by their count. The two sides alternate run by run (which goes
// first alternates too), several samples each; prints the medians and minimums of the samples and the
// ratios. Run: node --import tsx bench/channel.bench.mts [batch] [samples] [runs] (build first; uses
// QUILLET_BIN or build/app/quillet). tsx comes from tests/e2e/node_modules.

import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";

import { BIN, cleanup, makeSandbox, startApp, startDesktop, waitForPage } from "../tests/e2e/harness.ts";
import { PAGE_CALLS, median } from "./pageCalls.mts";

const batch = Number(process.argv[2] ?? 500);
const samples = Number(process.argv[3] ?? 5);
const runs = Number(process.argv[4] ?? 6);
const bare = join(dirname(BIN), "../bench/bare_webview");

const desktop = await startDesktop();
const sb = makeSandbox();
const app = await startApp(desktop, sb);
try {
  await waitForPage(app.driver);
  const inPage = `${PAGE_CALLS}
    const [batch, samples, done] = arguments;
    (async () => {
      for (let i = 0; i < 20; i++) await call("is_setup_restore_active");
      const means = [];
      for (let s = 0; s < samples; s++) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) await call("is_setup_restore_active");
        means.push((performance.now() - t0) / batch);
      }
      done(means);
    })();`;
  const command: number[] = [];
  const bareSamples: number[] = [];
  const runBare = () => {
    const r = spawnSync(bare, ["--round-trips", String(batch), String(samples)], {
      env: { ...process.env, ...desktop.env, ...sb.env },
      encoding: "utf8",
      timeout: 120000,
    });
    const means = r.stdout.trim().split(/\s+/).map(Number);
    if (r.status !== 0 || means.length !== samples || !means.every(Number.isFinite))
      throw new Error(`bare_webview failed: ${r.stderr}`);
    bareSamples.push(...means);
  };
  const runCommand = async () => {
    command.push(...(await app.driver.executeAsync<number[]>(inPage, batch, samples)));
  };
  for (let run = 0; run < runs; run++) {
    if (run % 2 === 0) {
      runBare();
      await runCommand();
    } else {
      await runCommand();
      runBare();
    }
  }
  const c = median(command);
  const b = median(bareSamples);
  const cMin = Math.min(...command);
  const bMin = Math.min(...bareSamples);
  console.log(
    `round trip, ${runs} runs × ${samples} samples of ${batch}: command median ${(c * 1000).toFixed(1)} µs ` +
      `(min ${(cMin * 1000).toFixed(1)}), bare script message median ${(b * 1000).toFixed(1)} µs (min ${(bMin * 1000).toFixed(1)})`,
  );
  console.log(`ratio command/bare: medians ${(c / b).toFixed(2)}, minimums ${(cMin / bMin).toFixed(2)}`);
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
