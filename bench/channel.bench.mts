// Channel round-trip benchmark: a trivial at-once command through the real host channel in the running
// program, beside a bare script evaluation round trip in the same page, both timed from the driver.
// Prints the ratio. Run: node --import tsx bench/channel.bench.mts [rounds] (build first; uses
// QUILLET_BIN or build/app/quillet). tsx comes from tests/e2e/node_modules.

import { performance } from "node:perf_hooks";

import { cleanup, makeSandbox, startApp, startDesktop } from "../tests/e2e/harness.ts";

const rounds = Number(process.argv[2] ?? 300);
const desktop = await startDesktop();
const sb = makeSandbox();
const app = await startApp(desktop, sb);
try {
  await app.driver.waitFor("return document.querySelector('[data-ql-app]') !== null", "the page");
  const bare = `const done = arguments[0]; Promise.resolve(true).then(done);`;
  const command = `const done = arguments[0];
    const id = Math.random();
    const onMsg = (e) => {
      const d = e.data;
      if (e.source !== window || !d || d["quillet-ipc"] !== "reply" || d.id !== id) return;
      window.removeEventListener("message", onMsg);
      done(JSON.parse(d.value).ok);
    };
    window.addEventListener("message", onMsg);
    window.postMessage({ "quillet-ipc": "call", id, cmd: "is_setup_restore_active", args: "{}" }, location.origin);`;
  const time = async (script: string) => {
    for (let i = 0; i < 20; i++) await app.driver.executeAsync(script); // warm-up
    const t0 = performance.now();
    for (let i = 0; i < rounds; i++) await app.driver.executeAsync(script);
    return (performance.now() - t0) / rounds;
  };
  const b = await time(bare);
  const c = await time(command);
  console.log(`round trip over ${rounds} calls: command ${c.toFixed(2)} ms, bare evaluation ${b.toFixed(2)} ms`);
  console.log(`ratio command/bare: ${(c / b).toFixed(2)}`);
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
