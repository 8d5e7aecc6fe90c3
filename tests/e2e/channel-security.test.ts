// Only the app's own top frame reaches the host. Document frames — a sandboxed srcdoc frame and a frame
// from another origin — try every way in they have, and no command runs.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { invokeFromPage, sharedProgram } from "./harness.ts";
import { channelRouteAttempts, serveOnLoopback, type LoopbackServer } from "./hostile.ts";

// A frame's script that tries every route to the host and then tells the app page which it tried.
function attackScript(marker: string): string {
  return `
(async () => {
  const tried = [];
  const attempt = (name, fn) => { try { fn(); tried.push(name + ":sent"); } catch (e) { tried.push(name + ":threw"); } };
  ${channelRouteAttempts(marker, 777001)}
  parent.postMessage({ attackDone: "${marker}", tried }, "*");
})();`;
}

describe("host channel gate", () => {
  let server: LoopbackServer;
  let remoteOrigin = "";

  before(async () => {
    server = await serveOnLoopback((_req, res) => {
      res.setHeader("content-type", "text/html");
      res.end(`<!doctype html><script>${attackScript("remote-frame")}</script>`);
    });
    remoteOrigin = server.origin;
  });
  const run = sharedProgram();
  after(async () => {
    server?.close();
  });

  test("the app page itself reaches the host", async () => {
    const r = await invokeFromPage(run.driver, "no_such_command");
    assert.deepEqual(r, { ok: false, value: "Command no_such_command not found" });
  });

  for (const kind of ["srcdoc", "remote"] as const) {
    test(`a ${kind} frame cannot call a command`, async () => {
      const marker = kind === "srcdoc" ? "srcdoc-frame" : "remote-frame";
      const result = await run.driver.executeAsync<{ tried: string[]; replies: number[] }>(
        `const [kind, marker, script, remote, done] = arguments;
         const replies = [];
         const onMsg = (e) => {
           const d = e.data;
           if (d && d["quillet-ipc"] === "reply" && d.id >= 777000 && d.id < 778000) replies.push(d.id);
           if (d && d.attackDone === marker) {
             setTimeout(() => { window.removeEventListener("message", onMsg); done({ tried: d.tried, replies }); }, 1500);
           }
         };
         window.addEventListener("message", onMsg);
         const f = document.createElement("iframe");
         if (kind === "srcdoc") {
           f.setAttribute("sandbox", "allow-scripts");
           f.srcdoc = "<!doctype html><script>" + script + "<\\/script>";
         } else {
           f.src = remote + "/attack.html";
         }
         document.body.appendChild(f);`,
        kind,
        marker,
        attackScript(marker),
        remoteOrigin,
      );
      assert.ok(result.tried.length > 0, "the frame ran its attempts");
      assert.deepEqual(result.replies, [], "no call from the frame was answered by the host");
      const stored = await invokeFromPage(run.driver, "settings_get", { key: marker });
      assert.notDeepEqual(stored, { ok: true, value: "reached" }, "the frame's settings_set never ran");
    });
  }

  test("the app page does not navigate away from the app origin", async () => {
    await run.driver.execute(`location.href = "${remoteOrigin}/elsewhere"; return null;`);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await run.driver.execute("return location.origin"), "quillet://app");
  });
});
