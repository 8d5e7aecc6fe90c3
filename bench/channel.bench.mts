// Channel round trip: a trivial at-once command through the real host channel in the running program
// (page → the relay world's post → host → the engine's promise → page), beside a bare script-message
// round trip in the same engine (bench/bare_webview), all timed inside their pages. The program runs
// under WebDriver, so the reference is a bare window under WebDriver too, its round trips made from a
// WebDriver script as the program's are. Beside it: the same window with the program's relay in front
// of its handler, reached by the relay's call and reply events as a page without the web-process
// extension reaches it (what that road costs by itself), and the bare window on its own (no driver,
// its page's own loop). The page's clock ticks in whole milliseconds, far coarser than one round trip,
// so each sample is a batch of round trips one after another, timed whole and divided by their count.
// The sides take turns run by run (each run in another order), several samples each; prints the
// medians and minimums of the samples and the ratios. Run: node --import tsx bench/channel.bench.mts
// [batch] [samples] [runs] (build first; uses QUILLET_BIN or build/app/quillet). tsx comes from
// tests/e2e/node_modules.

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
// The program runs under WebDriver, so the reference's round trips are also made from a WebDriver
// script in a window under automation; the bare window on its own (no driver) is printed beside it.
const driven = await startApp(desktop, sb, [], bare);
// The same bare window with the program's relay in front of its handler, by the relay's events: what
// that road costs with nothing else of the program around it.
const relayed = await startApp(desktop, sb, ["--relay"], bare);
try {
  await waitForPage(app.driver);
  const rounds = (call: string) => `${PAGE_CALLS}
    ${call}
    const [batch, samples, done] = arguments;
    (async () => {
      for (let i = 0; i < 20; i++) await roundTrip();
      const means = [];
      for (let s = 0; s < samples; s++) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) await roundTrip();
        means.push((performance.now() - t0) / batch);
      }
      done(means);
    })();`;
  const inApp = rounds(`const roundTrip = () => call("is_setup_restore_active");`);
  // As the bare page's own loop sends it.
  const inBare = rounds(`const h = window.webkit.messageHandlers.bare;
    const roundTrip = () => h.postMessage(JSON.stringify({ cmd: "noop", args: "{}" }));`);
  const command: number[] = [];
  const drivenSamples: number[] = [];
  const bareSamples: number[] = [];
  const relayedSamples: number[] = [];
  const runBare = async () => {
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
    command.push(...(await app.driver.executeAsync<number[]>(inApp, batch, samples)));
  };
  const runDriven = async () => {
    drivenSamples.push(...(await driven.driver.executeAsync<number[]>(inBare, batch, samples)));
  };
  const runRelayed = async () => {
    relayedSamples.push(...(await relayed.driver.executeAsync<number[]>(inApp, batch, samples)));
  };
  // Each run takes the four in another order.
  const sides = [runCommand, runDriven, runRelayed, runBare];
  for (let run = 0; run < runs; run++) {
    for (let k = 0; k < sides.length; k++) await sides[(run + k) % sides.length]();
  }
  const us = (ms: number) => (ms * 1000).toFixed(1);
  const figure = (xs: number[]) => `median ${us(median(xs))} µs (min ${us(Math.min(...xs))})`;
  const ratio = (xs: number[], ys: number[]) =>
    `medians ${(median(xs) / median(ys)).toFixed(2)}, minimums ${(Math.min(...xs) / Math.min(...ys)).toFixed(2)}`;
  console.log(
    `round trip, ${runs} runs × ${samples} samples of ${batch}: command ${figure(command)}, ` +
      `bare script message under WebDriver ${figure(drivenSamples)}, the same behind the relay's events ` +
      `${figure(relayedSamples)}, bare on its own ${figure(bareSamples)}`,
  );
  console.log(`ratio command/bare under WebDriver: ${ratio(command, drivenSamples)}`);
  console.log(`ratio command/bare on its own: ${ratio(command, bareSamples)}`);
  console.log(
    `ratio bare behind the relay's events/bare under WebDriver: ${ratio(relayedSamples, drivenSamples)}`,
  );
} finally {
  await relayed.stop();
  await driven.stop();
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
