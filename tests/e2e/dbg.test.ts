import { test } from "node:test";
import { writeSync } from "node:fs";
import { makeSandbox, startApp, startDesktop } from "./harness.ts";
const log = (...a: unknown[]) => writeSync(2, a.map((x) => JSON.stringify(x)).join(" ") + "\n");
test("dbg", async () => {
  const d = await startDesktop(); const sb = makeSandbox(); const app = await startApp(d, sb);
  await app.driver.waitFor("return document.querySelector('[data-ql-app]') !== null", "page");
  log(await app.driver.executeAsync(`const done = arguments[0];
    window.addEventListener("message", (e) => done(["msg", e.data, e.origin]));
    const f = document.createElement("iframe"); f.setAttribute("sandbox", "allow-scripts");
    f.srcdoc = "<script>parent.postMessage({hi: 1, t: typeof window.webkit}, '*')<\/script>";
    document.body.appendChild(f); setTimeout(() => done("timeout"), 3000);`));
  log(await app.driver.executeAsync(`const done = arguments[0];
    window.addEventListener("message", (e) => done(["msg", e.data, e.origin]));
    const f = document.createElement("iframe");
    f.src = "data:text/html,<script>parent.postMessage({hi: 2}, '*')<\/script>";
    document.body.appendChild(f); setTimeout(() => done("timeout"), 3000);`));
  await app.stop(); await d.stop();
});
