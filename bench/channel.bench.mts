// Channel round trip: a trivial at-once command through the real host channel in the running program
// (page → relay → host → relay → page), beside a bare script-message round trip in the same engine
// (bench/bare_webview --round-trips), both timed inside their pages, alternating. Prints the medians
// and their ratio. Run: node --import tsx bench/channel.bench.mts [rounds] [runs] (build first; uses
// QUILLET_BIN or build/app/quillet). tsx comes from tests/e2e/node_modules.

import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";

import { BIN, cleanup, makeSandbox, startApp, startDesktop, waitForPage } from "../tests/e2e/harness.ts";
import { PAGE_CALLS, median } from "./pageCalls.mts";

const rounds = Number(process.argv[2] ?? 300);
const runs = Number(process.argv[3] ?? 5);
const bare = join(dirname(BIN), "../bench/bare_webview");

const desktop = await startDesktop();
const sb = makeSandbox();
const app = await startApp(desktop, sb);
try {
  await waitForPage(app.driver);
  const inPage = `${PAGE_CALLS}
    const [rounds, done] = arguments;
    (async () => {
      for (let i = 0; i < 20; i++) await call("is_setup_restore_active");
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        await call("is_setup_restore_active");
        times.push(performance.now() - t0);
      }
      done(median(times));
    })();`;
  const commandRuns: number[] = [];
  const bareRuns: number[] = [];
  for (let run = 0; run < runs; run++) {
    const r = spawnSync(bare, ["--round-trips", String(rounds)], {
      env: { ...process.env, ...desktop.env, ...sb.env },
      encoding: "utf8",
      timeout: 60000,
    });
    const ms = Number(r.stdout.trim());
    if (r.status !== 0 || !Number.isFinite(ms)) throw new Error(`bare_webview failed: ${r.stderr}`);
    bareRuns.push(ms);
    commandRuns.push(await app.driver.executeAsync<number>(inPage, rounds));
  }
  const c = median(commandRuns);
  const b = median(bareRuns);
  console.log(`median round trip over ${runs} runs of ${rounds}: command ${c.toFixed(3)} ms, bare script message ${b.toFixed(3)} ms`);
  console.log(`ratio command/bare: ${(c / b).toFixed(2)}`);
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
